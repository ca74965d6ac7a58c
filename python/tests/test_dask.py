# SPDX-License-Identifier: MIT
# quenlo.dask on a LocalCluster of two worker processes, against the
# quenlo-check program of the build named by QUENLO_BUILD: a tree of files,
# one file read in ranges, and a worker killed while it reads.
import os
import random
import signal
import subprocess
import threading
import time

import pytest

distributed = pytest.importorskip(
    "distributed", reason="quenlo.dask needs Dask's distributed (Debian's python3-distributed)")
psutil = pytest.importorskip("psutil", reason="distributed's dependency psutil is missing")

import quenlo  # noqa: E402
import quenlo.dask  # noqa: E402

# Debian's distributed 2022.12 on its tornado 6.2.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


class Cluster:
    def __init__(self):
        self.cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")
        self.client = distributed.Client(self.cluster)
        self.pids = set()
        self.worker_pids()

    def worker_pids(self):
        """The worker processes' pids by address, remembered for the end."""
        pids = self.client.run(os.getpid)
        self.pids.update(pids.values())
        return pids


def alive(pid):
    try:
        return psutil.Process(pid).status() != psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return False


@pytest.fixture(scope="module")
def cluster():
    """One cluster for the module: starting one takes seconds. At the end no
    worker process may be left, not even one restarted after a kill."""
    started = Cluster()
    yield started
    started.worker_pids()
    started.client.close()
    started.cluster.close()
    deadline = time.monotonic() + 30
    left = started.pids | {child.pid for child in psutil.Process().children(recursive=True)
                           if "spawn_main" in " ".join(child.cmdline())}
    while time.monotonic() < deadline:
        left = {pid for pid in left if alive(pid)}
        if not left:
            return
        time.sleep(0.1)
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    pytest.fail(f"worker processes outlived the cluster: {sorted(left)}")


def quenlo_check(check, paths):
    """quenlo-check's lines for paths."""
    run = subprocess.run([check, "--no-progress", "--", *paths], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode in (0, 1, 2), run.stderr
    return run.stdout.splitlines()


def lines(results):
    return [f"{os.fsdecode(os.fspath(path))}: {verdict.text}" for path, verdict in results]


def make_tree(root, count):
    """count files in nested folders, of every verdict, with a missing file
    and a folder among them; the paths as str, bytes and pathlib.Path."""
    rng = random.Random(31)
    paths = []
    for i in range(count):
        folder = root / f"d{i % 7}" / f"e{i % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"f{i}.bin"
        kind = i % 6
        path.write_bytes(b"" if kind == 5 else rng.randbytes(3 if kind == 3 else rng.randrange(5000)))
        if kind <= 2:
            quenlo.seal(path)
        if kind == 1:
            quenlo.seal(path)
        if kind == 2:
            with open(path, "r+b") as f:
                at = rng.randrange(os.path.getsize(path))
                f.seek(at)
                byte = f.read(1)[0]
                f.seek(at)
                f.write(bytes([byte ^ 0x10]))
        paths.append((str(path), os.fsencode(path), path)[i % 3])
    paths.insert(count // 3, str(root / "missing.bin"))
    paths.insert(2 * count // 3, root / "d1")
    return paths


@pytest.mark.parametrize("batch_size", [None, 7])
def test_check_tree_as_quenlo_check_does(batch_size, cluster, programs, tmp_path):
    paths = make_tree(tmp_path, 300)
    expected = quenlo_check(programs[1], [os.fsdecode(os.fspath(path)) for path in paths])
    # None: the cluster's current client, which the fixture made.
    client = cluster.client if batch_size else None
    with distributed.get_task_stream(cluster.client) as stream:
        results = quenlo.dask.check(paths, client, batch_size=batch_size)
    assert [path for path, _ in results] == paths
    assert all(got is given for (got, _), given in zip(results, paths))
    assert lines(results) == expected
    errors = {os.fspath(path): verdict.error for path, verdict in results if verdict.error}
    missing, folder = str(tmp_path / "missing.bin"), tmp_path / "d1"
    assert (type(errors[missing]), errors[missing].filename) == (FileNotFoundError, missing)
    assert (type(errors[str(folder)]), errors[str(folder)].filename) == (IsADirectoryError,
                                                                         str(folder))
    assert len(errors) == 2
    batches = [task for task in stream.data if "_check_batch" in task["key"]]
    assert {task["worker"] for task in batches} == set(cluster.worker_pids())
    if batch_size:
        assert len(batches) == -(-len(paths) // batch_size)
    else:
        assert 2 < len(batches) <= 20


@pytest.mark.parametrize("block_size", [4099, 65536, 3 * 65536, 3 * 65536 + 8, 1 << 30])
def test_crc32_file_in_ranges_as_quenlo_check_does(block_size, cluster, programs, tmp_path):
    body = tmp_path / "body.bin"
    body.write_bytes(random.Random(block_size).randbytes(3 * 65536 + 7))
    sealed = tmp_path / "sealed.bin"
    sealed.write_bytes(body.read_bytes())
    subprocess.run([programs[0], sealed], check=True, timeout=60)
    damaged = tmp_path / "damaged.bin"
    content = bytearray(sealed.read_bytes())
    content[70000] ^= 1
    damaged.write_bytes(content)
    with distributed.get_task_stream(cluster.client) as stream:
        crcs = {path.name: quenlo.dask.crc32_file(path, block_size, cluster.client)
                for path in (body, sealed, damaged)}
    # Split as asked: a file no longer than one range is read by one task.
    ranges = [task for task in stream.data if task["key"].startswith("crc32_file")]
    sizes = [path.stat().st_size for path in (body, sealed, damaged)]
    assert len(ranges) == sum(-(-size // block_size) for size in sizes if size > block_size)
    # The trailer quenlo appended, and quenlo-check's word on the whole file.
    assert crcs["body.bin"].to_bytes(4, "big") == sealed.read_bytes()[-4:]
    assert crcs["sealed.bin"] == quenlo.RESIDUE
    stored = int.from_bytes(content[-4:], "big")
    again = quenlo.dask.crc32_file(damaged, block_size)  # the current client
    assert again == crcs["damaged.bin"] != quenlo.RESIDUE
    check = quenlo_check(programs[1], [str(sealed), str(damaged)])
    assert check[0] == f"{sealed}: OK"
    assert check[1].startswith(f"{damaged}: FAILED (stored 0x{stored:08X}, computed 0x")
    before = int(check[1].rsplit("0x", 1)[1].rstrip(")"), 16)
    assert quenlo.crc32_combine(before, quenlo.crc32(content[-4:]), 4) == crcs["damaged.bin"]


def test_crc32_file_edges_and_errors(cluster, tmp_path):
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert quenlo.dask.crc32_file(empty, 1) == 0
    nine = tmp_path / "nine"
    nine.write_bytes(b"123456789")
    assert quenlo.dask.crc32_file(os.fsencode(nine), 1) == quenlo.CHECK
    missing = str(tmp_path / "missing")
    with pytest.raises(FileNotFoundError) as raised:
        quenlo.dask.crc32_file(missing)
    assert raised.value.filename == missing
    with pytest.raises(IsADirectoryError):
        quenlo.dask.crc32_file(tmp_path)
    with pytest.raises(ValueError, match="block_size"):
        quenlo.dask.crc32_file(nine, 0)
    with pytest.raises(ValueError, match="batch_size"):
        quenlo.dask.check([nine], batch_size=0)
    with pytest.raises(TypeError, match="not one path"):
        quenlo.dask.check(str(nine))
    assert quenlo.dask.check([]) == []


def reader(fifo, running, not_pid=None):
    """The pid of this process's child that holds fifo open, once one does;
    None if running() turns false first."""
    deadline = time.monotonic() + 120
    while running() and time.monotonic() < deadline:
        found = []
        for child in psutil.Process().children(recursive=True):
            try:
                if child.pid != not_pid and any(
                        os.path.realpath(f"/proc/{child.pid}/fd/{fd}") == fifo
                        for fd in os.listdir(f"/proc/{child.pid}/fd")):
                    found.append(child.pid)
            except (FileNotFoundError, ProcessLookupError):
                pass
        if found:
            assert len(found) == 1, found
            return found[0]
        time.sleep(0.02)
    return None


def test_worker_killed_mid_check(cluster, programs, tmp_path):
    """A batch held up on a FIFO whose writer sends nothing yet: its worker
    is killed there, and Dask runs the batch again on a live worker, with
    any batch whose result died with the killed worker."""
    paths = [os.fsdecode(os.fspath(path)) for path in make_tree(tmp_path, 24)]
    fifo = str(tmp_path / "slow.fifo")
    os.mkfifo(fifo)
    paths.insert(13, fifo)
    sealed = b"read from a pipe"
    sealed += quenlo.crc32(sealed).to_bytes(4, "big")
    outcome = {}

    def run():
        try:
            outcome["results"] = quenlo.dask.check(paths, cluster.client, batch_size=3)
        except BaseException as error:  # for the test's thread to show
            outcome["error"] = error

    thread = threading.Thread(target=run)
    # Held open for writing, so that a reader waits for bytes instead of
    # finding the end at once.
    writer = os.open(fifo, os.O_RDWR)
    try:
        thread.start()
        first = reader(fifo, thread.is_alive)
        assert first, outcome
        assert first in cluster.worker_pids().values()
        os.kill(first, signal.SIGKILL)
        second = reader(fifo, thread.is_alive, not_pid=first)
        assert second, outcome
        assert second in cluster.worker_pids().values()
        os.write(writer, sealed)
    finally:
        os.close(writer)
        thread.join(120)
    assert not thread.is_alive(), "quenlo.dask.check did not end"
    assert "error" not in outcome, outcome["error"]
    assert first not in cluster.worker_pids().values()

    writer = os.open(fifo, os.O_RDWR)
    try:
        check = subprocess.Popen([programs[1], "--no-progress", "--", *paths],
                                 stdout=subprocess.PIPE, text=True)
        assert reader(fifo, lambda: check.poll() is None) == check.pid
        os.write(writer, sealed)
    finally:
        os.close(writer)
    expected = check.communicate(timeout=300)[0].splitlines()
    assert f"{fifo}: OK" in expected
    assert sum("FAILED open or read" in line for line in expected) == 2
    assert [path for path, _ in outcome["results"]] == paths
    assert lines(outcome["results"]) == expected


def test_relative_paths_name_the_callers_files(cluster, monkeypatch, tmp_path):
    """A relative path means the file the caller sees, as quenlo-check run
    here would read it, wherever the workers' working folders are."""
    (tmp_path / "nine").write_bytes(b"123456789")
    (tmp_path / "sealed").write_bytes(b"123456789")
    quenlo.seal(tmp_path / "sealed")
    monkeypatch.chdir(tmp_path)
    before = cluster.client.run(os.getcwd)
    assert set(before.values()) != {str(tmp_path)}
    cluster.client.run(os.chdir, "/")
    try:
        results = quenlo.dask.check(["sealed", b"sealed", "missing"], cluster.client)
        crc = quenlo.dask.crc32_file("nine", 4, cluster.client)
    finally:
        for address, folder in before.items():
            cluster.client.run(os.chdir, folder, workers=[address])
    assert [(path, verdict.text) for path, verdict in results] == [
        ("sealed", "OK"), (b"sealed", "OK"), ("missing", "FAILED open or read")]
    assert crc == quenlo.CHECK


def test_crc32_file_tiny_block_size_bounded(cluster, tmp_path):
    """block_size 1 on a file of 5,000 bytes: not 5,000 tasks (each costs
    the scheduler milliseconds, a large file hours), and the same CRC."""
    path = tmp_path / "body"
    path.write_bytes(random.Random(5).randbytes(5000))
    with distributed.get_task_stream(cluster.client) as stream:
        crc = quenlo.dask.crc32_file(path, 1, cluster.client)
    assert crc == quenlo.crc32_file(path)
    ranges = [task for task in stream.data if task["key"].startswith("crc32_file")]
    assert 1 < len(ranges) <= 1000
    with pytest.raises(TypeError):
        quenlo.dask.crc32_file(path, 2.5, cluster.client)
