#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process timing of sealing a page-cached 1 GiB file: quenlo against
# the bare 32 KiB read loop (the floor for that chunk size) and cksum.
#
# Usage: bench/seal_bench.sh BUILD_DIR [WORK_DIR] [HYPERFINE_ARGS...]
# BUILD_DIR holds quenlo and read_loop (a release build); WORK_DIR (default
# /tmp) gets the 1 GiB file, which is kept for later runs.
set -euo pipefail

Build=${1:?usage: seal_bench.sh BUILD_DIR [WORK_DIR] [HYPERFINE_ARGS...]}
Dir=${2:-/tmp}
shift $(( $# >= 2 ? 2 : 1 ))
File=$Dir/quenlo_seal_bench.bin
Size=$((1 << 30))

for Program in "$Build/quenlo" "$Build/read_loop"; do
  [[ -x $Program ]] || { echo "missing $Program" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 2; }

if [[ ! -f $File ]] || (( $(stat -c %s "$File") < Size )); then
  head -c "$Size" /dev/urandom >"$File"
fi
truncate -s "$Size" "$File"
cat "$File" >/dev/null  # into the page cache

# quenlo appends 4 bytes each run: cut them off again before the next one.
hyperfine --warmup 2 --runs 10 -N "$@" \
  --prepare "truncate -s $Size $File" -n quenlo "$Build/quenlo $File" \
  --prepare "true" -n read_loop "$Build/read_loop $File" \
  --prepare "true" -n cksum "cksum $File"
truncate -s "$Size" "$File"
