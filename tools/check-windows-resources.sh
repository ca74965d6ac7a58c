#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what makes the Windows programs proper executables: a console
# program, no symbols, an icon, a version resource with the project's version
# and the program's names, and a well-formed manifest that runs as the invoker, names
# the supported Windows versions and is aware of long paths.
# Usage: check-windows-resources.sh BUILD_DIR (a windows-x86 or windows-x64
# build); the tools and the version come from its CMake cache.
set -uo pipefail
build=$1
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
objdump=$(cached CMAKE_OBJDUMP)
windres=${objdump%objdump}windres
version=$(cached CMAKE_PROJECT_VERSION)
IFS=. read -r major minor patch <<<"$version"
set -- "$build/quenlo.exe" "$build/quenlo-check.exe"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tools/checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# has FILE TEXT...: FILE holds every TEXT (fixed strings).
has() {
  local file=$1 missing=0
  shift
  for text in "$@"; do
    grep -qF -- "$text" "$file" || { echo "missing: $text"; missing=1; }
  done
  return $missing
}
lacks() { ! grep -m 5 -E -- "$2" "$1"; }
well_formed() {
  if ! command -v xmllint >/dev/null; then
    echo "xmllint not found (Debian package libxml2-utils)"
    return 1
  fi
  xmllint --noout "$1"
}

for program in "$@"; do
  name=$(basename "$program")
  stem=${name%.exe}
  "$objdump" -p "$program" >"$work/headers" 2>&1
  "$objdump" -h -t "$program" >"$work/sections" 2>&1
  "$windres" -i "$program" -O rc >"$work/rc" 2>&1
  # The manifest's text, out of the string lines windres writes for it.
  sed -n '/RT_MANIFEST/,/^END/p' "$work/rc" | sed -n 's/^  "\(.*\)"$/\1/p' |
    sed 's/""/"/g; s/\\n$//' >"$work/manifest.xml"

  check "$name: console program" has "$work/headers" "(Windows CUI)"
  check "$name: no symbols or debug sections" lacks "$work/sections" '\.debug_|^\[ *[0-9]+\]'
  check "$name: version resource" has "$work/rc" \
    "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
    "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
    "VALUE \"ProductName\", \"quenlo\"" "VALUE \"InternalName\", \"$stem\"" \
    "VALUE \"OriginalFilename\", \"$name\"" "VALUE \"FileDescription\", \""
  # Explorer's icon for the program and for the MSI's menu entry (index 0).
  check "$name: icon" has "$work/rc" "RT_GROUP_ICON"
  check "$name: manifest is well-formed XML" well_formed "$work/manifest.xml"
  check "$name: manifest" has "$work/manifest.xml" \
    'name="quenlo.'"$stem"'" version="'"$version"'.0"' \
    '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
    '>true</longPathAware>' \
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'
done

echo "resources: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
