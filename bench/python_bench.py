#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Speed of the Python package, each comparison paired in one run: rounds
that take turns, so that a machine shared with other work slows both sides
alike.

1. quenlo.crc32 beside crcmod's predefined crc-32-bzip2 (the same CRC),
   zlib.crc32 and crc32c.crc32c (other CRCs, as speed anchors) on 64 B,
   64 KiB and 64 MiB of random bytes.
2. quenlo.crc32 against the C library itself on the same 64 MiB buffer:
   quenlo_crc32 of BUILD_DIR's libquenlo.so.1, called once per round
   through ctypes (whose cost, about a microsecond, is nothing beside the
   milliseconds 64 MiB take).
3. quenlo.check_many on 600 sealed files of 1 MiB against a run of
   BUILD_DIR's quenlo-check on the same files, started from Python as a
   script would start it (subprocess.run), and, where hyperfine is
   installed, both as whole processes.

Prints Markdown tables and the ratios the targets are stated in: crc32 on
64 MiB at least 0.9 times the library's speed, a call on 64 bytes no slower
than zlib.crc32's, check_many within 1.1 times quenlo-check's time.

Usage: PYTHON bench/python_bench.py BUILD_DIR [WORK_DIR]
PYTHON has quenlo installed (tools/test-python.sh leaves one in
build/python/venv/bin/python) and sees Debian's python3-crcmod and
python3-crc32c. WORK_DIR (default /tmp) gets the 600 files, kept in
quenlo_python_bench for later runs.
"""

import ctypes
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

import crc32c
import crcmod.predefined

import quenlo

ROUNDS = 15


def usage():
    sys.exit(__doc__.split("Usage: ")[1].split("\n")[0])


def timed(function, calls):
    """Seconds per call of function(), over calls calls."""
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def paired(functions, calls, rounds=ROUNDS):
    """Each function timed once per round, in turns; the median per call of
    each, and the per-round times for ratios."""
    samples = {name: [] for name in functions}
    for _ in range(rounds):
        for name, function in functions.items():
            samples[name].append(timed(function, calls))
    return samples


def ratio(samples, a, b):
    """Median over rounds of a's time / b's time, and the spread of those."""
    ratios = sorted(x / y for x, y in zip(samples[a], samples[b]))
    return statistics.median(ratios), ratios[len(ratios) // 4], ratios[(3 * len(ratios)) // 4]


def machine():
    model, flags = "unknown CPU", set()
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "model name":
                model = value.strip()
            elif key.strip() == "flags":
                flags = set(value.split())
    wide = [flag for flag in ("pclmulqdq", "avx2", "vpclmulqdq", "avx512f", "avx512bw",
                              "avx512vl") if flag in flags]
    load = os.getloadavg()[0]
    return (f"{model}, {os.cpu_count()} CPUs ({', '.join(wide)}); load average "
            f"{load:.2f} at the start; Python {sys.version.split()[0]}, quenlo "
            f"{quenlo.__version__}")


def speed_table(buffers):
    crcmod_bzip2 = crcmod.predefined.mkCrcFun("crc-32-bzip2")
    rows = {}
    for label, data in buffers.items():
        size = len(data)
        assert crcmod_bzip2(data) == quenlo.crc32(data)
        functions = {
            "quenlo.crc32": lambda: quenlo.crc32(data),
            "crcmod crc-32-bzip2": lambda: crcmod_bzip2(data),
            "zlib.crc32": lambda: zlib.crc32(data),
            "crc32c.crc32c": lambda: crc32c.crc32c(data),
        }
        # About 20 ms of quenlo.crc32 per sample; crcmod is 100 times slower
        # on large buffers, so those rounds are fewer.
        calls = max(1, min(200_000, (20 << 20) // size))
        samples = paired(functions, calls, ROUNDS if size < (1 << 20) else 5)
        rows[label] = (size, samples)
    names = list(next(iter(rows.values()))[1])
    print("| function | " + " | ".join(rows) + " |")
    print("|:---|" + "---:|" * len(rows))
    for name in names:
        cells = []
        for size, samples in rows.values():
            seconds = statistics.median(samples[name])
            cells.append(f"{seconds * 1e9:.0f} ns" if size < 1024
                         else f"{size / seconds / 1e9:.2f} GB/s")
        print(f"| `{name}` | " + " | ".join(cells) + " |")
    small = rows["64 B"][1]
    median, low, high = ratio(small, "quenlo.crc32", "zlib.crc32")
    print(f"\n64 B: quenlo.crc32 / zlib.crc32 time per call {median:.2f} "
          f"(quartiles {low:.2f} to {high:.2f}; target: at most 1.0)")


def against_library(build, data):
    lib = ctypes.CDLL(os.path.join(build, "lib", "libquenlo.so.1"))
    lib.quenlo_crc32.restype = ctypes.c_uint32
    lib.quenlo_crc32.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t]
    assert lib.quenlo_crc32(0, data, len(data)) == quenlo.crc32(data)
    samples = paired({"quenlo.crc32": lambda: quenlo.crc32(data),
                      "library": lambda: lib.quenlo_crc32(0, data, len(data))}, 1, 40)
    print("| 64 MiB, median of 40 paired rounds | GB/s |")
    print("|:---|---:|")
    for name, label in (("quenlo.crc32", "`quenlo.crc32`"),
                        ("library", "`quenlo_crc32` (libquenlo.so.1, ctypes)")):
        print(f"| {label} | {len(data) / statistics.median(samples[name]) / 1e9:.2f} |")
    median, low, high = ratio(samples, "library", "quenlo.crc32")
    print(f"\nquenlo.crc32's speed / the library's: {median:.2f} (quartiles {low:.2f} to "
          f"{high:.2f}; target: at least 0.9)")


def make_files(folder, build):
    files = [os.path.join(folder, f"{i:03}") for i in range(600)]
    if not all(os.path.getsize(f) == (1 << 20) + 4 for f in files if os.path.exists(f)) or \
            not os.path.exists(files[-1]):
        os.makedirs(folder, exist_ok=True)
        for path in files:
            with open(path, "wb") as f:
                f.write(os.urandom(1 << 20))
            quenlo.seal(path)
    for path in files:  # into the page cache
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass
    return files


def against_check(build, files):
    check = os.path.join(build, "quenlo-check")

    def program():
        run = subprocess.run([check, "-q", *files])
        assert run.returncode == 0

    def check_many():
        assert all(verdict.ok for _, verdict in quenlo.check_many(files))

    samples = paired({"check_many": check_many, "quenlo-check": program}, 1, 30)
    print("| 600 files of 1 MiB, median of 30 paired rounds | ms |")
    print("|:---|---:|")
    print(f"| `quenlo.check_many` (in the Python process) | "
          f"{statistics.median(samples['check_many']) * 1e3:.1f} |")
    print(f"| `quenlo-check -q` (started with subprocess.run) | "
          f"{statistics.median(samples['quenlo-check']) * 1e3:.1f} |")
    median, low, high = ratio(samples, "check_many", "quenlo-check")
    print(f"\ncheck_many / quenlo-check time: {median:.2f} (quartiles {low:.2f} to {high:.2f}; "
          f"target: at most 1.1)")

    hyperfine = shutil.which("hyperfine")
    if not hyperfine:
        print("\n(hyperfine is not installed: no whole-process run)")
        return
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "files")
        with open(listing, "w", encoding="utf-8") as f:
            f.write("\n".join(files))
        script = os.path.join(scratch, "check_many.py")
        with open(script, "w", encoding="utf-8") as f:
            f.write("import sys, quenlo\n"
                    "files = open(sys.argv[1]).read().split()\n"
                    "assert all(v.ok for _, v in quenlo.check_many(files))\n")
        export = os.path.join(scratch, "hyperfine.json")
        run = subprocess.run([hyperfine, "--warmup", "3", "--runs", "20", "-N", "--style", "none",
                              "--export-json", export,
                              "-n", "python3 + check_many", f"{sys.executable} {script} {listing}",
                              "-n", "python3 + import quenlo",
                              f"{sys.executable} -c 'import quenlo'",
                              "-n", "quenlo-check -q", f"{check} -q {' '.join(files)}"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.exit("hyperfine failed: " + run.stderr[-2000:])
        with open(export, encoding="utf-8") as f:
            results = json.load(f)["results"]
    print("\n| whole process (hyperfine -N, 20 runs) | mean [ms] |")
    print("|:---|---:|")
    for result in results:
        print(f"| `{result['command']}` | {result['mean'] * 1e3:.1f} ± "
              f"{result['stddev'] * 1e3:.1f} |")


def main():
    if len(sys.argv) not in (2, 3):
        usage()
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) == 3 else "/tmp"
    print(machine())
    random = os.urandom(64 << 20)
    print("\n## crc32 and other CRCs (median of paired rounds)\n")
    speed_table({"64 B": random[:64], "64 KiB": random[:64 << 10], "64 MiB": random})
    print("\n## crc32 and the C library\n")
    against_library(build, random)
    print("\n## check_many and quenlo-check\n")
    against_check(build, make_files(os.path.join(work, "quenlo_python_bench"), build))


if __name__ == "__main__":
    main()
