#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Under Wine a Unix file name may hold a backslash, which Windows reads as a
# separator: such a name found by a wildcard must not lead quenlo-check to a
# file in another folder.
#   wine_unix_names.sh QUENLO-CHECK.EXE EMULATOR...
set -euo pipefail
checker=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/sub2"
printf 'matched, never sealed' >"$dir/sub2\\evil"
printf '123456789\xFC\x89\x19\x18' >"$dir/sub2/evil"
status=0
out=$(cd "$dir" && "$@" "$checker" 'sub*' 2>/dev/null) || status=$?
printf '%s\n' "$out"
if grep -q 'OK' <<<"$out"; then
  echo "FAIL: a name holding a backslash was checked as another file"
  exit 1
fi
[ "$status" -ne 0 ] || { echo "FAIL: exit code 0"; exit 1; }
echo "ok: exit code $status"
