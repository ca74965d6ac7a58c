#!/usr/bin/env bash
# Installs a release build into a scratch prefix and uses it the way a user
# and another project would: both programs on a demo file, the manual pages,
# find_package(quenlo) from a separate project; then makes the .deb and the
# .tar.gz and runs the programs from the unpacked .deb.
# Needs cmake, ninja, g++, dpkg-deb and groff or man (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
prefix=$work/prefix

passed=0
failed=0
# check NAME COMMAND...: runs COMMAND, counts it, and carries on either way.
check() {
  local name=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    sed 's/^/     /' "$work/out"
  fi
}

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENLO_TESTS=OFF -DQUENLO_BENCH=OFF -DQUENLO_WERROR=ON >/dev/null
cmake --build "$build" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null

has_files() {
  local root=$1
  shift
  local missing=0
  for file in "$@"; do
    [ -e "$root/$file" ] || { echo "missing: $file"; missing=1; }
  done
  return $missing
}
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
check "installed files" has_files "$prefix" bin/quenlo bin/quenlo-check \
  share/man/man1/quenlo.1 share/man/man1/quenlo-check.1 include/quenlo/crc.h \
  "$libdir/libquenlo_crc.a" "$libdir/cmake/quenlo/quenloConfig.cmake" \
  "$libdir/cmake/quenlo/quenloConfigVersion.cmake"

# --- Another project: find_package(quenlo) and link quenlo::crc ---------
consumer() {
  cmake -S "$source_dir/tests/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$work/consumer" &&
    "$work/consumer/consumer"
}
check "consumer builds against the installed package" consumer

# --- The programs: seal the demo file, check it, damage it --------------
seal_and_check() {
  local bin=$1 demo=$work/demo.txt
  printf 123456789 >"$demo"
  "$bin/quenlo" "$demo"
  [ "$(tail -c 4 "$demo" | od -An -tx1 | tr -d ' \n')" = fc891918 ] ||
    { echo "wrong trailer"; return 1; }
  [ "$("$bin/quenlo-check" "$demo")" = "$demo: OK" ] || return 1
  printf 'x' >>"$demo"
  local status=0
  "$bin/quenlo-check" "$demo" || status=$?
  [ $status -eq 1 ] || { echo "exit code $status on a damaged file"; return 1; }
}
check "installed quenlo seals, quenlo-check checks" seal_and_check "$prefix/bin"

# --- Manual pages --------------------------------------------------------
render() {
  local page=$1
  if command -v groff >/dev/null; then
    # -ww: every warning; a clean page prints nothing on standard error.
    local warnings
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  elif command -v man >/dev/null; then
    man -l "$page" >/dev/null
  else
    echo "neither groff nor man is installed"
    return 1
  fi
}
for page in quenlo.1 quenlo-check.1; do
  check "manual page $page renders" render "$prefix/share/man/man1/$page"
done

# --- Packages ------------------------------------------------------------
packages() {
  (cd "$build" && cpack -G DEB && cpack -G TGZ)
}
check "cpack makes the .deb and the .tar.gz" packages
deb=$(ls "$build"/quenlo_*.deb 2>/dev/null | head -n 1)
tgz=$(ls "$build"/quenlo-*.tar.gz 2>/dev/null | head -n 1)
if [ -n "$deb" ]; then
  echo "== $(basename "$deb")"
  dpkg-deb -c "$deb"
  dpkg-deb -x "$deb" "$work/deb"
  check "the .deb holds every installed file" has_files "$work/deb/usr" \
    bin/quenlo bin/quenlo-check share/man/man1/quenlo.1 \
    share/man/man1/quenlo-check.1 include/quenlo/crc.h \
    "$libdir/libquenlo_crc.a" "$libdir/cmake/quenlo/quenloConfig.cmake"
  check "programs from the .deb seal and check" seal_and_check "$work/deb/usr/bin"
fi
if [ -n "$tgz" ]; then
  mkdir -p "$work/tgz"
  tar -xzf "$tgz" -C "$work/tgz"
  check "programs from the .tar.gz seal and check" \
    seal_and_check "$(ls -d "$work"/tgz/quenlo-*)/bin"
fi

echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
