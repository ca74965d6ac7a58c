#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release preset and seals a demo file, showing its last bytes
# before and after.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v xxd >/dev/null || need+=(xxd)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release

demo=build/demo.txt
printf '123456789' > "$demo"
echo "before: $(wc -c < "$demo") bytes, ending:"; tail -c 16 "$demo" | xxd
build/release/quenlo "$demo"
echo "after:  $(wc -c < "$demo") bytes, ending (the last four bytes are the CRC-32, fc891918):"
tail -c 16 "$demo" | xxd
if [ -x build/release/quenlo-check ]; then
  build/release/quenlo-check "$demo"
fi
