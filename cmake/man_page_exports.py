#!/usr/bin/env python3
"""Writes the Markdown of qvNorvessa(3), the engine's exports, for pandoc to make the man page from.

Made from the sources a host reads: the prototypes of include/qvNorvessa.h (SYNOPSIS) and the host
guide's sections on the order of calls, the exports and the result codes (DESCRIPTION), so that the
page follows them.

    usage: man_page_exports.py SOURCE-DIR VERSION DATE OUT.md
"""
import re
import sys

SECTIONS = ('The order of calls and threading', 'The exports', 'Result codes')


def prototypes(header):
    text = open(header, encoding='utf-8').read()
    found = re.findall(r'^((?:int|char \*)\s*NVX_CALL\s+NVX_\w+\([^;]*\);)', text, re.M)
    return [re.sub(r'\s+', ' ', p).replace('NVX_CALL ', '') for p in found]


def cells(row):
    return [c.strip() for c in row.strip().strip('|').split('|')]


def table_as_list(rows):
    """A Markdown table as a list (a man page's tables do not fit its width): one item per row."""
    header = cells(rows[0])
    out = []
    for row in rows[2:]:
        values = cells(row)
        rest = '; '.join('%s: %s' % (h, v) for h, v in zip(header[1:], values[1:]) if v)
        out.append('- %s. %s' % (values[0], rest))
    return out + ['']


def guide_sections(guide):
    out, keep = [], False
    for line in open(guide, encoding='utf-8').read().split('\n'):
        heading = re.match(r'^## \d+\. (.*)$', line)
        if heading:
            keep = heading.group(1) in SECTIONS
            if keep:
                out.append('## ' + heading.group(1))
            continue
        if line.startswith('## '):
            keep = False
        if keep:
            # Subsections one level down; links shown by their text (the documents are named in SEE ALSO).
            line = re.sub(r'^###', '###', line)
            line = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', line)
            out.append(line)
    # Tables become lists.
    result, table = [], []
    for line in out + ['']:
        if line.startswith('|'):
            table.append(line)
            continue
        if table:
            result += table_as_list(table)
            table = []
        result.append(line)
    return result


def main(argv):
    if len(argv) != 5:
        sys.stderr.write('usage: man_page_exports.py SOURCE-DIR VERSION DATE OUT.md\n')
        return 2
    source, version, date, out = argv[1:]
    lines = ['%% QVNORVESSA(3) qvNorvessa %s | qvNorvessa manual' % version, '%', '% ' + date, '',
             '# NAME', '', 'qvNorvessa - the exports of the qvNorvessa login-security engine', '',
             '# SYNOPSIS', '', '**#include "qvNorvessa.h"**', '']
    for p in prototypes(source + '/include/qvNorvessa.h'):
        lines += ['    ' + p, '']
    lines += ['Link with **-lqvNorvessa** (Linux: libqvNorvessa.so.1), or load the library at run time and look',
              'the exports up by their undecorated names (**dlsym**, **GetProcAddress**).', '',
              '# DESCRIPTION', '', 'Every text that crosses the interface is a NUL-terminated GBK string; every '
              'buffer is the host\'s and is written only within the size the host gives.', '']
    for line in guide_sections(source + '/docs/host-guide.md'):
        lines.append('#' + line[1:] if line.startswith('## ') else line)
    lines += ['', '# SEE ALSO', '', '**nvx**(1), **nvx-sim**(1), **nvx-plugin-check**(1); the host guide and the '
              'protocol reference, share/doc/qvNorvessa/host-guide.md and share/doc/qvNorvessa/protocol.md.', '']
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
