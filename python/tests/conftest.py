# SPDX-License-Identifier: MIT
# Fixtures shared by the tests of the installed package. QUENLO_BUILD names
# the build folder whose quenlo and quenlo-check the package is compared with
# (tools/test-python.sh sets it); without it those tests are skipped.
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest


def reference_crc(data: bytes) -> int:
    """CRC-32/BZIP2 bit by bit, from its definition: the tests' oracle."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc ^ 0xFFFFFFFF


@pytest.fixture(scope="session")
def build_dir():
    folder = os.environ.get("QUENLO_BUILD")
    if not folder:
        pytest.skip("QUENLO_BUILD (the build folder of quenlo and quenlo-check) is not set")
    return folder


@pytest.fixture(scope="session")
def programs(build_dir):
    """The quenlo and quenlo-check programs to compare with."""
    quenlo = os.path.join(build_dir, "quenlo")
    check = os.path.join(build_dir, "quenlo-check")
    for program in (quenlo, check):
        assert os.access(program, os.X_OK), f"{program} is not there"
    return quenlo, check


@pytest.fixture
def shared_dir():
    """A folder that nobody, the user without rights, may enter."""
    folder = tempfile.mkdtemp(prefix="quenlo-python-")
    os.chmod(folder, 0o755)
    yield folder
    shutil.rmtree(folder)


def as_nobody():
    """subprocess arguments that run a child as nobody: root, which the
    tests run as, reads any file."""
    if os.geteuid() != 0:
        pytest.skip("running a child as nobody needs root")
    return {"user": "nobody", "group": "nogroup", "extra_groups": []}


def run_python(code, *args, **kwargs):
    """Runs code in a child Python (this venv's) and returns its result."""
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                          timeout=120, **kwargs)


def make_unreadable(path):
    with open(path, "wb") as f:
        f.write(b"sealed? nobody can tell")
    os.chmod(path, 0)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0
