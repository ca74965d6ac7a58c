#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a release build into a scratch prefix and uses it the way a user
# and other projects would: the programs on a demo file (also after moving
# the prefix), the manual pages, a C program built with pkg-config (shared
# and static), a C++ project with find_package (shared and static), a
# program with its own Crc32Table/TCrc32/crc.h; then makes the .deb packages
# and the .tar.gz, runs lintian on the packages and uses what they unpack;
# last the Windows zip, where MinGW-w64 is installed.
# Needs cmake, ninja, g++, pkg-config, dpkg-dev, lintian, file, groff or man,
# unzip (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
prefix=$work/prefix
. tools/checks.sh

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENLO_TESTS=OFF -DQUENLO_BENCH=OFF -DQUENLO_WERROR=ON >/dev/null
cmake --build "$build" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

has_files() {
  local root=$1
  shift
  local missing=0
  for file in "$@"; do
    [ -e "$root/$file" ] || [ -L "$root/$file" ] || { echo "missing: $file"; missing=1; }
  done
  return $missing
}
programs=(bin/quenlo bin/quenlo-check share/man/man1/quenlo.1.gz
  share/man/man1/quenlo-check.1.gz share/doc/quenlo/README.md share/doc/quenlo/errors.md
  share/doc/quenlo/library.md share/doc/quenlo/signing.md share/doc/quenlo/windows-names.md)
shared_library=("$libdir/libquenlo.so.$major" "$libdir/libquenlo.so.$version")
development=(include/quenlo/crc.h include/quenlo/crc32.h include/quenlo/verify.h
  include/quenlo/version.h "$libdir/libquenlo.a" "$libdir/libquenlo.so" "$libdir/pkgconfig/quenlo.pc"
  "$libdir/cmake/quenlo/quenloConfig.cmake" "$libdir/cmake/quenlo/quenloConfigVersion.cmake"
  "$libdir/cmake/quenlo/QuenloSeal.cmake"
  "$libdir/cmake/quenlo/quenloTargets.cmake" "$libdir/cmake/quenlo/quenloTargets-release.cmake"
  share/man/man3/quenlo_crc32.3.gz share/doc/libquenlo-dev/firmware.md)
docs() {
  local package
  for package in "$@"; do
    echo "share/doc/$package/copyright share/doc/$package/changelog.gz"
  done
}
# shellcheck disable=SC2046 # docs prints paths without spaces, one word each
check "installed files" has_files "$prefix" "${programs[@]}" "${shared_library[@]}" \
  "${development[@]}" $(docs quenlo "libquenlo$major" libquenlo-dev)

# links_work DIR: every link in the Markdown documents in DIR leads to a
# file and heading there, as the reader of the installed copy finds them.
links_work() {
  python3 "$source_dir/tools/check-links.py" "$1"/*.md
}
check "installed README and documents: every link leads to an installed file" \
  eval 'links_work "$prefix/share/doc/quenlo" && links_work "$prefix/share/doc/libquenlo-dev"'
# firmware.md comes with the development files, in a folder that the
# README's and library.md's links cannot count on: they name it instead.
# names_firmware_doc DOC_DIR TEXT DEV_DOC_DIR
names_firmware_doc() {
  local doc
  for doc in README.md library.md; do
    tr -s ' \n' '  ' <"$1/$doc" | grep -qF "firmware.md, $2" ||
      { echo "$doc does not say: firmware.md, $2"; return 1; }
  done
  [ -f "$3/firmware.md" ] || { echo "no firmware.md in $3"; return 1; }
}
check "installed README and library.md say where firmware.md is, and it is there" \
  names_firmware_doc "$prefix/share/doc/quenlo" \
  'installed with the development files in share/doc/libquenlo-dev' "$prefix/share/doc/libquenlo-dev"

# NEEDED entries of an ELF file (none for a static program).
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
links_shared() { needed "$1" | grep -qx "libquenlo.so.$major" || { echo "not linked to libquenlo.so.$major"; return 1; }; }
links_static() { ! needed "$1" | grep -q libquenlo || { echo "linked to the shared library"; return 1; }; }
check "installed programs need no libquenlo.so" \
  eval 'links_static "$prefix/bin/quenlo" && links_static "$prefix/bin/quenlo-check"'

# --- Other projects ------------------------------------------------------
consumers=$source_dir/tests/consumer
# c_consumer ROOT LIBDIR: a C99 program with pkg-config's flags, shared and
# static, against the tree at ROOT.
c_consumer() {
  local root=$1
  export PKG_CONFIG_PATH=$root/$2/pkgconfig
  local flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror) shared static
  read -ra shared <<<"$(pkg-config --cflags --libs quenlo)"
  read -ra static <<<"$(pkg-config --cflags --libs --static quenlo)"
  cc "${flags[@]}" -o "$work/c_shared" "$consumers/c/main.c" \
    "${shared[@]}" || return 1
  links_shared "$work/c_shared" || return 1
  LD_LIBRARY_PATH=$root/$2 "$work/c_shared" || return 1
  cc "${flags[@]}" -static -o "$work/c_static" "$consumers/c/main.c" \
    "${static[@]}" || return 1
  links_static "$work/c_static" || return 1
  "$work/c_static"
}
check "C program with pkg-config, shared and static" c_consumer "$prefix" "$libdir"

cmake_consumer() {
  local kind=$1 dir=$work/consumer-$1
  cmake -S "$consumers/cmake" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    "-DQUENLO_USE_STATIC_LIBS=$([ "$kind" = static ] && echo ON || echo OFF)" &&
    cmake --build "$dir" &&
    "links_$kind" "$dir/consumer" &&
    "$dir/consumer"
}
check "C++ project with find_package(quenlo 1 COMPONENTS crc), shared" cmake_consumer shared
check "C++ project with find_package(quenlo 1 COMPONENTS crc), static" cmake_consumer static

# Its own crc.h comes first on the include path; its own Crc32Table and
# Crc32Update are global definitions that the static library must not clash
# with.
clash_consumer() {
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
  local flags=(-std=c++17 -Wall -Wextra -Werror -I "$consumers/clash") static shared
  read -ra static <<<"$(pkg-config --cflags --libs-only-L quenlo)"
  read -ra shared <<<"$(pkg-config --cflags --libs quenlo)"
  c++ "${flags[@]}" -o "$work/clash_static" "$consumers/clash/main.cc" \
    "${static[@]}" -l:libquenlo.a || return 1
  links_static "$work/clash_static" || return 1
  "$work/clash_static" || return 1
  c++ "${flags[@]}" -o "$work/clash_shared" "$consumers/clash/main.cc" \
    "${shared[@]}" || return 1
  links_shared "$work/clash_shared" || return 1
  LD_LIBRARY_PATH=$prefix/$libdir "$work/clash_shared"
}
check "a program with its own Crc32Table, TCrc32 and crc.h" clash_consumer

# A firmware build for Cortex-M through the seal component, its images
# checked under qemu-system-arm (tools/test-firmware.sh prints its own tally).
bash tools/test-firmware.sh "$prefix" || failed=$((failed + 1))

# --- The programs: seal the demo file, check it, damage it --------------
seal_and_check() {
  local bin=$1 demo=$work/demo.txt
  printf 123456789 >"$demo"
  "$bin/quenlo" "$demo" || return 1
  [ "$(tail -c 4 "$demo" | od -An -tx1 | tr -d ' \n')" = fc891918 ] ||
    { echo "wrong trailer"; return 1; }
  [ "$("$bin/quenlo-check" "$demo")" = "$demo: OK" ] || return 1
  printf 'x' >>"$demo"
  local status=0
  "$bin/quenlo-check" "$demo" || status=$?
  [ $status -eq 1 ] || { echo "exit code $status on a damaged file"; return 1; }
}
check "installed quenlo seals, quenlo-check checks" seal_and_check "$prefix/bin"

# The tree moved elsewhere: the programs and quenlo.pc follow it.
mv "$prefix" "$work/moved"
moved() {
  seal_and_check "$work/moved/bin" &&
    c_consumer "$work/moved" "$libdir"
}
check "the installed tree moved: programs and pkg-config follow" moved
mv "$work/moved" "$prefix"

# --- Manual pages --------------------------------------------------------
render() {
  local page=$1
  if command -v groff >/dev/null; then
    # -ww: every warning; a clean page prints nothing on standard error.
    local warnings
    warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  elif command -v man >/dev/null; then
    man -l "$page" >/dev/null
  else
    echo "neither groff nor man is installed"
    return 1
  fi
}
for page in man1/quenlo.1.gz man1/quenlo-check.1.gz man3/quenlo_crc32.3.gz; do
  check "manual page $page renders" render "$prefix/share/man/$page"
done

# --- Packages ------------------------------------------------------------
packages() {
  (cd "$build" && cpack -G DEB && cpack -G TGZ)
}
check "cpack makes the .deb packages and the .tar.gz" packages
arch=$(dpkg --print-architecture)
deb_quenlo=$build/quenlo_${version}_$arch.deb
deb_library=$build/libquenlo${major}_${version}_$arch.deb
deb_dev=$build/libquenlo-dev_${version}_$arch.deb
tgz=$(ls "$build"/quenlo-*.tar.gz 2>/dev/null | head -n 1)

# Each package's files under usr, and nothing of the other packages'.
package_holds() {
  local deb=$1 package=$2
  shift 2
  [ -f "$deb" ] || { echo "no $deb"; return 1; }
  local root=$work/deb-$package
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  # shellcheck disable=SC2046 # docs prints paths without spaces, one word each
  has_files "$root/usr" "$@" $(docs "$package") || return 1
  local expected actual
  # shellcheck disable=SC2046 # as above
  expected=$(printf '%s\n' "$@" $(docs "$package") | sort)
  actual=$(cd "$root/usr" && find . ! -type d | sed 's|^\./||' | sort)
  [ "$expected" = "$actual" ] || { echo "holds:"; echo "$actual"; return 1; }
  # Stripped programs and shared library.
  local file
  for file in $(cd "$root/usr" && find . -type f \( -perm -u+x -o -name '*.so.*' \)); do
    LC_ALL=C file -L "$root/usr/$file" | grep -q ', stripped' || { echo "not stripped: $file"; return 1; }
  done
}
check "quenlo holds the programs and their documents" package_holds "$deb_quenlo" quenlo \
  "${programs[@]}"
check "libquenlo$major holds the shared library" package_holds "$deb_library" "libquenlo$major" \
  "${shared_library[@]}"
check "libquenlo-dev holds the development files" package_holds "$deb_dev" libquenlo-dev \
  "${development[@]}"

control() {
  [ "$(dpkg-deb -f "$deb_dev" Depends)" = "libquenlo$major (= $version)" ] ||
    { echo "libquenlo-dev depends on: $(dpkg-deb -f "$deb_dev" Depends)"; return 1; }
  dpkg-deb -f "$deb_quenlo" Depends | grep -q libc6 ||
    { echo "quenlo lacks its libc6 dependency"; return 1; }
  [ "$(dpkg-deb -f "$deb_quenlo" Section)" = utils ] || { echo "quenlo: section"; return 1; }
  [ "$(dpkg-deb -f "$deb_library" Section)" = libs ] || { echo "library: section"; return 1; }
  [ "$(dpkg-deb -f "$deb_dev" Section)" = libdevel ] || { echo "-dev: section"; return 1; }
  # ldconfig through a trigger, no maintainer scripts.
  dpkg-deb --ctrl-tarfile "$deb_library" | tar -xO ./triggers |
    grep -qx 'activate-noawait ldconfig' || { echo "no ldconfig trigger"; return 1; }
  dpkg-deb --ctrl-tarfile "$deb_library" | tar -xO ./shlibs |
    grep -qx "libquenlo $major libquenlo$major (>= $version)" || { echo "shlibs"; return 1; }
  if dpkg-deb --ctrl-tarfile "$deb_library" | tar -t | grep -q -e postinst -e postrm; then
    echo "maintainer scripts in libquenlo$major"
    return 1
  fi
}
check "package relations, sections, shlibs and the ldconfig trigger" control

lintian_clean() {
  # Errors and warnings fail; info tags are listed in docs/releasing.md.
  lintian --no-override --fail-on error,warning --info "$deb_quenlo" "$deb_library" "$deb_dev" 2>&1 |
    grep -v 'running with root privileges'
  return "${PIPESTATUS[0]}"
}
check "lintian: no error or warning" lintian_clean

# All three unpacked into one root: the programs run, pkg-config and
# find_package work from there.
all_packages() {
  local root=$work/deb-all
  for deb in "$deb_quenlo" "$deb_library" "$deb_dev"; do dpkg-deb -x "$deb" "$root"; done
  links_work "$root/usr/share/doc/quenlo" && links_work "$root/usr/share/doc/libquenlo-dev" &&
    seal_and_check "$root/usr/bin" && c_consumer "$root/usr" "$libdir"
}
check "programs, C consumer and the README's links from the unpacked .deb packages" all_packages
# The seal component of libquenlo-dev runs the quenlo of the package quenlo.
deb_seal() {
  local dir=$work/deb-firmware
  cmake -S "$source_dir/tests/firmware" -B "$dir" -G Ninja \
    --toolchain "$source_dir/tests/firmware/arm-none-eabi.cmake" \
    -Dquenlo_DIR="$work/deb-all/usr/$libdir/cmake/quenlo" &&
    cmake --build "$dir" --target seal-firmware-microbit.bin &&
    "$work/deb-all/usr/bin/quenlo-check" "$dir/firmware-microbit.bin" &&
    grep -q -F "$work/deb-all/usr/bin/quenlo" "$dir/CMakeCache.txt"
}
check "a firmware sealed through the .deb packages' seal component" deb_seal

if [ -n "$tgz" ]; then
  mkdir -p "$work/tgz"
  tar -xzf "$tgz" -C "$work/tgz"
  # shellcheck disable=SC2034 # used in the eval below
  tgz_root=$(ls -d "$work"/tgz/quenlo-*)
  check "the .tar.gz: programs seal and check, C consumer builds" \
    eval 'seal_and_check "$tgz_root/bin" && c_consumer "$tgz_root" "$libdir"'
  check "the .tar.gz: the seal component and verify.h" has_files "$tgz_root" \
    include/quenlo/verify.h "$libdir/cmake/quenlo/QuenloSeal.cmake"
fi

# --- The Windows zip -----------------------------------------------------
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
  windows=$work/windows
  zip_contents() {
    cmake -S "$source_dir" -B "$windows" -G Ninja \
      --toolchain "$source_dir/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DQUENLO_TESTS=OFF -DQUENLO_BENCH=OFF -DQUENLO_WERROR=ON >/dev/null &&
      cmake --build "$windows" >/dev/null &&
      (cd "$windows" && cpack -G ZIP >/dev/null) || return 1
    local zip
    zip=$(ls "$windows"/quenlo-*.zip) && unzip -q "$zip" -d "$work/zip" || return 1
    local root
    root=$(ls -d "$work"/zip/quenlo-*)
    has_files "$root" bin/quenlo.exe bin/quenlo-check.exe README.md LICENSE \
      lib/libquenlo.a include/quenlo/crc.h include/quenlo/crc32.h include/quenlo/version.h \
      include/quenlo/verify.h lib/cmake/quenlo/quenloConfig.cmake \
      lib/cmake/quenlo/QuenloSeal.cmake lib/pkgconfig/quenlo.pc firmware.md || return 1
    links_work "$root" || return 1
    names_firmware_doc "$root" 'in the zips, with the development files' "$root" || return 1
    local exe
    for exe in quenlo.exe quenlo-check.exe; do
      [ "$(i686-w64-mingw32-nm "$root/bin/$exe" 2>&1)" = "i686-w64-mingw32-nm: $root/bin/$exe: no symbols" ] ||
        { echo "not stripped: $exe"; return 1; }
    done
    # A MinGW user's C program against the zip's lib/ and include/.
    i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -o "$work/c.exe" "$consumers/c/main.c" \
      -I"$root/include" -L"$root/lib" -lquenlo || return 1
    [ -f "$work/c.exe" ]
  }
  check "Windows zip: stripped programs, README with working links, LICENSE, firmware.md, lib/ and include/ that link" \
    zip_contents
fi

echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
