#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built libquenlo.so against the committed ABI of its first release
# (crc/abi/, made by tools/abi-baseline.sh), as distributions check a shared
# library: abidiff from Debian's abigail-tools, on the exported functions and
# every type they reach, read from the library's debug information.
#
# Nothing of the baseline may go or change: no function removed or given
# other parameters, no public type changed, no symbol under another version
# node, the same SONAME. abidiff runs with --no-added-syms, so any exit bit
# (ABIDIFF_ABI_CHANGE as much as ABIDIFF_ABI_INCOMPATIBLE_CHANGE) fails.
# Added symbols, which alone would set only ABIDIFF_ABI_CHANGE, are checked
# here instead: each must carry a version node that the baseline has not,
# so that a program that needs it is refused by an older library at load
# time rather than failing at its first call.
#
# No --headers-dir: the baseline holds no source locations, and with it
# abidiff 2.2.0 filtered a changed TCrc32 out as a change of a private type.
# Usage: abi.sh ABIDIFF NM READELF LIBRARY BASELINE
# Exits 77 (ctest's skip) when ABIDIFF is empty: abigail-tools is missing.
set -uo pipefail
abidiff=$1 nm=$2 readelf=$3 library=$4 baseline=$5
if [ -z "$abidiff" ]; then
  echo "abidiff not found (Debian's abigail-tools): the ABI is not checked"
  exit 77
fi
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# Exit bits of abidiff (libabigail's abg-tools-utils.h).
bits() {
  local code=$1 names=()
  ((code & 1)) && names+=(ABIDIFF_ERROR)
  ((code & 2)) && names+=(ABIDIFF_USAGE_ERROR)
  ((code & 4)) && names+=(ABIDIFF_ABI_CHANGE)
  ((code & 8)) && names+=(ABIDIFF_ABI_INCOMPATIBLE_CHANGE)
  echo "${names[*]}"
}

# Without DWARF abidiff compares symbols alone and passes any change of
# types, --fail-no-debug-info notwithstanding (abigail-tools 2.2.0).
"$readelf" -S -W "$library" | grep -q ' \.debug_info ' ||
  fail "$library has no debug information: build it with -g"
report=$("$abidiff" --fail-no-debug-info --no-added-syms --exported-interfaces-only \
  "$baseline" "$library" 2>&1)
code=$?
[ $code -eq 0 ] || fail "abidiff exits $code ($(bits $code)) against $(basename "$baseline"):
$report"

# Symbol and version node of each exported name, as name@VERSION.
baseline_symbols=$(sed -n "s/.*<elf-symbol name='\([^']*\)' version='\([^']*\)'.*/\1@\2/p" \
  "$baseline" | sort -u)
[ -n "$baseline_symbols" ] || fail "no versioned symbols in $baseline"
baseline_nodes=$(echo "$baseline_symbols" | sed 's/.*@//' | sort -u)
built_symbols=$("$nm" -D --defined-only "$library" |
  sed -n 's/^[0-9a-f]* [^A] \([^@]*\)@@*\(.*\)/\1@\2/p' | sort -u)
unversioned=$("$nm" -D --defined-only "$library" | sed -n '/^[0-9a-f]* [^A] [^@]*$/p')
[ -z "$unversioned" ] || fail "exported without a version node:
$unversioned"
while IFS= read -r symbol; do
  [ -n "$symbol" ] || continue
  if echo "$baseline_nodes" | grep -qxF "${symbol##*@}"; then
    fail "$symbol is added under a version node of the baseline; give it a new node"
  else
    echo "added: $symbol"
  fi
done < <(comm -13 <(echo "$baseline_symbols") <(echo "$built_symbols"))

[ $status -eq 0 ] && echo "abi: $(basename "$library") keeps the ABI of $(basename "$baseline")"
exit $status
