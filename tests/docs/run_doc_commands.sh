#!/usr/bin/env bash
# Docs are code: every command the docs show runs here, as a user would run it against an installed tree.
# For each Markdown file given (docs/*.md, CHANGELOG.md, SECURITY.md):
#   - the fenced blocks marked sh (or bash, shell) run in order, in one bash with -euo pipefail, in a
#     scratch folder of their own, with PREFIX the install prefix of a fresh `cmake --install` of BUILD
#     (both components), PREFIX/bin first on PATH, and BUILD the build folder; background jobs a block
#     starts are ended when the file's blocks are done; a block that fails fails the test;
#   - a fenced block marked console is refused (show commands as sh, which runs, and their output as text);
#   - the fenced c blocks compile as C89 with every warning against include/ and the transport's host
#     header (each is a translation unit), natively and with the mingw-w64 i686 compiler;
#   - a block right after a line <!-- same-as: PATH --> must equal the file PATH of the source tree;
#   - every relative link [..](target) must name a file or folder that exists;
#   - docs/host-guide.md shows every failure message and detail of src/engine/messages.inc.
# Then the docs as installed (share/doc/qvNorvessa/ of a fresh install, every Markdown file there): every
# relative link names a file or folder of the installed tree, and every document named in inline code
# (`....md`, `share/doc/qvNorvessa/...`) is there.
#   usage: run_doc_commands.sh BUILD-DIR SOURCE-DIR DOC...   (DOCS_VERBOSE=1: show what the commands printed)
set -uo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "docs: $*" >&2
  failures=$((failures + 1))
}

# Splits DOC into its fenced blocks: block files N.<info> under DIR, and DIR/index (N info line same-as).
split_blocks() {
  local doc=$1 dir=$2
  mkdir -p "$dir"
  awk -v dir="$dir" '
    function flush() { close(file) }
    !inblock && /^<!-- same-as: .* -->$/ { sameas = $3; sameasline = NR; next }
    !inblock && /^ *```/ {
      # A fence may be indented (inside a list item): its content loses the same indentation.
      inblock = 1; n++; indent = index($0, "`") - 1
      info = substr($0, indent + 4); sub(/[ \t].*/, "", info); if (info == "") info = "none"
      file = dir "/" n "." info
      printf "" > file
      same = (sameasline == NR - 1) ? sameas : "-"
      print n, info, NR, same > (dir "/index")
      next
    }
    inblock && /^ *```[ \t]*$/ { inblock = 0; flush(); next }
    inblock {
      line = $0
      for (i = 0; i < indent && substr(line, 1, 1) == " "; i++) line = substr(line, 2)
      print line > file
    }
    END { if (inblock) print "unterminated block" > (dir "/unterminated") }
  ' "$doc"
  touch "$dir/index"
}

check_links() {  # DOC [ROOT]: the link targets of DOC that do not exist (or lie outside ROOT)
  local doc=$1 root=${2:-} docdir
  docdir=$(dirname "$doc")
  # Links outside code: strip fenced blocks and inline code first.
  awk '/^ *```/ {inblock = !inblock; next} !inblock' "$doc" | sed 's/`[^`]*`//g' |
    grep -o '\](\([^)#]*\)\(#[^)]*\)\?)' | sed 's/^](\([^)#]*\).*/\1/' | sort -u |
    while read -r target; do
      case $target in http://* | https://* | mailto:* | "") continue ;; esac
      if [ ! -e "$docdir/$target" ]; then
        echo "$target"
      elif [ -n "$root" ]; then
        case $(realpath -m "$docdir/$target") in "$root" | "$root"/*) ;; *) echo "$target (outside the tree)" ;; esac
      fi
    done
}

# Documents that DOC names in inline code and that are not where DOC's folder (or, for a path from
# share/, the tree's ROOT) says.
check_named_documents() {  # DOC ROOT
  local doc=$1 root=$2 docdir
  docdir=$(dirname "$doc")
  awk '/^ *```/ {inblock = !inblock; next} !inblock' "$doc" | grep -o '`[^`]*`' | tr -d '`' | sort -u |
    while read -r token; do
      case $token in
        share/doc/qvNorvessa/*) [ -e "$root/$token" ] || echo "$token" ;;
        *' '* | *'*'* | *'<'* | http*) ;;
        *.md) [ -e "$docdir/$token" ] || echo "$token" ;;
      esac
    done
}

for doc in "$@"; do
  path=$source/$doc
  [ -f "$path" ] || { fail "$doc: no such file"; continue; }
  name=$(echo "$doc" | tr '/.' '__')
  blocks=$work/$name.blocks
  split_blocks "$path" "$blocks"
  [ -f "$blocks/unterminated" ] && fail "$doc: a fenced block is not closed"

  broken=$(check_links "$path")
  [ -z "$broken" ] || fail "$doc: links to what does not exist: $(echo $broken)"

  script=$work/$name.sh
  {
    echo 'set -euo pipefail'
    echo 'trap '\''jobs -p | xargs -r kill 2>/dev/null; wait 2>/dev/null || true'\'' EXIT'
  } >"$script"
  runs=0
  while read -r n info line same; do
    block=$blocks/$n.$info
    if [ "$same" != "-" ]; then
      cmp -s "$block" "$source/$same" || fail "$doc:$line: the block is not the same as $same (diff: $(diff "$block" "$source/$same" | head -5 | tr '\n' ' '))"
    fi
    case $info in
      sh | bash | shell)
        runs=$((runs + 1))
        { echo "echo '+ $doc:$line'"; cat "$block"; echo; } >>"$script"
        ;;
      console) fail "$doc:$line: a console block (show the commands as sh and their output as text)" ;;
      c)
        cp "$block" "$work/$name.$n.c"
        # Natively, and for 32-bit Windows, where NVX_CALL is __stdcall and a mismatch is an error.
        for compiler in cc i686-w64-mingw32-gcc; do
          command -v "$compiler" >/dev/null || { [ "$compiler" = cc ] && fail "no C compiler"; continue; }
          "$compiler" -std=c89 -pedantic -Wall -Wextra -Werror -I"$source/include" -I"$source/peers/transport" \
            -I"$source/src/outside" -c "$work/$name.$n.c" \
            -o "$work/$name.$n.o" >"$work/cc.out" 2>&1 ||
            { fail "$doc:$line: the C block does not compile with $compiler:"; cat "$work/cc.out" >&2; }
        done
        ;;
    esac
  done <"$blocks/index"
  [ "$runs" -gt 0 ] || continue

  prefix=$work/$name.prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 ||
    { cat "$work/install.out" >&2; fail "$doc: cmake --install $build failed"; continue; }
  mkdir -p "$work/$name.run"
  if (cd "$work/$name.run" && PREFIX=$prefix BUILD=$build PATH="$prefix/bin:$PATH" timeout 120 bash "$script") \
       >"$work/$name.out" 2>&1; then
    echo "docs: $doc: $runs command blocks ran"
    [ -z "${DOCS_VERBOSE:-}" ] || cat "$work/$name.out"
  else
    fail "$doc: a command block failed; its output:"
    tail -n 40 "$work/$name.out" >&2
  fi
done

# The docs as installed: links and named documents resolve inside the installed tree.
installed=$work/installed
if cmake --install "$build" --prefix "$installed" >"$work/install.out" 2>&1; then
  docs_root=$installed/share/doc/qvNorvessa
  count=0
  while IFS= read -r doc; do
    count=$((count + 1))
    rel=${doc#"$installed/"}
    broken=$(check_links "$doc" "$installed")
    [ -z "$broken" ] || fail "installed $rel: links to what is not in the installed tree: $(echo $broken)"
    broken=$(check_named_documents "$doc" "$installed")
    [ -z "$broken" ] || fail "installed $rel: names documents that are not in the installed tree: $(echo $broken)"
  done < <(find "$docs_root" -name '*.md' | sort)
  for name in README.md CHANGELOG.md SECURITY.md LICENSE nvx.md nvx-sim.md nvx-pki.md nvx-plugin-check.md \
              nvx-load.md transport.md crypto.md refca.md host-guide.md configuration.md plugin-guide.md protocol.md; do
    [ -f "$docs_root/$name" ] || fail "share/doc/qvNorvessa/$name is not installed"
  done
  echo "docs: the installed tree's $count Markdown files: links and named documents checked"
else
  cat "$work/install.out" >&2
  fail "cmake --install $build failed"
fi

# The host guide lists every message the engine can report: each failure message and detail of the
# catalogue (kMsg..., kDetail...) appears there, its literal parts around a %s / %c as they stand.
messages=$source/src/engine/messages.inc
guide=$source/docs/host-guide.md
if [ -f "$messages" ] && [ -f "$guide" ]; then
  while IFS= read -r text; do
    while IFS= read -r part; do
      [ ${#part} -lt 2 ] && continue
      grep -qF -- "$part" "$guide" || fail "docs/host-guide.md does not show the message '$text' ('$part')"
    done < <(printf '%s\n' "$text" | sed 's/%[scd]/\n/g')
  done < <(sed -n 's/^NVX_TEXT(k\(Msg\|Detail\)[A-Za-z]*, "\(.*\)")$/\2/p' "$messages")
fi

[ "$failures" -eq 0 ] || exit 1
echo "docs: every command, C block, copied file and link of $* as shown"
