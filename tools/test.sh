#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the tests need and runs every test: the release build, the
# Python package against it and the documents' examples, the sanitizer build, the Windows builds
# under Wine, the AArch64 and s390x builds under qemu-user, the installed
# package, the release artifacts built twice and compared, and bounded
# fuzzing. docs/testing.md says what this changes on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest \
  libbenchmark-dev libsimde-dev valgrind xxd file dpkg-dev groff-base libxml2-utils \
  pkg-config lintian unzip zip python3-cram openssl osslsigncode tmux devscripts \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 \
  g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user \
  gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm \
  wixl msitools gcab gir1.2-libmsi-1.0 python3-gi yamllint python3-yaml python3-jsonschema \
  shellcheck \
  abigail-tools \
  python3-build python3-setuptools python3-wheel python3-venv python3-dev python3-pytest \
  python3-numpy python3-mypy python3-crcmod python3-crc32c python3-dask python3-distributed \
  >/dev/null

# The 32-bit Windows suite's Wine (wine32:i386) and emulator come with its
# runner's first use (tools/run-x86.sh, called by tools/test-windows.sh).

jobs=$(nproc)

# QUENLO_REQUIRE_TOOLS: a missing tool that a test needs (abidiff, clang++)
# fails configuring instead of skipping that test.
echo "== release"
cmake --preset release -DQUENLO_TESTS=ON -DQUENLO_WERROR=ON -DQUENLO_REQUIRE_TOOLS=ON >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== the Python package"
bash tools/test-python.sh build/release

echo "== the documents' examples"
bash tools/test-docs.sh build/release

echo "== asan"
cmake --preset asan -DQUENLO_TESTS=ON -DQUENLO_WERROR=ON -DQUENLO_REQUIRE_TOOLS=ON >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== Windows builds, tests under Wine"
bash tools/test-windows.sh

bash tools/test-cross.sh

echo "== installed package"
bash tools/test-install.sh

bash tools/test-release.sh

echo "== clang build and fuzzing"
bash tools/fuzz.sh

# Reached only when every suite above passed (set -e stops at the first
# failure with its own output).
echo "suites: 10 passed, 0 failed"
