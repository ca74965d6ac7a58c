#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-hardening.sh FILE...: the programs and libraries carry the hardening
# cmake/QuenloHardening.cmake asks for.
#   ELF (x86-64, AArch64, s390x): hardening-check (Debian's devscripts) finds
#   PIE, the stack protector, fortified libc calls, RELRO and immediate
#   binding. Its control-flow test is left out: Debian 12's C library start
#   files carry no CET note, so the linker drops it from every program. The
#   compiler's part is checked instead: each function the library exports,
#   and main (found through the start code in a stripped program), starts
#   with endbr64 (x86-64) or with a BTI landing pad or return address
#   signing (AArch64).
#   Windows executables: ASLR (DYNAMIC_BASE, with the relocations it needs;
#   HIGH_ENTROPY_VA on x64), DEP (NX_COMPAT), and libssp's stack protector
#   linked in (its message is in the file), not imported as a DLL.
# Exits 1 if any check fails, 2 on wrong use.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: tools/check-hardening.sh FILE..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tools/checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

elf_flags() {
  command -v hardening-check >/dev/null ||
    { echo "hardening-check not found (Debian package devscripts)"; return 1; }
  hardening-check --nocfprotection "$1" 2>&1 | grep -v "can't disassemble"
  return "${PIPESTATUS[0]}"
}

# main_address FILE OBJDUMP: main's address in hex, from the symbol table
# or, in a stripped program, from what the C library's _start hands to
# __libc_start_main: on x86-64 a lea into %rdi, on AArch64 a GOT slot loaded
# into x0 whose relative relocation holds it.
main_address() {
  local file=$1 objdump=$2 entry
  nm "$file" 2>/dev/null | awk '$2 == "T" && $3 == "main" {print $1; found = 1} END {exit !found}' &&
    return 0
  entry=$(readelf -h "$file" | awk '/Entry point address/ {print $4}')
  [ "$(readelf -h "$file" | awk '/Type:/ {print $2}')" = DYN ] || return 0
  "$objdump" -d --start-address=$((entry)) --stop-address=$((entry + 64)) "$file" |
    awk -F'\t' '
      $3 ~ /^lea / && $3 ~ /\(%rip\),%rdi/ { sub(/.*# */, "", $3); sub(/ .*/, "", $3); print $3; exit }
      $3 ~ /^adrp/ && $4 ~ /^x0, / { split($4, a, /[ ,]+/); page = a[2] }
      $3 ~ /^ldr/ && $4 ~ /^x0, \[x0, #[0-9]+\]/ && page != "" {
        match($4, /#[0-9]+/); print page, substr($4, RSTART + 1, RLENGTH - 1); exit }' |
    while read -r first offset; do
      if [ -n "$offset" ]; then
        readelf -rW "$file" | awk -v slot="$(printf '%x' $((16#$first + offset)))" \
          '$3 ~ /_RELATIVE$/ && $1 ~ ("^0*" slot "$") {print $4}'
      else
        echo "$first"
      fi
    done
}

# entry_instructions FILE OBJDUMP: "name: first instruction" for every
# exported function and for main.
entry_instructions() {
  local file=$1 objdump=$2 address name main
  main=$(main_address "$file" "$objdump")
  {
    readelf --dyn-syms -W "$file" | awk '$4 == "FUNC" && $5 == "GLOBAL" && $7 != "UND" {print $2, $8}'
    [ -z "$main" ] || echo "$main main"
  } | while read -r address name; do
    printf '%s: ' "$name"
    "$objdump" -d --start-address=$((16#$address)) --stop-address=$((16#$address + 4)) "$file" |
      awk -F'\t' '/^ +[0-9a-f]+:/ {print $3, $4; exit}'
  done
}

# control_flow FILE OBJDUMP PATTERN: every entry's first instruction matches.
control_flow() {
  local file=$1 objdump=$2 pattern=$3 entries
  entries=$(entry_instructions "$file" "$objdump")
  [ -n "$entries" ] || { echo "no exported function or main to look at"; return 1; }
  echo "$entries"
  ! awk -F': ' -v want="$pattern" '$2 !~ want {print "unprotected: " $0; bad = 1} END {exit !bad}' <<<"$entries"
}

pe_flags() {
  local file=$1 headers
  headers=$(objdump -p "$file") || return 1
  local wanted=(DYNAMIC_BASE NX_COMPAT) status=0 flag
  grep -q '(PE32+)' <<<"$headers" && wanted+=(HIGH_ENTROPY_VA)
  for flag in "${wanted[@]}"; do
    grep -q -E "^[[:space:]]+$flag\$" <<<"$headers" || { echo "no $flag"; status=1; }
  done
  # Without relocations the loader cannot move the image, DYNAMIC_BASE or not.
  objdump -h "$file" | grep -q ' \.reloc ' || { echo "no .reloc section"; status=1; }
  return $status
}

pe_stack_protector() {
  local file=$1
  ! objdump -p "$file" | grep -i 'DLL Name: libssp' || { echo "libssp imported"; return 1; }
  grep -q -a -F 'stack smashing detected' "$file" || { echo "no stack protector linked in"; return 1; }
}

for file in "$@"; do
  case $(LC_ALL=C file -L -b "$file") in
    ELF*)
      check "$file: PIE, stack protector, fortify, RELRO, BIND_NOW" elf_flags "$file"
      # s390x has no control-flow protection to look for.
      case $(readelf -h "$file" | sed -n 's/^ *Machine: *//p') in
        *X86-64*) check "$file: endbr64 at function entries" \
          control_flow "$file" objdump '^endbr64' ;;
        AArch64) check "$file: PAC or BTI at function entries" \
          control_flow "$file" aarch64-linux-gnu-objdump '^(bti[[:space:]]+c|paciasp)' ;;
      esac ;;
    PE32*)
      check "$file: ASLR and DEP" pe_flags "$file"
      check "$file: stack protector linked in" pe_stack_protector "$file" ;;
    *) check "$file: an ELF or PE file" false ;;
  esac
done
echo "hardening: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
