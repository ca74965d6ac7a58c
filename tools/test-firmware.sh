#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The firmware side, against an installed tree: builds tests/firmware (C,
# arm-none-eabi, find_package(quenlo COMPONENTS seal) through quenlo_DIR) for
# mps2-an385 (Cortex-M3), mps2-an386 (M4) and microbit (M0); boots each
# sealed image under qemu-system-arm, whole and damaged; checks that
# relinking seals once, that a failed seal fails the build and leaves no
# image, that the image is a build output of its own, that QUENLO_PROGRAM
# replaces the installed quenlo, and what quenlo_seal_binary refuses. Then a
# bootloader and an application padded to its slot (tests/firmware/slot),
# loaded together, whole and damaged. Last, prints the size of
# <quenlo/verify.h>'s code per table and core at -Os.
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
# configure_from SOURCE DIR [CMAKE ARGS...]
configure_from() {
  local source=$1 dir=$2
  shift 2
  cmake -S "$source" -B "$dir" -G Ninja --toolchain "$firmware/arm-none-eabi.cmake" \
    -Dquenlo_DIR="$config" "$@"
}
# configure DIR [CMAKE ARGS...]: the firmware of the three boards.
configure() { configure_from "$firmware" "$@"; }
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
  # The seal's command names QUENLO; the step after each link does not.
  cmake --build "$build" -v | grep -c -- '-DQUENLO=' >"$work/seals" || true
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
# leaves no image; the next build, with nothing changed, seals.
failed_seal() {
  local dir=$work/failing-${1// /-} status=0 target=seal-firmware-mps2-an385.bin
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
  grep -qP '^app\.bin: app\.elf$' "$dir/Makefile" && grep -qP '^\t.*\$\(OBJCOPY\) -O binary' "$dir/Makefile" ||
    { cat "$dir/Makefile"; return 1; }
  cp "$build/firmware-microbit.elf" "$dir/app.elf"
  PATH=$prefix/bin:$PATH make -s -C "$dir" || return 1
  cmp "$dir/app.bin" "$build/firmware-microbit.bin" || return 1
  # A failing quenlo after a relink: make fails and no image is left, not
  # even the one before.
  touch -d '1 minute ago' "$dir/app.bin"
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
  tr -s ' \n' '  ' <<<"$out" | grep -q "built for 8-byte pointers; this project's are 4 bytes" ||
    { echo "$out"; return 1; }
}
check "COMPONENTS crc from the 32-bit firmware project: refused, saying why" library_refused

# --- The image, a build output -------------------------------------------
# image_is_output GENERATOR: the image is built by its own target's name,
# made again when missing without relinking, and removed by clean.
image_is_output() {
  local dir=$work/output-${1// /-} image left
  image=$dir/firmware-microbit.bin
  configure "$dir" -G "$1" >/dev/null &&
    cmake --build "$dir" --target seal-firmware-microbit.bin >/dev/null || return 1
  "$prefix/bin/quenlo-check" "$image" >/dev/null || { echo "not built by its name"; return 1; }
  [ ! -e "$dir/firmware-mps2-an385.elf" ] || { echo "built more than its own program"; return 1; }
  cmake --build "$dir" >/dev/null || return 1
  rm "$image"
  cmake --build "$dir" >"$work/rebuilt" || return 1
  ! grep -q 'Linking' "$work/rebuilt" || { echo "relinked for a missing image"; return 1; }
  "$prefix/bin/quenlo-check" "$image" >/dev/null || { echo "a missing image not made again"; return 1; }
  cmp -s "$image" "$build/firmware-microbit.bin" || { echo "not the same image"; return 1; }
  cmake --build "$dir" --target clean >/dev/null || return 1
  left=$(find "$dir" -maxdepth 1 \( -name '*.bin' -o -name '*.part' \))
  [ -z "$left" ] || { echo "left by clean: $left"; return 1; }
}
check "the image: built by name, made again when missing, removed by clean (Ninja)" \
  image_is_output Ninja
check "the image: built by name, made again when missing, removed by clean (Makefiles)" \
  image_is_output "Unix Makefiles"

# --- Refused at configure time, saying why -------------------------------
mkdir -p "$work/refused"
cat >"$work/refused/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.25)
project(refused LANGUAGES C)
find_package(quenlo 1 REQUIRED COMPONENTS seal)
add_executable(app "$firmware/main.c")
add_executable(app2 "$firmware/main.c")
string(REPLACE "|" "\n" Code "\${CALL}")
cmake_language(EVAL CODE "\${Code}")
PROJECT
# refused CALL TEXT...: configuring with CALL (lines parted by |) fails, its
# message holding each TEXT.
refused() { refused_in "$work/refused/build" "$@"; }
# refused_in BUILD_DIR CALL TEXT...: the same in another build folder.
refused_in() {
  local dir=$1 call=$2 out text status=0
  shift 2
  out=$(cmake -S "$work/refused" -B "$dir" -G Ninja \
    --toolchain "$firmware/arm-none-eabi.cmake" -Dquenlo_DIR="$config" "-DCALL=$call" 2>&1) ||
    status=$?
  [ $status -ne 0 ] || { echo "configured: $call"; return 1; }
  # CMake wraps its messages.
  out=$(tr -s ' \n' '  ' <<<"$out")
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || { echo "$out"; echo "no \"$text\" in the message"; return 1; }
  done
}
refusals() {
  local dir=$work/refused/build
  refused 'quenlo_seal_binary(TARGET app OUTPUT $<TARGET_FILE_DIR:app>/app-sealed.bin)' \
    'generator expression' '$<TARGET_FILE_DIR:app>/app-sealed.bin' || return 1
  refused 'set_target_properties(app PROPERTIES SUFFIX .bin)|quenlo_seal_binary(TARGET app)' \
    "app's own file" "$dir/app.bin" || return 1
  refused 'quenlo_seal_binary(TARGET app OUTPUT app.elf)|set_target_properties(app PROPERTIES SUFFIX .elf)' \
    "app's own file" "$dir/app.elf" || return 1
  local bad
  for bad in 16K 0x 0x1G -1 4 3; do
    refused "quenlo_seal_binary(TARGET app PAD_TO $bad)" "PAD_TO $bad" || return 1
  done
  for bad in 256 0x100 ff -1 ''; do
    refused "quenlo_seal_binary(TARGET app PAD_TO 0x4000 FILL \"$bad\")" "FILL $bad" || return 1
  done
  refused 'quenlo_seal_binary(TARGET app FILL 0)' 'FILL needs PAD_TO'
}
check "refused at configure time: a generator expression in OUTPUT, the program's own file as image, a bad PAD_TO or FILL" \
  refusals

# --- Names and folders a careless or hostile user gives --------------------
# Each case is tried, and every one that is not refused as it should be is
# reported. CMake allows no "#", "<", ">" or ";" in a build rule's output,
# and a line break would end ninja's line.
odd_refusals() {
  local dir=$work/refused/build status=0 bad
  refused 'quenlo_seal_binary(TARGET app OUTPUT "a#b.bin")' "$dir/a#b.bin" 'holds "#"' || status=1
  refused 'quenlo_seal_binary(TARGET app OUTPUT "a>b.bin")' "$dir/a>b.bin" 'holds ">"' || status=1
  refused 'quenlo_seal_binary(TARGET app OUTPUT "a<b.bin")' "$dir/a<b.bin" 'holds "<"' || status=1
  refused 'quenlo_seal_binary(TARGET app OUTPUT "semi;colon.bin")' "$dir/semi;colon.bin" 'holds ";"' ||
    status=1
  refused 'quenlo_seal_binary(TARGET app OUTPUT "line\nbreak.bin")' 'holds a control character' ||
    status=1
  refused_in "$work/refused/b#x" 'quenlo_seal_binary(TARGET app)' "$work/refused/b#x/app.bin" \
    'holds "#"' || status=1
  # A name too long for the file names made from it: seal-<name>.dir, .part.
  local long
  long=$(printf "%0243d" 0).bin
  refused "quenlo_seal_binary(TARGET app OUTPUT $long)" "$long" '247 bytes' || status=1
  # A folder is not an image's name.
  refused 'quenlo_seal_binary(TARGET app OUTPUT images/)' 'OUTPUT images/' 'a folder' || status=1
  refused 'quenlo_seal_binary(TARGET app OUTPUT .)' 'OUTPUT .' 'a folder' || status=1
  # One image, two rules.
  refused 'quenlo_seal_binary(TARGET app)|quenlo_seal_binary(TARGET app)' "$dir/app.bin" \
    '(app and app)' || status=1
  refused 'quenlo_seal_binary(TARGET app OUTPUT same.bin)|quenlo_seal_binary(TARGET app2 OUTPUT same.bin)' \
    "$dir/same.bin" '(app and app2)' || status=1
  # Another program's file, the program's own through its language's suffix,
  # and an imported program's.
  refused 'set_target_properties(app2 PROPERTIES SUFFIX .elf)|quenlo_seal_binary(TARGET app OUTPUT app2.elf)' \
    "app2's own file" "$dir/app2.elf" || status=1
  refused 'set(CMAKE_EXECUTABLE_SUFFIX_C .bin)|quenlo_seal_binary(TARGET app)' \
    "app's own file" "$dir/app.bin" || status=1
  refused 'add_executable(imp IMPORTED)|set_target_properties(imp PROPERTIES IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/imp.bin)|quenlo_seal_binary(TARGET imp)' \
    "imp's own file" "$dir/imp.bin" || status=1
  # An imported program that only its own folder sees.
  refused 'add_subdirectory(imported)' 'imp is an imported target' 'IMPORTED GLOBAL' || status=1
  # Sizes beyond what a 32-bit bootloader can check, or CMake can count.
  for bad in 0x100000000 4294967296 0xffffffffffffffff 99999999999999999999; do
    refused "quenlo_seal_binary(TARGET app PAD_TO $bad)" "quenlo_seal_binary: PAD_TO $bad" || status=1
  done
  refused 'quenlo_seal_binary(TARGET app PAD_TO 0x4000 FILL 99999999999999999999)' \
    'quenlo_seal_binary: FILL 99999999999999999999' || status=1
  return $status
}
mkdir -p "$work/refused/imported"
printf '%s\n' 'add_executable(imp IMPORTED)' \
  "set_target_properties(imp PROPERTIES IMPORTED_LOCATION $work/refused/imp.elf)" \
  'quenlo_seal_binary(TARGET imp)' >"$work/refused/imported/CMakeLists.txt"
check "refused at configure time: #, <, >, ; or a line break in the image's name, a name too long, a folder, one image twice, another program's file, an imported program out of sight, a size past 4 GiB" \
  odd_refusals

# Programs that build: app and app2 (whose text differs) linked for
# Cortex-M0, with a CALL as above; the folder stands alone, so that it can be
# copied for a user who is not root.
built=$work/built
mkdir -p "$built"
cp "$firmware/startup.c" "$firmware/link.ld" "$firmware/arm-none-eabi.cmake" "$built/"
printf '%s\n' '#include <stdio.h>' 'extern const char stamp[];' \
  'int main(void) { printf("%s %s\n", NAME, stamp); return 0; }' >"$built/app.c"
echo 'const char stamp[] = "first";' >"$built/stamp.c"
cat >"$built/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(built LANGUAGES C)
find_package(quenlo 1 REQUIRED COMPONENTS seal)
foreach(Target app app2)
  add_executable(${Target} startup.c app.c stamp.c)
  set_target_properties(${Target} PROPERTIES SUFFIX .elf)
  target_compile_definitions(${Target} PRIVATE NAME="${Target}")
  target_compile_options(${Target} PRIVATE -mcpu=cortex-m0 -mthumb -Os)
  target_link_options(${Target} PRIVATE -mcpu=cortex-m0 -mthumb --specs=nano.specs
    --specs=rdimon.specs -nostartfiles -T ${CMAKE_CURRENT_SOURCE_DIR}/link.ld)
endforeach()
string(REPLACE "|" "\n" Code "${CALL}")
cmake_language(EVAL CODE "${Code}")
PROJECT
# build_with DIR GENERATOR CALL [CMAKE ARGS...]: configures the programs above.
build_with() {
  local dir=$1 generator=$2 call=$3
  shift 3
  cmake -S "$built" -B "$dir" -G "$generator" --toolchain "$built/arm-none-eabi.cmake" \
    -Dquenlo_DIR="$config" "-DCALL=$call" "$@" >/dev/null
}
# sealed_as IMAGE PROGRAM: IMAGE is objcopy's output of PROGRAM and a trailer.
sealed_as() {
  local image=$1 program=$2 plain
  arm-none-eabi-objcopy -O binary "$program" "$work/plain.bin"
  plain=$(stat -c %s "$work/plain.bin")
  [ -f "$image" ] && [ "$(stat -c %s "$image")" -eq $((plain + 4)) ] &&
    cmp -s -n "$plain" "$work/plain.bin" "$image" && "$prefix/bin/quenlo-check" "$image" >/dev/null ||
    { echo "$image is not $program sealed"; return 1; }
}
# no_parts DIR: no unsealed file is left anywhere under DIR or beside it.
no_parts() {
  local left
  left=$(find "$1" "$(dirname "$1")" -maxdepth 3 -name '*.part')
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
}

# Two images of one name in two folders, one target builds both; a name
# that closes a bracket argument; a name that CMake's if() reads as false;
# an ALIAS, whose image is named after its program.
odd_names_build() {
  local dir=$work/odd-names
  build_with "$dir" Ninja 'quenlo_seal_binary(TARGET app OUTPUT x/img.bin)|quenlo_seal_binary(TARGET app2 OUTPUT y/img.bin)|quenlo_seal_binary(TARGET app OUTPUT "odd ]==] [name.bin")|quenlo_seal_binary(TARGET app2 OUTPUT OFF)|add_executable(fw::app ALIAS app)|quenlo_seal_binary(TARGET fw::app)' &&
    cmake --build "$dir" --target seal-img.bin >/dev/null || return 1
  sealed_as "$dir/x/img.bin" "$dir/app.elf" && sealed_as "$dir/y/img.bin" "$dir/app2.elf" || return 1
  cmake --build "$dir" >/dev/null || return 1
  sealed_as "$dir/odd ]==] [name.bin" "$dir/app.elf" && sealed_as "$dir/OFF" "$dir/app2.elf" &&
    sealed_as "$dir/app.bin" "$dir/app.elf"
}
check "two images of one name in two folders (one target builds both), names holding ]==] and [ or reading as false, an ALIAS" \
  odd_names_build

# The image's name reaches the program's own file through a symbolic link
# that configuring cannot see: the build fails naming both, and the program
# is left whole.
program_kept() {
  local dir=$work/through-link out status=0
  build_with "$dir" Ninja 'set_target_properties(app PROPERTIES SUFFIX .bin)|quenlo_seal_binary(TARGET app OUTPUT here/app.bin)' ||
    return 1
  cmake --build "$dir" --target app >/dev/null || return 1
  ln -s . "$dir/here"
  out=$(cmake --build "$dir" 2>&1) || status=$?
  [ $status -ne 0 ] || { echo "built"; return 1; }
  out=$(tr -s ' \n' '  ' <<<"$out")
  grep -qF "app's own file" <<<"$out" || { echo "$out"; return 1; }
  file "$dir/app.bin" | grep -q ELF || { echo "the program is gone or changed"; ls -l "$dir"; return 1; }
  no_parts "$dir"
}
check "an image that is the program's own file through a link: the build fails, the program is kept" \
  program_kept

# OUTPUT made a folder after configuring: the build fails saying so, and
# leaves the folder and nothing else.
folder_at_build() {
  local dir=$work/folder-output out status=0
  build_with "$dir" Ninja 'quenlo_seal_binary(TARGET app OUTPUT img.bin)' || return 1
  mkdir -p "$dir/img.bin/inner"
  out=$(cmake --build "$dir" 2>&1) || status=$?
  [ $status -ne 0 ] || { echo "built"; return 1; }
  grep -q 'is a folder' <<<"$(tr -s ' \n' '  ' <<<"$out")" || { echo "$out"; return 1; }
  [ -d "$dir/img.bin/inner" ] || { echo "the folder was changed"; return 1; }
  no_parts "$dir" || return 1
  status=0
  cmake --build "$dir" >/dev/null 2>&1 || status=$?
  [ $status -ne 0 ] || { echo "the next build passed"; return 1; }
}
check "OUTPUT a folder when building: the build fails, every time, and leaves only the folder" \
  folder_at_build

# A program with nothing to load into flash has no image to seal.
empty_image() {
  local dir=$work/empty out status padding
  for padding in '' 'PAD_TO 64'; do
    build_with "$dir" Ninja "set_target_properties(app PROPERTIES LINK_OPTIONS \"-nostdlib;-nostartfiles;-T;$work/empty.ld\")|quenlo_seal_binary(TARGET app $padding)" ||
      return 1
    status=0
    out=$(cmake --build "$dir" 2>&1) || status=$?
    [ $status -ne 0 ] || { echo "built ($padding)"; return 1; }
    grep -q "app's image is empty" <<<"$(tr -s ' \n' '  ' <<<"$out")" || { echo "$out"; return 1; }
    [ ! -e "$dir/app.bin" ] || { echo "an image is left ($padding)"; return 1; }
    no_parts "$dir" || return 1
  done
}
printf '%s\n' 'SECTIONS { .bss (NOLOAD) : { *(.bss*) *(COMMON) }' \
  '  /DISCARD/ : { *(.text*) *(.data*) *(.rodata*) *(.vectors) *(.ARM*) } }' >"$work/empty.ld"
check "an empty image, with and without PAD_TO: the build fails saying so, no image" empty_image

# The program built alone, after a change, leaves no image of the program
# before it; the next whole build seals the new one.
program_alone() {
  local generator dir
  for generator in Ninja "Unix Makefiles"; do
    dir=$work/alone-${generator// /-}
    echo 'const char stamp[] = "first";' >"$built/stamp.c"
    build_with "$dir" "$generator" 'quenlo_seal_binary(TARGET app)' && cmake --build "$dir" >/dev/null &&
      sealed_as "$dir/app.bin" "$dir/app.elf" || return 1
    echo 'const char stamp[] = "second, longer";' >"$built/stamp.c"
    cmake --build "$dir" --target app >/dev/null || return 1
    [ ! -e "$dir/app.bin" ] || sealed_as "$dir/app.bin" "$dir/app.elf" ||
      { echo "$generator: the image of the program before is left"; return 1; }
    cmake --build "$dir" >/dev/null && sealed_as "$dir/app.bin" "$dir/app.elf" || return 1
  done
}
check "the program built alone leaves no image of the program before it (Ninja, Makefiles)" program_alone

# find_package in one folder of the project, quenlo_seal_binary in another.
sibling_folders() {
  local source=$work/siblings dir=$work/siblings-build
  mkdir -p "$source/package" "$source/firmware"
  cp "$built/startup.c" "$built/link.ld" "$built/app.c" "$built/stamp.c" "$source/firmware/"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(siblings LANGUAGES C)' \
    'add_subdirectory(package)' 'add_subdirectory(firmware)' >"$source/CMakeLists.txt"
  echo 'find_package(quenlo 1 REQUIRED COMPONENTS seal)' >"$source/package/CMakeLists.txt"
  sed -n '/^foreach/,/^endforeach/p' "$built/CMakeLists.txt" >"$source/firmware/CMakeLists.txt"
  echo 'quenlo_seal_binary(TARGET app)' >>"$source/firmware/CMakeLists.txt"
  cmake -S "$source" -B "$dir" -G Ninja --toolchain "$built/arm-none-eabi.cmake" \
    -Dquenlo_DIR="$config" >/dev/null && cmake --build "$dir" >/dev/null || return 1
  sealed_as "$dir/firmware/app.bin" "$dir/firmware/app.elf"
}
check "find_package in one folder, quenlo_seal_binary in another: the image is made" sibling_folders

# A folder the build may not change: the image of the build before cannot
# be removed, and the failing build says that it is still there. As nobody
# (root may change any folder), in a copy that nobody can read.
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
read_only_in() {
  local copy=$1 dir=$1/build out status=0
  chmod 755 "$copy"
  cp -a "$prefix" "$copy/prefix"
  cp -a "$built" "$copy/source"
  mkdir "$dir"
  chown -R nobody "$copy/source" "$dir"
  echo 'const char stamp[] = "first";' >"$copy/source/stamp.c"
  as_nobody cmake -S "$copy/source" -B "$dir" -G Ninja --toolchain "$copy/source/arm-none-eabi.cmake" \
    -Dquenlo_DIR="$copy/prefix${config#"$prefix"}" '-DCALL=quenlo_seal_binary(TARGET app OUTPUT ro/app.bin)' \
    >/dev/null && as_nobody cmake --build "$dir" >/dev/null || return 1
  as_nobody chmod 555 "$dir/ro"
  echo 'const char stamp[] = "second";' >"$copy/source/stamp.c"
  out=$(as_nobody cmake --build "$dir" 2>&1) || status=$?
  [ $status -ne 0 ] || { echo "built"; return 1; }
  out=$(tr -s ' \n' '  ' <<<"$out")
  grep -qF "$dir/ro/app.bin" <<<"$out" && grep -q 'could not be removed' <<<"$out" ||
    { echo "$out"; return 1; }
}
read_only_folder() {
  local copy status=0
  copy=$(mktemp -d)
  read_only_in "$copy" || status=$?
  rm -rf "$copy"
  return $status
}
check "a read-only image folder (as nobody): the build fails and says the image before is still there" \
  read_only_folder

# --- A bootloader and an application in its slot -------------------------
# The bootloader at 0 (its ELF file) and the application's image at its slot
# (0x8000, 16 KiB), loaded together; the bootloader checks the whole slot.
slot=$work/slot
slot_size=16384
# boot_slot IMAGE [LOADER OPTIONS]: IMAGE loaded raw at the slot, or, with
# no IMAGE, nothing there.
boot_slot() {
  local image=$1 loader=()
  shift
  [ -z "$image" ] || loader=(-device "loader,file=$image,addr=0x8000${1-,force-raw=on}")
  run "$slot/bootloader.elf" mps2-an385 "${loader[@]}"
}
# padded IMAGE FILL: the application's objcopy output, FILL bytes up to the
# slot's size less four, and its trailer.
padded() {
  local image=$1 fill=$2 raw padding
  arm-none-eabi-objcopy -O binary "$slot/application.elf" "$work/raw.bin"
  raw=$(stat -c %s "$work/raw.bin")
  [ "$(stat -c %s "$image")" -eq $slot_size ] || { echo "$(stat -c %s "$image") bytes"; return 1; }
  [ $((raw + 4)) -lt $slot_size ] || { echo "no padding: $raw bytes"; return 1; }
  cmp -s -n "$raw" "$work/raw.bin" "$image" || { echo "not objcopy's output"; return 1; }
  padding=$(tail -c +$((raw + 1)) "$image" | head -c $((slot_size - raw - 4)) | od -An -v -tx1 |
    tr ' ' '\n' | grep . | sort -u)
  [ "$padding" = "$fill" ] || { echo "padding: $padding"; return 1; }
  "$prefix/bin/quenlo-check" "$image" >/dev/null
}
slot_boots() {
  configure_from "$firmware/slot" "$slot" >/dev/null && cmake --build "$slot" >/dev/null || return 1
  padded "$slot/application.bin" ff || return 1
  local out
  out=$(boot_slot "$slot/application.bin") || { echo "$out"; return 1; }
  echo "$out"
  grep -q '^bootloader: the slot is intact' <<<"$out" &&
    grep -q '^application: running from the slot$' <<<"$out"
}
check "bootloader and application: the image padded with 0xFF to the slot and sealed; the bootloader starts it, exit 0" \
  slot_boots
# stays HOW: the slot changed by HOW keeps the bootloader from starting it.
stays() {
  local how=$1 image=$work/slot-$1.bin status=0 at out raw
  cp "$slot/application.bin" "$image"
  raw=$(stat -c %s "$work/raw.bin")
  case $how in
    byte)
      at=$(grep -obUa 'a byte of this note' "$image" | head -n 1 | cut -d: -f1)
      [ -n "$at" ] || { echo "note not found"; return 1; }
      printf 'A' | dd of="$image" bs=1 seek="$at" conv=notrunc status=none ;;
    padding) printf '\xfe' | dd of="$image" bs=1 seek=$(((raw + slot_size) / 2)) conv=notrunc status=none ;;
    trailer) printf '\x5a' | dd of="$image" bs=1 seek=$((slot_size - 1)) conv=notrunc status=none ;;
    erased) head -c $slot_size /dev/zero | tr '\0' '\377' >"$image" ;;
  esac
  case $how in
    elf) out=$(boot_slot "$slot/application.elf" "") || status=$? ;;
    empty) out=$(boot_slot "") || status=$? ;;
    *)
      cmp -s "$image" "$slot/application.bin" && { echo "image unchanged"; return 1; }
      out=$(boot_slot "$image") || status=$? ;;
  esac
  echo "$out"
  [ $status -eq 3 ] || { echo "exit status $status, not 3"; return 1; }
  grep -q '^bootloader: the slot is damaged' <<<"$out" && ! grep -q '^application' <<<"$out"
}
for how in byte padding trailer erased elf empty; do
  check "the slot with a changed byte, padding or trailer, erased, the ELF file or nothing loaded ($how): stays in the bootloader, exit 3" \
    stays "$how"
done
# PAD_TO in decimal and another FILL; a PAD_TO that the image just fits,
# then one byte less: the build fails naming both sizes, and leaves no
# image, not even the one before.
pad_to() {
  local raw out status=0
  raw=$(stat -c %s "$work/raw.bin")
  configure_from "$firmware/slot" "$slot" -DAPP_PAD_TO=$slot_size -DAPP_FILL=0 >/dev/null &&
    cmake --build "$slot" >/dev/null || return 1
  padded "$slot/application.bin" 00 || return 1
  boot_slot "$slot/application.bin" || return 1
  configure_from "$firmware/slot" "$slot" -DAPP_PAD_TO=$((raw + 4)) -DAPP_FILL=0xAA >/dev/null &&
    cmake --build "$slot" >/dev/null || return 1
  [ "$(stat -c %s "$slot/application.bin")" -eq $((raw + 4)) ] || { echo "exact fit padded"; return 1; }
  cmp -s -n "$raw" "$work/raw.bin" "$slot/application.bin" || { echo "not objcopy's output"; return 1; }
  "$prefix/bin/quenlo-check" "$slot/application.bin" >/dev/null || return 1
  configure_from "$firmware/slot" "$slot" -DAPP_PAD_TO=$((raw + 3)) >/dev/null || return 1
  out=$(cmake --build "$slot" 2>&1) || status=$?
  [ $status -ne 0 ] || { echo "an image too big for PAD_TO built"; return 1; }
  out=$(tr -s ' \n' '  ' <<<"$out")
  grep -q "$((raw + 4)) bytes" <<<"$out" && grep -q "PAD_TO $((raw + 3))" <<<"$out" ||
    { echo "$out"; return 1; }
  local left
  left=$(find "$slot" -maxdepth 1 \( -name '*.bin' -o -name '*.part' \))
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
  status=0
  cmake --build "$slot" >/dev/null 2>&1 || status=$?
  [ $status -ne 0 ] || { echo "the next build passed"; return 1; }
}
check "PAD_TO in decimal, FILL 0; an exact fit; one byte too small fails naming both sizes, no image left" \
  pad_to

# The linker-script lines of docs/firmware.md's bootloader section are the
# slot's own.
linker_lines() {
  local line count=0 status=0
  while IFS= read -r line; do
    count=$((count + 1))
    grep -qxF -- "$line" "$firmware/slot/application.ld" "$firmware/slot/bootloader.ld" ||
      { echo "not in tests/firmware/slot: $line"; status=1; }
  done < <(awk '/^## A bootloader linked apart/ { s = 1; next } /^## / { s = 0 }
    s && /^```ld$/ { b = 1; next } b && /^```$/ { b = 0 }
    b && !/^ *\.\.\.$/ && $0 != "SECTIONS {"' "$source_dir/docs/firmware.md")
  [ $count -ge 5 ] || { echo "$count lines found"; return 1; }
  return $status
}
check "the linker-script lines of docs/firmware.md are tests/firmware/slot's" linker_lines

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
