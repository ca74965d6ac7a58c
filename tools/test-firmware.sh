#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The firmware side, against an installed tree: builds tests/firmware (C,
# arm-none-eabi, find_package(quenlo COMPONENTS seal) through quenlo_DIR) for
# mps2-an385 (Cortex-M3), mps2-an386 (M4) and microbit (M0); boots each
# sealed image under qemu-system-arm, whole and damaged; checks that
# relinking seals once, that a failed seal fails the build and leaves no
# image, and that QUENLO_PROGRAM replaces the installed quenlo. Last, prints
# the size of <quenlo/verify.h>'s code per table and core at -Os.
# Usage: tools/test-firmware.sh [PREFIX]: without PREFIX, a release build is
# installed into a scratch prefix first.
# Needs cmake, ninja, gcc-arm-none-eabi, libnewlib-arm-none-eabi,
# qemu-system-arm (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. tools/checks.sh
echo "== firmware under qemu-system-arm"
started=$SECONDS

for tool in arm-none-eabi-gcc arm-none-eabi-size qemu-system-arm; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (see docs/testing.md)"; exit 1; }
done
if [ $# -ge 1 ]; then
  prefix=$(realpath "$1")
else
  prefix=$work/prefix
  cmake -S "$source_dir" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUENLO_TESTS=OFF -DQUENLO_BENCH=OFF >/dev/null
  cmake --build "$work/host" >/dev/null
  cmake --install "$work/host" --prefix "$prefix" >/dev/null
fi
config=$(dirname "$(find "$prefix" -name quenloConfig.cmake | head -n 1)")
[ -f "$config/QuenloSeal.cmake" ] || { echo "no seal component under $prefix"; exit 1; }

boards=(mps2-an385 mps2-an386 microbit)
firmware=$source_dir/tests/firmware
# configure DIR [CMAKE ARGS...]
configure() {
  local dir=$1
  shift
  cmake -S "$firmware" -B "$dir" -G Ninja --toolchain "$firmware/arm-none-eabi.cmake" \
    -Dquenlo_DIR="$config" "$@"
}
# run IMAGE BOARD [QEMU ARGS...]: qemu's exit status is the firmware's.
run() {
  local image=$1 board=$2
  shift 2
  timeout 60 qemu-system-arm -M "$board" -nographic -semihosting-config enable=on,target=native \
    -kernel "$image" "$@"
}

build=$work/build
check "C project for arm-none-eabi finds the seal component and builds" \
  eval 'configure "$build" && cmake --build "$build"'

# --- Booted on each core -------------------------------------------------
boots() {
  local board=$1 out
  out=$(run "$build/firmware-$board.bin" "$board") || { echo "$out"; return 1; }
  echo "$out"
  grep -q 'table 0 intact, table 16 intact, table 256 intact$' <<<"$out"
}
# damaged BOARD HOW: the image changed by HOW, every table says damaged.
damaged() {
  local board=$1 how=$2 image=$work/damaged-$1.bin status=0 size
  cp "$build/firmware-$board.bin" "$image"
  size=$(stat -c %s "$image")
  case $how in
    byte)
      local at
      at=$(grep -obUa 'a byte of this note' "$image" | head -n 1 | cut -d: -f1)
      [ -n "$at" ] || { echo "note not found"; return 1; }
      printf 'A' | dd of="$image" bs=1 seek="$at" conv=notrunc status=none ;;
    trailer)
      printf '\x5a' | dd of="$image" bs=1 seek=$((size - 1)) conv=notrunc status=none ;;
    end) truncate -s $((size - 1)) "$image" ;;
  esac
  cmp -s "$image" "$build/firmware-$board.bin" && { echo "image unchanged"; return 1; }
  run "$image" "$board" || status=$?
  [ $status -eq 3 ] || { echo "exit status $status, not 3"; return 1; }
}
for board in "${boards[@]}"; do
  check "$board boots and finds its image intact with each table" boots "$board"
  for how in byte trailer end; do
    check "$board: a byte of its note, of its trailer, or its last byte cut ($how): damaged, exit 3" \
      damaged "$board" "$how"
  done
done

# --- Sealed once per link ------------------------------------------------
# The image is objcopy's output and its four trailer bytes, never eight.
sealed_once() {
  local board status=0
  for board in "${boards[@]}"; do
    local elf=$build/firmware-$board.elf bin=$build/firmware-$board.bin
    arm-none-eabi-objcopy -O binary "$elf" "$work/plain.bin"
    local plain
    plain=$(stat -c %s "$work/plain.bin")
    [ "$(stat -c %s "$bin")" -eq $((plain + 4)) ] ||
      { echo "$board: $(stat -c %s "$bin") bytes, objcopy gives $plain"; status=1; }
    cmp -s -n "$plain" "$work/plain.bin" "$bin" || { echo "$board: not objcopy's output"; status=1; }
    "$prefix/bin/quenlo-check" "$bin" >/dev/null || status=1
  done
  return $status
}
check "each image is objcopy's output plus four bytes" sealed_once
relinked() {
  touch "$firmware/main.c"
  cmake --build "$build" -v | grep -c 'QuenloSeal.cmake' >"$work/seals" || true
  [ "$(cat "$work/seals")" -eq 3 ] || { echo "$(cat "$work/seals") seals on relinking"; return 1; }
  sealed_once || return 1
  cmake --build "$build" >"$work/again"
  ! grep -q 'Linking' "$work/again" || { echo "sealed with nothing relinked"; return 1; }
  sealed_once
}
check "relinked: sealed once more, still plus four bytes; no link, no seal" relinked
check "the relinked images boot intact" eval 'boots mps2-an385 && boots microbit'

# --- QUENLO_PROGRAM, and a seal that fails -------------------------------
# A quenlo that logs each run, and one that writes half a trailer and fails.
cat >"$work/logging-quenlo" <<WRAPPER
#!/bin/sh
echo "\$1" >>"$work/runs"
exec "$prefix/bin/quenlo" "\$@"
WRAPPER
# A quenlo that, while $work/fail exists, writes half a trailer and fails.
cat >"$work/failing-quenlo" <<WRAPPER
#!/bin/sh
if [ -e "$work/fail" ]; then
  printf 'xx' >>"\$1"
  echo "quenlo: planted failure" >&2
  exit 1
fi
exec "$prefix/bin/quenlo" "\$@"
WRAPPER
chmod +x "$work/logging-quenlo" "$work/failing-quenlo"
program_override() {
  local dir=$work/override
  configure "$dir" -DQUENLO_PROGRAM="$work/logging-quenlo" -DIMAGE_FOLDER=images >/dev/null &&
    cmake --build "$dir" >/dev/null || return 1
  [ "$(wc -l <"$work/runs")" -eq 3 ] || { cat "$work/runs"; return 1; }
  grep -q "^$dir/images/firmware-microbit.bin.part\$" "$work/runs" || { cat "$work/runs"; return 1; }
  run "$dir/images/firmware-microbit.bin" microbit
}
check "QUENLO_PROGRAM is the quenlo that seals; OUTPUT in a folder of its own" program_override
# failed_seal GENERATOR: a relink whose seal fails fails the build and
# leaves no image; the next build, with nothing changed, links and seals.
failed_seal() {
  local dir=$work/failing-${1// /-} status=0 target=firmware-mps2-an385
  rm -f "$work/fail"
  configure "$dir" -G "$1" -DQUENLO_PROGRAM="$work/failing-quenlo" >/dev/null &&
    cmake --build "$dir" --target "$target" >/dev/null || return 1
  touch "$work/fail" "$firmware/main.c"
  cmake --build "$dir" --target "$target" >"$work/failing.log" 2>&1 || status=$?
  [ $status -ne 0 ] || { echo "the build passed"; return 1; }
  grep -q 'planted failure' "$work/failing.log" || { cat "$work/failing.log"; return 1; }
  local left
  left=$(find "$dir" -maxdepth 1 \( -name '*.bin' -o -name '*.part' \))
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
  rm "$work/fail"
  cmake --build "$dir" --target "$target" >/dev/null || return 1
  run "$dir/firmware-mps2-an385.bin" mps2-an385
}
check "a failed seal fails the build, leaves no image; the next build seals (Ninja)" \
  failed_seal Ninja
check "a failed seal fails the build, leaves no image; the next build seals (Makefiles)" \
  failed_seal "Unix Makefiles"

# The Makefile of docs/firmware.md, as written there: make itself has no
# OBJCOPY, so none is given here.
makefile_line() {
  local dir=$work/make
  mkdir -p "$dir"
  awk '/^```make$/ {block = 1; next} /^```$/ {block = 0} block' "$source_dir/docs/firmware.md" \
    >"$dir/Makefile"
  grep -qP '^app\.bin: app\.elf$' "$dir/Makefile" && grep -qP '^\t\$\(OBJCOPY\) -O binary' "$dir/Makefile" ||
    { cat "$dir/Makefile"; return 1; }
  cp "$build/firmware-microbit.elf" "$dir/app.elf"
  PATH=$prefix/bin:$PATH make -s -C "$dir" || return 1
  cmp "$dir/app.bin" "$build/firmware-microbit.bin" || return 1
  # A failing quenlo: make fails and no image is left.
  rm "$dir/app.bin"
  ! PATH=$work/failing-bin:$PATH make -s -C "$dir" || return 1
  [ ! -e "$dir/app.bin" ] && [ ! -e "$dir/app.bin.part" ] || { ls "$dir"; return 1; }
}
# The end of the image as docs/firmware.md shows it is the one of the
# firmware that boots here (image_end there).
image_end_line() {
  local line
  line=$(grep -E '^ *app_end = ' "$source_dir/docs/firmware.md") || { echo "no app_end line"; return 1; }
  grep -qF "${line/app_end/image_end}" "$firmware/link.ld" || { echo "not in link.ld: $line"; return 1; }
}
check "docs/firmware.md's app_end line is link.ld's image_end" image_end_line

mkdir -p "$work/failing-bin"
printf '#!/bin/sh\nexit 1\n' >"$work/failing-bin/quenlo"
chmod +x "$work/failing-bin/quenlo"
check "the Makefile line of docs/firmware.md seals the same image, or fails leaving none" makefile_line

# The libraries are refused to a build they do not fit, by a message.
library_refused() {
  mkdir -p "$work/wants-crc"
  cat >"$work/wants-crc/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(wants_crc LANGUAGES C)
find_package(quenlo 1 REQUIRED COMPONENTS crc)
PROJECT
  local out
  out=$(cmake -S "$work/wants-crc" -B "$work/wants-crc/build" -G Ninja \
    --toolchain "$firmware/arm-none-eabi.cmake" -Dquenlo_DIR="$config" 2>&1) &&
    { echo "configured"; return 1; }
  grep -q 'built for 4-byte pointers, not 8' <<<"$out" || { echo "$out"; return 1; }
}
check "COMPONENTS crc from the 32-bit firmware project: refused, saying why" library_refused

# --- Sizes ---------------------------------------------------------------
# The header's code and table per core at -Os: quenlo_verify_crc32 alone,
# and quenlo_verify_sealed (which inlines it).
sizes() {
  local include
  include=$(dirname "$(find "$prefix" -name verify.h | head -n 1)")/..
  printf '%s\n' '#include "quenlo/verify.h"' \
    'uint32_t crc(uint32_t c, const void *p, size_t n) { return quenlo_verify_crc32(c, p, n); }' \
    >"$work/crc.c"
  printf '%s\n' '#include "quenlo/verify.h"' \
    'int sealed(const void *p, size_t n) { return quenlo_verify_sealed(p, n); }' >"$work/sealed.c"
  # What docs/firmware.md offers in place of quenlo_verify_sealed.
  printf '%s\n' '#include "quenlo/verify.h"' \
    'int residue(const void *p, size_t n) { return quenlo_verify_crc32(0, p, n) == QUENLO_CRC32_RESIDUE; }' \
    >"$work/residue.c"
  printf '%-6s %-10s %-14s %s\n' table core function 'code + table bytes'
  local table core function text rodata
  for table in 0 16 256; do
    for core in cortex-m0 cortex-m3 cortex-m4; do
      for function in crc residue sealed; do
        arm-none-eabi-gcc -mcpu=$core -mthumb -Os -std=c99 -Wall -Wextra -pedantic -Werror \
          -DQUENLO_VERIFY_TABLE=$table -I "$include" -c "$work/$function.c" -o "$work/size.o" ||
          return 1
        read -r text rodata < <(arm-none-eabi-size -A "$work/size.o" |
          awk '$1 == ".text" {t = $2} $1 == ".rodata" {r = $2} END {print t + 0, r + 0}')
        printf '%-6s %-10s %-14s %s + %s\n' "$table" "$core" "$function" "$text" "$rodata"
        echo "$table $core $function $text $rodata" >>"$work/sizes"
      done
    done
  done
}
check "arm-none-eabi-size of each table size on each core" sizes
cat "$work/out"
# The bit-by-bit loop within 48 bytes on Cortex-M0, the 16-entry one within
# 128 with its table: quenlo_verify_crc32 alone (the comparison with the
# residue adds 12 bytes, quenlo_verify_sealed's length check 4 to 8 more).
targets() {
  awk '$3 == "crc" && $2 == "cortex-m0" && $1 == 0 && $4 > 48 { print "bit by bit: " $4; bad = 1 }
       $3 == "crc" && $1 == 16 && $4 + $5 > 128 { print $2 " 16 entries: " $4 + $5; bad = 1 }
       END { exit bad }' "$work/sizes"
}
check "size targets: bit by bit <= 48 bytes on M0, 16 entries <= 128 with the table" targets

# Instructions per byte, counted by qemu: each board's image run with one
# instruction per translation block and every block's execution logged;
# those inside each table's check function, over the image's length.
# Exact counts of what the core executes, not its time (qemu has no cycles).
instructions() {
  local board
  printf '%-11s %s\n' board 'instructions per byte: table 0, 16, 256'
  for board in "${boards[@]}"; do
    local elf=$build/firmware-$board.elf
    run "$build/firmware-$board.bin" "$board" -singlestep -d exec,nochain -D "$work/exec.log" \
      >/dev/null || return 1
    arm-none-eabi-nm -S "$elf" | grep ' image_sealed_table' >"$work/functions"
    python3 - "$work/exec.log" "$work/functions" "$(stat -c %s "$build/firmware-$board.bin")" \
      "$board" <<'COUNT' || return 1
import re, sys
log, functions, length, board = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
ranges = []
for line in open(functions):
    start, size, _, name = line.split()
    ranges.append((int(name.rsplit("table", 1)[1]), int(start, 16), int(start, 16) + int(size, 16)))
counts = {table: 0 for table, _, _ in ranges}
for line in open(log):
    match = re.search(r"\[[0-9a-f]+/([0-9a-f]+)/", line)
    if match:
        pc = int(match.group(1), 16)
        for table, start, end in ranges:
            if start <= pc < end:
                counts[table] += 1
print("%-11s %s" % (board, ", ".join("%.1f" % (counts[t] / length) for t in sorted(counts))))
sys.exit(0 if all(counts.values()) else 1)
COUNT
  done
}
check "instructions per byte of each table size, counted under qemu" instructions
cat "$work/out"

echo "firmware: $passed passed, $failed failed ($((SECONDS - started)) s)"
[ "$failed" -eq 0 ]
