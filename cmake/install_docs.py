#!/usr/bin/env python3
"""Lays out the docs as they are installed under share/doc/qvNorvessa/, from the source tree.

The source tree keeps each document where its subject lives (docs/host-guide.md, tools/nvx/README.md,
peers/server/README.md, ...); the installed tree keeps them in one folder under the names of the
installed layout (host-guide.md, nvx.md, nvx-sim.md, ...). Every relative Markdown link, and every
inline-code mention of a document by its source path, is rewritten to where that file lies in the
installed tree, so that the links hold in both trees. Fenced code blocks are copied as they stand.

    usage: install_docs.py SOURCE-DIR OUT-DIR    (writes OUT-DIR/<installed name> for each document)
"""
import os
import posixpath
import re
import sys

# Source path -> path under share/doc/qvNorvessa/.
DOCUMENTS = {
    'README.md': 'README.md',
    'CHANGELOG.md': 'CHANGELOG.md',
    'SECURITY.md': 'SECURITY.md',
    'LICENSE': 'LICENSE',
    'docs/host-guide.md': 'host-guide.md',
    'docs/configuration.md': 'configuration.md',
    'docs/plugin-guide.md': 'plugin-guide.md',
    'docs/protocol.md': 'protocol.md',
    'docs/Norvessa.sample.ini': 'Norvessa.sample.ini',
    'tools/nvx/README.md': 'nvx.md',
    'peers/server/README.md': 'nvx-sim.md',
    'peers/pki/README.md': 'nvx-pki.md',
    'tools/plugin-check/README.md': 'nvx-plugin-check.md',
    'tools/load/README.md': 'nvx-load.md',
    'peers/transport/README.md': 'transport.md',
    'peers/crypto/README.md': 'crypto.md',
    'peers/supplier/README.md': 'refca.md',
    'examples/README.md': 'examples/README.md',
}
# A link to a folder of the source tree leads to its document (or its installed folder).
FOLDERS = {
    'docs': '.',
    'examples': 'examples',
    'tools/nvx': 'nvx.md',
    'peers/server': 'nvx-sim.md',
    'peers/pki': 'nvx-pki.md',
    'tools/plugin-check': 'nvx-plugin-check.md',
    'tools/load': 'nvx-load.md',
    'peers/transport': 'transport.md',
    'peers/crypto': 'crypto.md',
    'peers/supplier': 'refca.md',
}
# Files installed elsewhere in the prefix (share/doc/qvNorvessa is three folders below it).
ELSEWHERE = {
    'include': '../../../include',
    'include/qvNorvessa.h': '../../../include/qvNorvessa.h',
    'include/qvNorvessa_supplier.h': '../../../include/qvNorvessa_supplier.h',
    'peers/transport/vuvurave_host.h': '../../../include/vuvurave/vuvurave_host.h',
    'src/outside/transport.h': '../../../include/vuvurave/transport.h',
}
# Documents for the source tree's readers only: a link to one becomes its name and where it is.
SOURCE_ONLY = ('CONTRIBUTING.md', 'tests/fuzz/README.md')
# Headers named in prose by their source path, named by their installed path from the prefix.
INLINE_ELSEWHERE = {
    'src/outside/transport.h': 'include/vuvurave/transport.h',
    'src/outside/supplier_plugin.h': 'include/qvNorvessa_supplier.h',
    'peers/transport/vuvurave_host.h': 'include/vuvurave/vuvurave_host.h',
}
EXAMPLE_FILES = ('examples/host.c', 'examples/host_platform.h', 'examples/host_platform_posix.c',
                 'examples/host_platform_win32.c', 'examples/linked_host.c', 'examples/plugin',
                 'examples/plugin/example_plugin.c', 'examples/plugin/sha256.c', 'examples/plugin/sha256.h',
                 'examples/consumer', 'examples/consumer/CMakeLists.txt')

LINK = re.compile(r'\[([^\]]*)\]\(([^)#\s]+)(#[^)\s]*)?\)')
CODE = re.compile(r'`([A-Za-z0-9_.][A-Za-z0-9_./-]*)`')
FENCE = re.compile(r'^ *```')


def installed(source_path):
    """Where the file or folder at source_path (relative to the tree's root) lies under the doc folder."""
    path = posixpath.normpath(source_path).rstrip('/')
    if path in DOCUMENTS:
        return DOCUMENTS[path]
    if path in FOLDERS:
        return FOLDERS[path]
    if path in ELSEWHERE:
        return ELSEWHERE[path]
    if path in EXAMPLE_FILES:
        return path
    return None


def relative(target, from_dir):
    return posixpath.relpath(target, from_dir or '.')


def rewrite_line(line, source_dir, installed_dir):
    def link(m):
        text, target, anchor = m.group(1), m.group(2), m.group(3) or ''
        if re.match(r'^[a-z]+:', target):
            return m.group(0)
        path = posixpath.normpath(posixpath.join(source_dir, target))
        if path in SOURCE_ONLY:
            name = text.strip('`')
            return '%s (in the source tree)' % name if name == path else '%s (the source tree\'s %s)' % (name, path)
        where = installed(path)
        if where is None:
            return m.group(0)
        new_target = relative(where, installed_dir)
        # A link that shows its own path shows the installed one.
        if text.strip('`') == target:
            text = text.replace(target, new_target)
        return '[%s](%s%s)' % (text, new_target, anchor)

    def code(m):
        token = m.group(1)
        # A document named by its path from the tree's root, or from the document's own folder.
        for candidate in (token, posixpath.join(source_dir, token)):
            path = posixpath.normpath(candidate).rstrip('/')
            if path in DOCUMENTS:
                return '`%s`' % relative(installed(path), installed_dir)
            if path in INLINE_ELSEWHERE:
                return '`%s`' % INLINE_ELSEWHERE[path]

        return m.group(0)

    # Links first (their text may be a code span naming the target), then the code spans.
    return CODE.sub(code, LINK.sub(link, line))


def lay_out(source_root, out_root, source_path, installed_path):
    with open(os.path.join(source_root, source_path), encoding='utf-8') as f:
        lines = f.read().split('\n')
    if source_path.endswith('.md'):
        source_dir = posixpath.dirname(source_path)
        installed_dir = posixpath.dirname(installed_path)
        in_block = False
        for i, line in enumerate(lines):
            if FENCE.match(line):
                in_block = not in_block
            elif not in_block:
                lines[i] = rewrite_line(line, source_dir, installed_dir)
    out = os.path.join(out_root, installed_path)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    text = '\n'.join(lines)
    # Written only when changed, so that the build does not reinstall what is the same.
    try:
        with open(out, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, 'w', encoding='utf-8') as f:
        f.write(text)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: install_docs.py SOURCE-DIR OUT-DIR\n')
        return 2
    source_root, out_root = argv[1], argv[2]
    for source_path, installed_path in sorted(DOCUMENTS.items()):
        lay_out(source_root, out_root, source_path, installed_path)
    # What an earlier layout left that is no document now.
    wanted = {os.path.normpath(os.path.join(out_root, p)) for p in DOCUMENTS.values()}
    for folder, _, files in os.walk(out_root):
        for name in files:
            path = os.path.normpath(os.path.join(folder, name))
            if path not in wanted and not name.startswith('.'):
                os.remove(path)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
