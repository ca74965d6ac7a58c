# SPDX-License-Identifier: MIT
"""quenlo's check spread over a Dask cluster (pip install "quenlo[dask]").

    from distributed import Client
    import quenlo.dask

    client = Client("tcp://scheduler:8786")
    for path, verdict in quenlo.dask.check(paths):
        if not verdict:
            print(f"{path}: {verdict.text}")

Paths name files as the workers see them: give absolute paths on a file
system every worker mounts at the same place. Every worker needs quenlo
installed, the same version as here. When a worker dies, Dask runs its
tasks again on the others: a check only reads, so each verdict comes back
exactly once.

Functions: check (many files, in batches) and crc32_file (one file, its
ranges on many workers).
"""

import math
import operator
import os
import stat

try:
    import distributed
except ImportError as error:
    raise ImportError(
        'quenlo.dask needs Dask\'s "distributed": pip install "quenlo[dask]"',
        name=error.name) from error

import quenlo

__all__ = ["check", "crc32_file"]

# Enough batches that every worker thread takes several, so the load evens
# out when files differ in size; small enough that a worker lost mid-batch
# costs little to redo.
_BATCHES_PER_THREAD = 4
_MAX_BATCH = 1000

# crc32_file's default range: long enough that a task's few milliseconds of
# scheduling are lost in its read, short enough to spread a file of a few
# GiB over a cluster.
_BLOCK_SIZE = 64 * 1024 * 1024
# A task costs the scheduler milliseconds whatever its range: block_size 1
# on a file of a few MiB would keep it busy for hours.
_MAX_RANGES = 1000


def _absolute(path):
    # A worker's working folder is not the caller's: a relative path is made
    # to mean the file the caller sees. Joined, not normalised, so that
    # "link/.." still goes where the OS takes it.
    name = os.fspath(path)
    if os.path.isabs(name):
        return name
    return os.path.join(os.getcwdb() if isinstance(name, bytes) else os.getcwd(), name)


def _client(client):
    return client if client is not None else distributed.get_client()


def _threads_per_task():
    # Each of a worker's threads may be running a batch: the CPUs are shared
    # among them rather than each batch taking all of them.
    try:
        worker_threads = distributed.get_worker().state.nthreads
    except ValueError:  # not on a worker: as many threads as check_many likes
        return None
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return max(1, (cpus or 1) // max(1, worker_threads))


def _check_batch(paths):
    return [verdict for _, verdict in quenlo.check_many(paths, _threads_per_task())]


def _batch_size(count, client):
    threads = sum(client.nthreads().values())
    return max(1, min(_MAX_BATCH, math.ceil(count / (_BATCHES_PER_THREAD * max(1, threads)))))


def _gather(client, futures):
    try:
        return list(client.gather(futures))
    except BaseException:
        # Ctrl-C or one batch's error: the rest is not wanted any more.
        client.cancel(futures)
        raise


def check(paths, client=None, *, batch_size=None):
    """Check sealed files on a Dask cluster's workers, as quenlo-check does;
    return a list of (path, Verdict), one for each path, in the order given.

    paths is read whole first; each path is a str, bytes or os.PathLike and
    comes back as given, but is opened on a worker: give paths that every
    worker sees (a relative one is taken from this process's working
    folder, not the worker's). The files go to the workers in batches of batch_size,
    each batch checked there by quenlo.check_many; by default about four
    batches for each worker thread of the cluster, and at most 1000 files in
    one. client is a distributed.Client, None the current one.

    A file that cannot be opened or read does not stop the run: its Verdict
    has ok False, text "FAILED open or read" and error, the worker's OSError.
    A batch whose worker dies is checked again by another (Dask retries the
    task), so no verdict is lost or doubled; after several deaths of the
    same batch Dask gives up with distributed.KilledWorker. Ctrl-C cancels
    the batches not yet done.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        # Iterated, it would be checked as files named by its characters.
        raise TypeError(f"check takes an iterable of paths, not one path: {paths!r}")
    if batch_size is not None and batch_size < 1:
        raise ValueError(f"batch_size must be at least 1, not {batch_size}")
    given = list(paths)
    # Sent as plain str or bytes: any os.PathLike gives one, and they pickle.
    names = [_absolute(path) for path in given]
    if not names:
        return []
    client = _client(client)
    if batch_size is None:
        batch_size = _batch_size(len(names), client)
    batches = [names[start:start + batch_size] for start in range(0, len(names), batch_size)]
    # pure=False: the same paths checked again are read again, never given
    # the result of an earlier call's tasks that Dask still holds.
    futures = client.map(_check_batch, batches, pure=False)
    results = _gather(client, futures)
    verdicts = [verdict for batch in results for verdict in batch]
    return list(zip(given, verdicts, strict=True))


def _size_or_crc(path, block_size):
    # A file no longer than one range, or one that is not a regular file
    # (read to its end, as quenlo.crc32_file reads it), is done at once.
    info = os.stat(path)
    if not stat.S_ISREG(info.st_mode) or info.st_size <= block_size:
        return info.st_size, quenlo.crc32_file(path)
    return info.st_size, None


def crc32_file(path, block_size=_BLOCK_SIZE, client=None):
    """The CRC-32/BZIP2 of a file, its ranges of block_size bytes read on a
    Dask cluster's workers and joined with crc32_combine, as quenlo-check
    splits a large file among its threads. The same value as
    quenlo.crc32_file(path).

    path is a str, bytes or os.PathLike that every worker sees (a relative
    one is taken from this process's working folder). The file's
    size is taken on a worker first; a file no longer than block_size, or
    not a regular file, is read whole by that one task. At most 1000
    ranges are made: a smaller block_size is raised to size / 1000. A file that grows
    meanwhile gets the CRC of the bytes it had; one that shrinks below a
    range raises EOFError. A file that cannot be read raises its OSError
    (FileNotFoundError, ...). A range whose worker dies is read again by
    another. client is a distributed.Client, None the current one.
    """
    block_size = operator.index(block_size)
    if block_size < 1:
        raise ValueError(f"block_size must be at least 1, not {block_size}")
    name = _absolute(path)
    client = _client(client)
    size, crc = client.submit(_size_or_crc, name, block_size, pure=False).result()
    if crc is not None:
        return crc
    block_size = max(block_size, -(-size // _MAX_RANGES))
    starts = range(0, size, block_size)
    lengths = [min(block_size, size - start) for start in starts]
    futures = client.map(quenlo.crc32_file, [name] * len(lengths), starts, lengths, pure=False)
    crcs = _gather(client, futures)
    crc = 0
    for part, length in zip(crcs, lengths):
        crc = quenlo.crc32_combine(crc, part, length)
    return crc
