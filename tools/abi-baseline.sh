#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the ABI baselines that the ctest test abi compares libquenlo.so
# with: crc/abi/x86_64.abi and crc/abi/aarch64.abi, each from a fresh build
# of the release or linux-aarch64 preset with debug information, written by
# abidw of Debian's abigail-tools 2.2.0 (another version writes other XML).
# Only for a release that starts a new ABI, which is a new SONAME; see
# docs/library.md.
# Usage: tools/abi-baseline.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
want=2.2.0
have=$(abidw --version | sed -n 's/^abidw: //p')
[ "$have" = "$want" ] || { echo "abi-baseline.sh: abidw is $have, not $want" >&2; exit 1; }

builds=$root/build/abi-baseline
rm -rf "$builds"
# preset, processor
for target in "release x86_64" "linux-aarch64 aarch64"; do
  read -r preset processor <<<"$target"
  dir=$builds/$processor
  # The objects name their sources relative to the tree, as in a release.
  cmake --preset "$preset" -B "$dir" -DQUENLO_TESTS=OFF -DQUENLO_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-g -ffile-prefix-map=$root=." >"$builds.$processor.log"
  cmake --build "$dir" -j "$(nproc)" --target quenlo_crc_shared >>"$builds.$processor.log"
  library=$(find "$dir/lib" -name 'libquenlo.so.*.*.*' -type f)
  # The exported functions and the types they reach, without paths or line
  # numbers, so that neither the tree's place nor a moved line changes the
  # file.
  abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
    --out-file "crc/abi/$processor.abi" "$library"
  echo "crc/abi/$processor.abi from $(basename "$library")"
done
