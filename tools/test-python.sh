#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as its users get it: builds the sdist and the abi3
# wheel from python/ offline (Debian's python3-build, --no-isolation), checks
# the wheel's tag, builds a wheel again from the sdist alone with pip, as
# docs/python.md has a user do it, installs the first into a fresh venv
# with pip --no-index and runs the package's tests there with Debian's pytest, against BUILD_DIR's quenlo and
# quenlo-check; then checks the type stubs against the module with mypy.
# Usage: tools/test-python.sh [BUILD_DIR]   (default build/release, a build
# with its tests: the read-failure shim comes from there)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$source_dir/build/release}")
cd "$source_dir"
for program in quenlo quenlo-check tests/libread_fail_shim.so; do
  [ -e "$build/$program" ] || { echo "test-python: no $program in $build" >&2; exit 2; }
done
# Debian's interpreter: another python3 may come first on PATH.
python=/usr/bin/python3
out=$source_dir/build/python
rm -rf "$out"
mkdir -p "$out"
# nobody runs the venv's Python in the permission tests.
chmod 755 "$out"

echo "== sdist and wheel"
QUENLO_WERROR=1 $python -m build --no-isolation --outdir "$out/dist" python >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log"; exit 1; }
sdist=$(echo "$out"/dist/quenlo-*.tar.gz)
wheel=$(echo "$out"/dist/quenlo-*.whl)
[ -f "$sdist" ] && [ -f "$wheel" ] || { echo "test-python: expected one sdist and one wheel" >&2; exit 1; }
echo "built $(basename "$sdist") and $(basename "$wheel")"

# One wheel for CPython 3.11 and every later version: the stable ABI.
check_abi3() {
  case $(basename "$1") in
    *-cp311-abi3-*.whl) ;;
    *) echo "test-python: $(basename "$1") is not tagged cp311-abi3" >&2; exit 1 ;;
  esac
  $python - "$1" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel:
    names = wheel.namelist()
    tags = [line for name in names if name.endswith(".dist-info/WHEEL")
            for line in wheel.read(name).decode().splitlines() if line.startswith("Tag: ")]
modules = [name for name in names if name.startswith("quenlo/_quenlo")
           and name.endswith(".so")]
assert tags and all("-abi3-" in tag for tag in tags), tags
assert modules == ["quenlo/_quenlo.abi3.so"], modules
assert {"quenlo/py.typed", "quenlo/_quenlo.pyi"} <= set(names), names
EOF
}
check_abi3 "$wheel"

echo "== a wheel from the sdist alone"
# As docs/python.md tells a user to build it offline: pip in a venv that
# sees Debian's setuptools and wheel, outside any source tree.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
$python -m venv --system-site-packages "$scratch/venv"
(cd "$scratch" && QUENLO_WERROR=1 venv/bin/pip wheel --no-index --no-build-isolation --no-deps \
  --wheel-dir "$scratch/dist" "$sdist" >"$out/sdist-build.log" 2>&1) ||
  { tail -n 40 "$out/sdist-build.log"; exit 1; }
from_sdist=$(echo "$scratch"/dist/quenlo-*.whl)
check_abi3 "$from_sdist"
mkdir "$scratch/unzipped"
$python -m zipfile -e "$from_sdist" "$scratch/unzipped"
$python -I -c 'import sys; sys.path.insert(0, sys.argv[1]); import quenlo
assert quenlo.__file__.startswith(sys.argv[1]), quenlo.__file__
assert quenlo.crc32(b"123456789") == quenlo.CHECK == 0xFC891918
print("the wheel built from the sdist works:", quenlo.__version__)' "$scratch/unzipped"

echo "== pytest in a fresh venv"
$python -m venv --system-site-packages "$out/venv"
"$out/venv/bin/pip" install --quiet --no-index "$wheel"
version=$("$build/quenlo-check" --version)
# Outside the source tree, so that only the installed package is found.
(cd "$out" && venv/bin/python -c 'import sys, quenlo
assert quenlo.__file__.startswith(sys.prefix), quenlo.__file__
assert "quenlo-check " + quenlo.__version__ == sys.argv[1], (quenlo.__version__, sys.argv[1])
' "$version")
(cd "$out" && QUENLO_BUILD=$build venv/bin/python -m pytest -p no:cacheprovider -q \
  "$source_dir/python/tests")

echo "== type stubs"
mypy_config=$source_dir/python/pyproject.toml
(cd "$out" && venv/bin/python -m mypy.stubtest --mypy-config-file "$mypy_config" quenlo._quenlo quenlo.dask &&
  venv/bin/python -m mypy --cache-dir /dev/null --config-file "$mypy_config" --strict -p quenlo)
