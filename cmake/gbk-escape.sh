#!/bin/sh
# Converts a UTF-8 source text to GBK and writes every non-ASCII byte as a three-digit octal escape, so
# that the generated file is plain ASCII C source whose string literals hold the GBK bytes.
set -e
iconv -f UTF-8 -t GBK "$1" | perl -pe 's/([\x80-\xff])/sprintf("\\%03o", ord($1))/ge' > "$2.tmp"
mv "$2.tmp" "$2"
