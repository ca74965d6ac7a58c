#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# tools/check-links.py FILE.md...: every relative link in the Markdown files
# leads to a file that is there, and every #anchor to a heading of the
# document it names (GitHub's rule: lower case, punctuation dropped, blanks
# as hyphens). Links in code blocks and code spans are text, not links; a
# link with a scheme (https:) is not followed. Prints each broken link as
# FILE:LINE: TARGET and exits with 1 if there is one.
import os
import re
import sys

# The target alone: a link's text may run over more than one line.
LINK = re.compile(r'\]\(([^)\s]*)\)')


def prose(path):
    """(line number, text) of each line outside fenced blocks, code spans blanked."""
    fenced = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if line.startswith('```'):
                fenced = not fenced
                continue
            if not fenced:
                yield number, re.sub(r'`[^`]*`', '``', line)


def anchors(path):
    found = set()
    for _, line in prose(path):
        heading = re.match(r'#{1,6} +(.*?) *#* *$', line.rstrip('\n'))
        if heading:
            slug = re.sub(r'[^\w\- ]', '', heading.group(1).lower()).replace(' ', '-')
            found.add(slug)
    return found


broken = 0
for path in sys.argv[1:]:
    for number, line in prose(path):
        for target in LINK.findall(line):
            if re.match(r'[a-z][a-z0-9+.-]*:', target):
                continue
            name, _, anchor = target.partition('#')
            linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
            why = None
            if not os.path.exists(linked):
                why = 'no such file'
            elif anchor and linked.endswith('.md') and anchor not in anchors(linked):
                why = 'no such heading'
            if why:
                print(f'{path}:{number}: {target}: {why}')
                broken += 1
sys.exit(1 if broken else 0)
