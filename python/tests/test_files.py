# SPDX-License-Identifier: MIT
# seal, check, check_many and crc32_file against the quenlo and quenlo-check
# programs of the build named by QUENLO_BUILD: on one table of files, the
# same bytes and the same verdicts; the errors the OS can be made to give;
# and Ctrl-C during a long run.
import fcntl
import json
import pickle
import os
import pathlib
import resource
import signal
import subprocess
import sys
import threading
import time

import pytest

import quenlo
from conftest import as_nobody, make_unreadable, reference_crc, run_python

DATA = bytes(range(256)) * 40 + b"odd tail"


def sealed(data):
    return data + reference_crc(data).to_bytes(4, "big")


def damaged(data):
    copy = bytearray(sealed(data))
    copy[100] ^= 0x20
    return bytes(copy)


def write(content):
    def make(path):
        with open(path, "wb") as f:
            f.write(content)
    return make


# name: (how to make it, the OSError seal raises, the one check raises)
CASES = {
    "empty": (write(b""), None, None),
    "sealed": (write(sealed(DATA)), None, None),
    "sealed twice": (write(sealed(sealed(DATA))), None, None),
    "damaged": (write(damaged(DATA)), None, None),
    "too short": (write(b"abc"), None, None),
    "directory": (os.mkdir, IsADirectoryError, IsADirectoryError),
    "missing": (lambda path: None, FileNotFoundError, FileNotFoundError),
    "unreadable": (make_unreadable, PermissionError, PermissionError),
}


def contents(path):
    if os.path.isdir(path):
        return "a directory"
    if not os.path.lexists(path):
        return "missing"
    with open(path, "rb") as f:
        return f.read()


# Runs in a child (as nobody, where a case needs it): seals or checks each
# path given and prints what came of it as JSON.
CHILD = r"""
import json, os, sys, quenlo
def error(e):
    return {"type": type(e).__name__, "errno": e.errno, "strerror": e.strerror,
            "filename": os.fsdecode(e.filename)}
out = {}
for path in sys.argv[2:]:
    if sys.argv[1] == "seal":
        try:
            out[path] = {"crc": quenlo.seal(path)}
        except OSError as e:
            out[path] = error(e)
    else:
        try:
            v = quenlo.check(path)
            out[path] = {"check": [v.ok, v.text]}
        except OSError as e:
            out[path] = {"check": error(e)}
out["many"] = [[p, v.ok, v.text, v.error and error(v.error)]
               for p, v in quenlo.check_many(sys.argv[2:])] if sys.argv[1] == "check" else None
print(json.dumps(out))
"""


def child(action, paths, **kwargs):
    result = run_python(CHILD, action, *paths, **kwargs)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def report_message(stderr):
    """The message of quenlo's report: its second line, without the full
    stop the report ends it with."""
    lines = stderr.split("\n")
    assert lines[0].startswith("Exception EOSError in module quenlo at "), stderr
    return lines[1].removesuffix(".")


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_seal_as_quenlo_does(case, programs, shared_dir):
    make, seal_error, _ = CASES[case]
    by_program = os.path.join(shared_dir, "program", "file")
    by_python = os.path.join(shared_dir, "python", "file")
    for path in (by_program, by_python):
        os.mkdir(os.path.dirname(path))
        os.chmod(os.path.dirname(path), 0o755)
        make(path)
    before = contents(by_python)
    user = as_nobody() if case == "unreadable" else {}
    run = subprocess.run([programs[0], by_program], capture_output=True, text=True, **user)
    if case == "unreadable":
        outcome = child("seal", [by_python], **user)[by_python]
    else:
        try:
            outcome = {"crc": quenlo.seal(by_python)}
        except OSError as e:
            outcome = {"type": type(e).__name__, "errno": e.errno, "strerror": e.strerror,
                       "filename": e.filename}
    assert contents(by_python) == contents(by_program)
    if seal_error is None:
        assert run.returncode == 0, run.stderr
        assert outcome == {"crc": int.from_bytes(contents(by_python)[-4:], "big")}
        assert contents(by_python) == sealed(before)
    else:
        assert run.returncode == 1
        assert outcome["type"] == seal_error.__name__
        assert outcome["filename"] == by_python
        assert outcome["strerror"] == report_message(run.stderr).replace(by_program, by_python)
        assert contents(by_python) == before


def verdict_lines(programs, paths, **kwargs):
    """quenlo-check's verdict on each path, from its lines."""
    run = subprocess.run([programs[1], *paths], capture_output=True, text=True, **kwargs)
    lines = run.stdout.splitlines()
    assert len(lines) == len(paths), run.stdout + run.stderr
    verdicts = {}
    for path, line in zip(paths, lines):
        assert line.startswith(path + ": ")
        verdicts[path] = line[len(path) + 2:]
    return verdicts


def make_table(folder, cases):
    paths = []
    for case in cases:
        path = os.path.join(folder, case.replace(" ", "_"))
        CASES[case][0](path)
        paths.append(path)
    return paths


def test_check_as_quenlo_check_does(programs, shared_dir):
    cases = [case for case in CASES if case != "unreadable"]
    paths = make_table(shared_dir, cases)
    expected = verdict_lines(programs, paths)
    many = list(quenlo.check_many(paths))
    assert [path for path, _ in many] == paths
    for case, path, (_, verdict) in zip(cases, paths, many):
        assert verdict.text == expected[path], case
        assert verdict.ok == verdict.text.startswith("OK")
        assert bool(verdict) == verdict.ok and str(verdict) == verdict.text
        check_error = CASES[case][2]
        if check_error is None:
            assert verdict.error is None
            assert quenlo.check(path) == verdict
        else:
            assert verdict.text == "FAILED open or read"
            assert type(verdict.error) is check_error
            assert verdict.error.filename == path
            with pytest.raises(check_error) as raised:
                quenlo.check(path)
            assert raised.value.filename == path
    assert [v.text for _, v in many[:5]] == [
        "FAILED (too short)", "OK", "OK (sealed twice)",
        f"FAILED (stored 0x{reference_crc(DATA):08X}, computed 0x{reference_crc(damaged(DATA)[:-4]):08X})",
        "FAILED (too short)"]


def test_check_unreadable_as_nobody(programs, shared_dir):
    paths = make_table(shared_dir, ["sealed", "unreadable", "damaged"])
    user = as_nobody()
    expected = verdict_lines(programs, paths, **user)
    got = child("check", paths, **user)
    assert [text for _, _, text, _ in got["many"]] == [expected[path] for path in paths]
    unreadable = paths[1]
    assert expected[unreadable] == "FAILED open or read"
    path, ok, _, error = got["many"][1]
    assert (path, ok, error["type"], error["filename"]) == (unreadable, False, "PermissionError",
                                                            unreadable)
    assert got[unreadable]["check"]["type"] == "PermissionError"
    assert got[paths[0]]["check"] == [True, "OK"]


def test_sparse_file_past_4_gib(programs, shared_dir):
    path = os.path.join(shared_dir, "sparse")
    size = (1 << 32) + 5
    with open(path, "wb") as f:
        f.write(b"head")
        f.seek((1 << 32) - 2)
        f.write(b"across 4 GiB")
        f.truncate(size)
    assert subprocess.run([programs[0], path]).returncode == 0
    with open(path, "rb") as f:
        f.seek(size)
        trailer = f.read()
    assert len(trailer) == 4
    assert verdict_lines(programs, [path]) == {path: "OK"}
    # The same file, cut back to what it was, sealed again from Python (its
    # pages cached now: the first read of the holes is the slow one).
    os.truncate(path, size)
    assert quenlo.seal(path) == int.from_bytes(trailer, "big")
    assert os.path.getsize(path) == size + 4
    with open(path, "rb") as f:
        f.seek(size)
        assert f.read() == trailer
    assert quenlo.check(path).text == "OK"
    assert quenlo.crc32_file(path) == quenlo.RESIDUE
    # Ranges past 4 GiB joined as quenlo-check joins its threads' ranges.
    head = quenlo.crc32_file(path, 0, 2)
    rest = quenlo.crc32_file(path, 2, size - 2)
    assert size - 2 > 1 << 32
    assert quenlo.crc32_combine(head, rest, size - 2) == int.from_bytes(trailer, "big")


def test_paths_of_every_kind(shared_dir):
    name = os.path.join(shared_dir, "named")
    write(DATA)(name)
    crc = quenlo.seal(pathlib.Path(name))
    assert quenlo.check(os.fsencode(name)).text == "OK"
    assert quenlo.crc32_file(name, 0, len(DATA)) == crc
    odd = os.path.join(os.fsencode(shared_dir), b"not \xff utf-8")
    write(DATA)(odd)
    assert quenlo.seal(odd) == crc
    given = [name, os.fsencode(name), pathlib.Path(name), odd]
    many = list(quenlo.check_many(given))
    assert all(path is want for (path, _), want in zip(many, given))
    assert [verdict.text for _, verdict in many] == ["OK"] * 4
    missing = pathlib.Path(shared_dir, "missing")
    with pytest.raises(FileNotFoundError) as raised:
        quenlo.check(missing)
    assert raised.value.filename == str(missing)
    with pytest.raises(FileNotFoundError):
        quenlo.crc32_file(os.fsencode(missing))
    with pytest.raises(TypeError):
        quenlo.check(3)
    with pytest.raises(ValueError):
        quenlo.seal("nul\0inside")


def test_crc32_file_ranges(shared_dir):
    path = os.path.join(shared_dir, "ranges")
    data = DATA * 200  # past one read of 256 KiB
    write(data)(path)
    assert quenlo.crc32_file(path) == quenlo.crc32(data)
    for offset, length in [(0, 0), (0, 1), (5, 1000), (262140, 10), (1, len(data) - 1)]:
        assert quenlo.crc32_file(path, offset, length) == quenlo.crc32(data[offset:offset + length])
    assert quenlo.crc32_file(path, offset=len(data) - 3) == quenlo.crc32(data[-3:])
    assert quenlo.crc32_file(path, len(data)) == 0
    with pytest.raises(EOFError):
        quenlo.crc32_file(path, len(data) - 3, 4)
    with pytest.raises(EOFError):
        quenlo.crc32_file(path, len(data) + 1)
    with pytest.raises(ValueError):
        quenlo.crc32_file(path, -1)
    with pytest.raises(IsADirectoryError):
        quenlo.crc32_file(shared_dir)
    # A range that starts past the end: the error names where the file ends.
    with pytest.raises(EOFError, match=f"ends at byte {len(data)}, before the range's end"):
        quenlo.crc32_file(path, len(data) + 10, 5)
    with pytest.raises(EOFError, match=f"ends at byte {len(data)}, before the range's end"):
        quenlo.crc32_file(path, len(data) + 10, 0)


def test_crc32_file_of_a_file_larger_than_its_size():
    # Files of /proc say they hold 0 bytes, and hold more.
    path = "/proc/self/cmdline"
    data = open(path, "rb").read()
    assert os.path.getsize(path) == 0 and len(data) > 10
    assert quenlo.crc32_file(path) == quenlo.crc32(data)
    assert quenlo.crc32_file(path, 3) == quenlo.crc32(data[3:])
    assert quenlo.crc32_file(path, 3, 5) == quenlo.crc32(data[3:8])
    assert quenlo.crc32_file(path, len(data)) == 0
    with pytest.raises(EOFError, match=f"ends before the offset {len(data) + 1}$"):
        quenlo.crc32_file(path, len(data) + 1)


def test_check_many_threads_and_errors(shared_dir):
    paths = make_table(shared_dir, ["sealed", "damaged", "missing", "sealed twice"])
    one = [(p, v.text) for p, v in quenlo.check_many(paths, threads=1)]
    many = [(p, v.text) for p, v in quenlo.check_many(paths, threads=8)]
    assert one == many
    assert list(quenlo.check_many([])) == []
    assert list(quenlo.check_many(iter(paths[:1]))) == [(paths[0], quenlo.check(paths[0]))]
    for bad in (0, 1025, -1, 1 << 64):
        with pytest.raises(ValueError, match="threads must be from 1 to 1024"):
            quenlo.check_many(paths, threads=bad)
    # One path is not a list of them, whose characters would be checked.
    for one in (paths[0], os.fsencode(paths[0]), pathlib.Path(paths[0])):
        with pytest.raises(TypeError):
            quenlo.check_many(one)
    # Leaving the loop early ends the run; the files are not held open.
    for _ in quenlo.check_many(paths * 50):
        break


# A process forked while check_many's threads run: the child has none of
# them, so its copy of the run must not wait for them.
FORKED = r"""
import os, signal, sys, quenlo
run = quenlo.check_many([sys.argv[1]] * 200, threads=2)
next(run)
pid = os.fork()
if pid == 0:
    signal.alarm(20)
    try:
        next(run)
        print("child: a result", flush=True)
    except RuntimeError as error:
        print("child: RuntimeError", flush=True)
    sys.exit(0)  # Python's own exit, the run left to it
_, status = os.waitpid(pid, 0)
print("parent:", status, 1 + sum(verdict.ok for _, verdict in run), flush=True)
"""


def test_check_many_in_a_forked_child(shared_dir):
    path = os.path.join(shared_dir, "sealed")
    write(sealed(DATA))(path)
    result = run_python(FORKED, path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["child: RuntimeError", "parent: 0 200"], result.stderr


def test_read_error_writes_nothing(programs, build_dir, shared_dir):
    # A read that fails with EIO half way, which a healthy disk cannot be
    # made to give: the test shim of the build, preloaded into both.
    shim = os.path.join(build_dir, "tests", "libread_fail_shim.so")
    assert os.path.isfile(shim), shim
    env = dict(os.environ, LD_PRELOAD=shim, QUENLO_TEST_READ_FAIL_AT=str(1 << 20))
    data = os.urandom(2 << 20)
    by_program = os.path.join(shared_dir, "by-program")
    by_python = os.path.join(shared_dir, "by-python")
    write(data)(by_program)
    write(data)(by_python)
    run = subprocess.run([programs[0], by_program], capture_output=True, text=True, env=env)
    assert run.returncode == 1
    got = child("seal", [by_python], env=env)[by_python]
    assert contents(by_program) == contents(by_python) == data
    assert (got["type"], got["errno"]) == ("OSError", 5)
    assert got["strerror"] == report_message(run.stderr).replace(by_program, by_python)
    checked = child("check", [by_python], env=env)
    assert checked[by_python]["check"]["errno"] == 5
    assert checked["many"][0][1:3] == [False, "FAILED open or read"]
    assert verdict_lines(programs, [by_python], env=env) == {by_python: "FAILED open or read"}


def test_failed_trailer_write_is_cut_back(programs, shared_dir):
    # A file size limit 2 bytes past the file: half the trailer is written,
    # the rest fails with EFBIG.
    data = DATA
    by_program = os.path.join(shared_dir, "by-program")
    by_python = os.path.join(shared_dir, "by-python")
    write(data)(by_program)
    write(data)(by_python)

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(data) + 2, len(data) + 2))

    run = subprocess.run([programs[0], by_program], capture_output=True, text=True,
                         preexec_fn=limit)
    assert run.returncode == 1
    got = child("seal", [by_python], preexec_fn=limit)[by_python]
    assert contents(by_program) == contents(by_python) == data
    assert (got["type"], got["errno"]) == ("OSError", 27)  # EFBIG
    assert got["strerror"] == report_message(run.stderr).replace(by_program, by_python)


def test_locked_file_is_not_sealed(programs, shared_dir):
    path = os.path.join(shared_dir, "locked")
    write(DATA)(path)
    with open(path, "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        run = subprocess.run([programs[0], path], capture_output=True, text=True)
        with pytest.raises(BlockingIOError) as raised:
            quenlo.seal(path)
    assert run.returncode == 1
    assert raised.value.strerror == report_message(run.stderr)
    assert contents(path) == DATA


# Ctrl-C in a child: a run that would never end (a FIFO fed without end)
# or take seconds (the first read of a large sparse file) stops.
INTERRUPTED = r"""
import os, sys, time, quenlo
what, path = sys.argv[1], sys.argv[2]
print("ready", flush=True)
start = time.monotonic()
try:
    if what == "check_many":
        list(quenlo.check_many([path]))
    elif what == "crc32_file":
        quenlo.crc32_file(path)
    elif what == "check":
        quenlo.check(path)
    else:
        quenlo.seal(path)
except KeyboardInterrupt:
    print(f"interrupted after {time.monotonic() - start:.2f} s", flush=True)
else:
    print("finished", flush=True)
"""


def interrupt(what, path):
    run = subprocess.Popen([sys.executable, "-c", INTERRUPTED, what, path],
                           stdout=subprocess.PIPE, text=True)
    try:
        assert run.stdout.readline() == "ready\n"
        time.sleep(0.5)
        run.send_signal(signal.SIGINT)
        out, _ = run.communicate(timeout=10)
    finally:
        run.kill()
        run.wait()
    return out


@pytest.mark.parametrize("what", ["check_many", "crc32_file"])
def test_ctrl_c_stops_a_long_read(what, shared_dir):
    fifo = os.path.join(shared_dir, "endless")
    os.mkfifo(fifo)
    stop = threading.Event()

    def feed():
        with open(fifo, "wb") as f:
            try:
                while not stop.is_set():
                    f.write(bytes(1 << 16))
            except BrokenPipeError:
                pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    try:
        assert interrupt(what, fifo).startswith("interrupted after")
    finally:
        stop.set()
        # A feeder still waiting for a reader, or blocked on a full pipe,
        # is let go.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        deadline = time.monotonic() + 10
        while feeder.is_alive() and time.monotonic() < deadline:
            try:
                os.read(reader, 1 << 16)
            except BlockingIOError:
                pass
            feeder.join(timeout=0.05)
        os.close(reader)


@pytest.mark.parametrize("what", ["check_many", "check", "crc32_file"])
def test_ctrl_c_stops_a_read_that_waits_for_a_writer(what, shared_dir):
    # A FIFO whose writer holds it open and sends nothing: a read of it waits
    # in the OS for as long as the writer likes.
    fifo = os.path.join(shared_dir, "silent")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    writer = os.open(fifo, os.O_WRONLY)
    try:
        assert interrupt(what, fifo).startswith("interrupted after")
    finally:
        os.close(writer)
        os.close(reader)


def test_ctrl_c_leaves_a_file_being_sealed_as_it_was(shared_dir):
    path = os.path.join(shared_dir, "sparse")
    with open(path, "wb") as f:
        f.truncate(4 << 30)
    assert interrupt("seal", path).startswith("interrupted after")
    assert os.path.getsize(path) == 4 << 30


def test_verdict_is_a_value(shared_dir):
    missing = os.path.join(shared_dir, "missing")
    (_, verdict), = quenlo.check_many([missing])
    again = pickle.loads(pickle.dumps(verdict))
    assert (again.ok, again.text, type(again.error), again.error.filename) == (
        False, "FAILED open or read", FileNotFoundError, missing)
    ok = quenlo.Verdict(True, "OK")
    assert ok == pickle.loads(pickle.dumps(ok)) and hash(ok) == hash(quenlo.Verdict(True, "OK"))
    assert repr(ok) == "Verdict(ok=True, text='OK', error=None)"
    with pytest.raises(AttributeError):
        ok.ok = False
