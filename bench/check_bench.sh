#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process timing of quenlo-check, each set of commands in one hyperfine
# run so that the ratios come from paired runs:
#  1. a page-cached 1 GiB sealed file: quenlo-check against read_floor (every
#     CPU reading its part with 1 MiB positioned reads, no checksum), b3sum,
#     xxhsum -H3 and cksum;
#  2. 600 sealed files of 1 MiB: the default against -j 1;
#  3. a shell loop over 200 files of 4 KiB, one process per file: quenlo
#     (sealing them) and quenlo-check (checking sealed copies) against cksum:
#     the cost of starting.
# Each part ends with the ratios its targets are stated in.
#
# Usage: bench/check_bench.sh BUILD_DIR [WORK_DIR] [HYPERFINE_ARGS...]
# BUILD_DIR holds quenlo, quenlo-check and read_floor (a release build);
# WORK_DIR (default /tmp) gets the files, which are kept for later runs.
set -euo pipefail

Build=${1:?usage: check_bench.sh BUILD_DIR [WORK_DIR] [HYPERFINE_ARGS...]}
Dir=${2:-/tmp}/quenlo_check_bench
shift $(( $# >= 2 ? 2 : 1 ))
Build=$(cd "$Build" && pwd)

for Program in quenlo quenlo-check read_floor; do
  [[ -x $Build/$Program ]] || { echo "missing $Build/$Program" >&2; exit 2; }
done
for Tool in hyperfine b3sum xxhsum cksum python3; do
  command -v $Tool >/dev/null || { echo "$Tool is not installed" >&2; exit 2; }
done

Check=$Build/quenlo-check
Seal=$Build/quenlo
mkdir -p "$Dir/many" "$Dir/tiny" "$Dir/sealed"
Big=$Dir/big.bin
if [[ ! -f $Big ]] || (( $(stat -c %s "$Big") != (1 << 30) + 4 )); then
  head -c $((1 << 30)) /dev/urandom >"$Big"
  "$Seal" "$Big"
fi
if [[ ! -f $Dir/many/599 ]]; then
  for I in $(seq 0 599); do head -c $((1 << 20)) /dev/urandom >"$Dir/many/$I"; "$Seal" "$Dir/many/$I"; done
fi
if [[ ! -f $Dir/sealed/199 ]]; then
  mkdir -p "$Dir/sealed"
  for I in $(seq 0 199); do
    head -c 4096 /dev/urandom >"$Dir/tiny/$I"
    cp "$Dir/tiny/$I" "$Dir/sealed/$I"
    "$Seal" "$Dir/sealed/$I"
  done
fi
cat "$Big" "$Dir"/many/* "$Dir"/tiny/* "$Dir"/sealed/* >/dev/null  # into the page cache

Json=$(mktemp)
trap 'rm -f "$Json"' EXIT

# Prints mean(A) / mean(B) with its spread, from the last run's JSON.
ratio() {
  python3 - "$Json" "$1" "$2" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
a, b = results[sys.argv[2]], results[sys.argv[3]]
r = a["mean"] / b["mean"]
spread = r * ((a["stddev"] / a["mean"]) ** 2 + (b["stddev"] / b["mean"]) ** 2) ** 0.5
print(f"ratio {sys.argv[2]} / {sys.argv[3]}: {r:.2f} ± {spread:.2f}")
PY
}

echo "== 1 GiB, page-cached"
hyperfine --warmup 2 --runs 10 -N --export-json "$Json" "$@" \
  -n quenlo-check "$Check $Big" \
  -n read_floor "$Build/read_floor $Big" \
  -n b3sum "b3sum $Big" \
  -n xxhsum "xxhsum -H3 $Big" \
  -n cksum "cksum $Big"
ratio quenlo-check read_floor

echo "== 600 files of 1 MiB"
hyperfine --warmup 2 --runs 10 -N --export-json "$Json" "$@" \
  -n default "bash -c '$Check $Dir/many/*'" \
  -n j1 "bash -c '$Check -j 1 $Dir/many/*'"
ratio default j1

echo "== one process for each of 200 files of 4 KiB"
# quenlo appends 4 bytes to each file: they are cut off before each run.
hyperfine --warmup 2 --runs 10 -N --export-json "$Json" "$@" \
  --prepare "bash -c 'truncate -s 4096 $Dir/tiny/*'" \
  -n quenlo "bash -c 'for F in $Dir/tiny/*; do $Seal \$F; done'" \
  -n quenlo-check "bash -c 'for F in $Dir/sealed/*; do $Check \$F; done >/dev/null'" \
  -n cksum "bash -c 'for F in $Dir/tiny/*; do cksum \$F; done >/dev/null'"
ratio quenlo cksum
ratio quenlo-check cksum
truncate -s 4096 "$Dir"/tiny/*
