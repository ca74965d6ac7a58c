#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Linux cross presets linux-aarch64 and linux-s390x (Debian's cross
# compilers, installed by tools/test.sh) with tests and benchmark, and runs the
# whole suite on both under qemu-user: AArch64 on qemu's "max" CPU, which has
# PMULL, and big-endian s390x. The tests start the target's programs through
# qemu themselves, so no binfmt handler is registered anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo

# preset, Debian architecture, GNU triplet
targets=(
  "linux-aarch64 arm64 aarch64-linux-gnu"
  "linux-s390x s390x s390x-linux-gnu"
)

# Google Benchmark for a target: Debian's own packages for that architecture,
# unpacked under build/ rather than installed. Installing them beside the
# host's would need the target's libc6 at exactly the host's version, which a
# mirror does not always carry for every architecture at once; the cross
# compiler brings its own C and C++ libraries anyway.
fetch_benchmark() {
  local arch=$1 triplet=$2 dir=$3
  [ -f "$dir/usr/lib/$triplet/cmake/benchmark/benchmarkConfig.cmake" ] && return
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
    # update takes no lock timeout: another apt may hold the lists.
    local tries=0
    until $sudo apt-get update -qq; do
      tries=$((tries + 1))
      [ $tries -lt 60 ] || return 1
      sleep 10
    done
  fi
  local debs
  debs=$(mktemp -d)
  (cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root \
    "libbenchmark-dev:$arch" "libbenchmark1debian:$arch")
  mkdir -p "$dir"
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$dir"; done
  rm -rf "$debs"
}

status=0
for target in "${targets[@]}"; do
  read -r preset arch triplet <<<"$target"
  deps="$PWD/build/cross-deps/$triplet"
  echo "== $preset: Google Benchmark for $arch"
  fetch_benchmark "$arch" "$triplet" "$deps"

  echo "== $preset: build"
  # The toolchain file looks for the benchmark in $deps too. No test may be
  # skipped for want of a tool (abidiff, for linux-aarch64's abi).
  cmake --preset "$preset" -DQUENLO_TESTS=ON -DQUENLO_BENCH=ON -DQUENLO_REQUIRE_TOOLS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"

  echo "== $preset: tests under qemu-user"
  started=$SECONDS
  ctest --preset "$preset" -j "$jobs" || status=$?
  echo "ran in $((SECONDS - started)) s"
done
exit "$status"
