#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The clang build: every test again, then each libFuzzer target for a
# bounded time (FUZZ_SECONDS each, 60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

for target in fuzz_crc fuzz_cmdline; do
  echo "== $target for ${seconds}s"
  corpus=build/fuzz/corpus-$target
  mkdir -p "$corpus"
  "build/fuzz/$target" -max_total_time="$seconds" -max_len=20000 -timeout=10 \
    -print_final_stats=1 "$corpus" 2>"build/fuzz/$target.log" || {
      tail -n 40 "build/fuzz/$target.log"; exit 1; }
  grep -E '^stat::number_of_executed_units' "build/fuzz/$target.log"
done
