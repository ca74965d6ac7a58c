#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the examples of README.md, docs/*.md, bench/README.md and the manual
# pages with cram (Debian's python3-cram), so that an example that no longer
# matches the programs fails. In Markdown an example is a fenced block tagged
# `console`: `$ ` starts a command, `> ` continues it, other lines are its
# output (standard output and error together). In a manual page it is a
# .nf/.fi or .EX/.EE block whose first line starts with `$ `. Blocks tagged `sh` are
# commands that build, install or change the machine and are not run; a
# block of any other tag holding a `$ ` line is an error, so that no example
# is skipped by mistake. First every relative link of the Markdown files is
# followed (tools/check-links.py).
# Each document runs as one cram test, in a scratch folder of its own, with
# BUILD_DIR's programs first on PATH and its library on LD_LIBRARY_PATH, then
# the Python of tools/test-python.sh's venv, which has the package
# installed; `build` there leads to the source tree's build folder. The
# examples name build/release as a user at the top of the source tree would,
# so the tree's other top folders (app, check, ...) are there too, empty: a
# file an example writes may not take one's name.
# Usage: tools/test-docs.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$source_dir/build/release}")
cd "$source_dir"
[ -x "$build/quenlo" ] && [ -x "$build/quenlo-check" ] ||
  { echo "test-docs: no quenlo and quenlo-check in $build" >&2; exit 2; }
venv=$source_dir/build/python/venv
[ -x "$venv/bin/python3" ] ||
  { echo "test-docs: no $venv for docs/python.md: run tools/test-python.sh first" >&2; exit 2; }
work=$(mktemp -d)
# An example installs build/release into a scratch prefix and removes what
# install_manifest.txt lists. A manifest of an earlier install elsewhere is
# kept aside, so that a failed example install can never remove its files,
# and put back afterwards.
manifest=$source_dir/build/release/install_manifest.txt
restore() {
  if [ -e "$work/install_manifest.txt" ]; then mv -f "$work/install_manifest.txt" "$manifest"
  else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
[ ! -e "$manifest" ] || mv "$manifest" "$work/install_manifest.txt"
mkdir "$work/t"
# Every relative link leads to a file of the tree, and an anchor to a heading.
python3 tools/check-links.py README.md docs/*.md bench/README.md

python3 - "$work/t" README.md docs/*.md bench/README.md docs/*.[1-9] <<'EOF'
import os, re, sys

work, paths = sys.argv[1], sys.argv[2:]
failed = False

def fail(path, line, why):
    global failed
    print(f"{path}:{line}: {why}", file=sys.stderr)
    failed = True

# The groff escapes an example may use; any other one is refused rather than
# guessed at.
ROFF = {"-": "-", "e": "\\", "(dq": '"', "(aq": "'", "&": ""}

def unroff(path, number, text):
    def one(m):
        if m.group(1) not in ROFF:
            fail(path, number, f"unknown escape \\{m.group(1)} in an example")
            return ""
        return ROFF[m.group(1)]
    return re.sub(r"\\(\(..|.)", one, text)

def markdown(path, lines):
    blocks, block, tag, start = [], None, None, 0
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            if block is None:
                block, tag, start = [], line[3:].strip(), number
            else:
                if tag == "console":
                    blocks.append((start, block))
                elif any(l.startswith("$ ") for l in block):
                    fail(path, start, f"a '$ ' command in a block tagged '{tag}': tag it console to run it, or drop the prompts in an sh block")
                block = None
        elif block is not None:
            block.append(line)
    if block is not None:
        fail(path, start, "fenced block never closed")
    return blocks

def manual(path, lines):
    blocks, block, start = [], None, 0
    for number, line in enumerate(lines, 1):
        if line.startswith((".nf", ".EX")):
            block, start = [], number
        elif line.startswith((".fi", ".EE")) and block is not None:
            if block and block[0].startswith("$ "):
                blocks.append((start, [unroff(path, start + i + 1, l) for i, l in enumerate(block)]))
            block = None
        elif block is not None:
            block.append(line)
    return blocks

for path in paths:
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = markdown(path, lines) if path.endswith(".md") else manual(path, lines)
    if not blocks:
        continue
    name = re.sub(r"[^A-Za-z0-9]+", "-", path) + ".t"
    with open(os.path.join(work, name), "w", encoding="utf-8") as t:
        t.write("Set up by tools/test-docs.sh:\n\n")
        t.write('  $ ln -s "$QUENLO_SOURCE/build" build && mkdir home && export HOME=$PWD/home\n')
        t.write('  $ for d in "$QUENLO_SOURCE"/*/; do [ -e "$(basename "$d")" ] || mkdir "$(basename "$d")"; done\n\n')
        for start, block in blocks:
            t.write(f"{path}, line {start}:\n\n")
            for line in block:
                t.write("  " + line + "\n")
            t.write("\n")
sys.exit(1 if failed else 0)
EOF

echo "docs examples: $(ls "$work/t" | wc -l) documents"
PATH=$build:$venv/bin:$PATH LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  QUENLO_SOURCE=$source_dir cram3 --shell=/bin/bash "$work"/t/*.t
