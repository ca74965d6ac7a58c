# SPDX-License-Identifier: MIT
# The checksum functions: values against the definition, chaining, combining,
# every kind of buffer, the hashlib-style object, and other threads running
# while a large buffer is summed.
import array
import hashlib
import io
import mmap
import os
import pickle
import random
import sys
import threading
import time

import numpy
import pytest

import quenlo
from conftest import reference_crc

RANDOM = random.Random(31)
# Past the widest kernel's 256-byte blocks and its tails, at odd lengths.
DATA = RANDOM.randbytes(2100)


def test_known_values():
    assert quenlo.CHECK == 0xFC891918
    assert quenlo.RESIDUE == 0x38FB2284
    assert quenlo.crc32(b"123456789") == quenlo.CHECK
    assert quenlo.crc32(b"") == 0
    assert quenlo.crc32(b"", 0x12345678) == 0x12345678
    # Data followed by its own CRC, most significant byte first.
    sealed = DATA + quenlo.crc32(DATA).to_bytes(4, "big")
    assert quenlo.crc32(sealed) == quenlo.RESIDUE


@pytest.mark.parametrize("length", [0, 1, 3, 4, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000, 2100])
def test_matches_the_definition(length):
    assert quenlo.crc32(DATA[:length]) == reference_crc(DATA[:length])


def test_every_chaining_split():
    whole = quenlo.crc32(DATA)
    for split in range(len(DATA) + 1):
        assert quenlo.crc32(DATA[split:], quenlo.crc32(DATA[:split])) == whole, split
    # Three pieces, the middle one crossing block boundaries.
    for first in range(0, 300, 7):
        for second in range(first, len(DATA), 97):
            crc = quenlo.crc32(DATA[:first])
            crc = quenlo.crc32(DATA[first:second], crc)
            assert quenlo.crc32(DATA[second:], crc) == whole, (first, second)


def test_combine():
    whole = quenlo.crc32(DATA)
    for split in range(0, len(DATA) + 1, 13):
        front, back = DATA[:split], DATA[split:]
        assert quenlo.crc32_combine(quenlo.crc32(front), quenlo.crc32(back), len(back)) == whole
    assert quenlo.crc32_combine(0x12345678, 0, 0) == 0x12345678
    assert quenlo.crc32_combine(crc1=1, crc2=2, len2=3) == quenlo.crc32_combine(1, 2, 3)


@pytest.mark.parametrize("bad", [-1, 1 << 32])
def test_out_of_range_values_are_refused(bad):
    with pytest.raises(ValueError):
        quenlo.crc32(b"x", bad)
    with pytest.raises(ValueError):
        quenlo.crc32_combine(bad, 0, 1)
    with pytest.raises(ValueError):
        quenlo.crc32_combine(0, 0, -1)


def test_arguments():
    assert quenlo.crc32(data=b"6789", crc=quenlo.crc32(b"12345")) == quenlo.CHECK
    # Anything with __index__ chains, as NumPy's integers do.
    assert quenlo.crc32(b"6789", numpy.uint32(quenlo.crc32(b"12345"))) == quenlo.CHECK
    with pytest.raises(TypeError):
        quenlo.crc32(b"x", 1.0)
    with pytest.raises(TypeError):
        quenlo.crc32("text is not bytes")
    with pytest.raises(TypeError):
        quenlo.crc32()
    with pytest.raises(TypeError):
        quenlo.crc32(b"x", 0, 0)
    with pytest.raises(TypeError):
        quenlo.crc32(b"x", data=b"x")
    with pytest.raises(TypeError):
        quenlo.crc32(b"x", value=0)


def buffers():
    payload = DATA[:1024]
    mapped = mmap.mmap(-1, len(payload))
    mapped.write(payload)
    return [
        ("bytes", payload),
        ("bytearray", bytearray(payload)),
        ("memoryview", memoryview(payload)),
        ("memoryview slice", memoryview(b"xx" + payload)[2:]),
        ("mmap", mapped),
        ("array", array.array("I", payload)),
        ("numpy uint8", numpy.frombuffer(payload, dtype=numpy.uint8)),
        ("numpy 2-d float64", numpy.frombuffer(payload, dtype=numpy.float64).reshape(16, 8)),
    ]


@pytest.mark.parametrize("name,buffer", buffers(), ids=[name for name, _ in buffers()])
def test_each_buffer_type(name, buffer):
    assert quenlo.crc32(buffer) == reference_crc(DATA[:1024])


def test_large_buffers_of_each_kind():
    # Past the size above which the GIL is let go.
    payload = RANDOM.randbytes(300_000)
    expected = quenlo.crc32(payload)
    assert quenlo.crc32(bytearray(payload)) == expected
    assert quenlo.crc32(numpy.frombuffer(payload, dtype=numpy.uint8)) == expected
    assert quenlo.crc32(memoryview(payload)) == expected


@pytest.mark.parametrize("strided", [
    memoryview(DATA)[::2],
    numpy.arange(64, dtype=numpy.uint8)[::2],
    numpy.arange(64, dtype=numpy.uint8).reshape(8, 8).T,
    numpy.asfortranarray(numpy.arange(64, dtype=numpy.uint8).reshape(8, 8)),
], ids=["memoryview step", "numpy step", "numpy transposed", "numpy Fortran order"])
def test_non_contiguous_buffers_are_refused(strided):
    with pytest.raises(BufferError, match="C-contiguous"):
        quenlo.crc32(strided)


def test_arrays_of_python_objects_are_refused():
    # Their buffer holds the objects' addresses, which differ at every run.
    with pytest.raises(TypeError, match="object"):
        quenlo.crc32(numpy.array(["firmware", 1], dtype=object))
    with pytest.raises(TypeError, match="object"):
        quenlo.crc32(memoryview(numpy.array([None] * 20000, dtype=object)))
    with pytest.raises(TypeError, match="object"):
        quenlo.crc32(numpy.zeros(3, dtype=[("size", "u4"), ("name", "O")]))
    # A field whose name holds an O is no object.
    fields = numpy.zeros(3, dtype=[("Offset", "u4"), ("Owner", "u1")])
    assert quenlo.crc32(fields) == quenlo.crc32(fields.tobytes())
    # Dates are numbers, the same at every run, though NumPy gives them no
    # buffer format.
    dates = numpy.array(["2020-01-01", "2024-02-29"], dtype="datetime64[D]")
    assert quenlo.crc32(dates) == quenlo.crc32(dates.view(numpy.int64).tobytes())


def test_crc32_object_agrees_with_crc32():
    crc = quenlo.Crc32()
    assert crc.value == 0 and crc.digest() == b"\0\0\0\0"
    for start in range(0, len(DATA), 333):
        crc.update(DATA[start:start + 333])
    assert crc.value == quenlo.crc32(DATA)
    assert crc.digest() == quenlo.crc32(DATA).to_bytes(4, "big")
    assert crc.hexdigest() == f"{quenlo.crc32(DATA):08x}"
    assert quenlo.Crc32(b"123456789").digest() == bytes.fromhex("FC891918")
    assert quenlo.Crc32(data=b"123456789").hexdigest() == "fc891918"
    assert (crc.name, crc.digest_size, crc.block_size) == ("crc32_bzip2", 4, 1)


def test_crc32_copy_is_independent():
    first = quenlo.Crc32(b"12345")
    second = first.copy()
    second.update(b"6789")
    assert first.value == quenlo.crc32(b"12345")
    assert second.value == quenlo.CHECK


def test_crc32_object_updated_from_several_threads():
    # As hashlib's objects: each update counts, whichever thread gives it.
    # The pieces are large enough that crc32 lets the GIL go.
    piece = bytes(1 << 20)
    states = [0]
    for _ in range(64):
        states.append(quenlo.crc32(piece, states[-1]))
    whole = states[-1]
    for _ in range(4):
        crc = quenlo.Crc32()

        def feed():
            for _ in range(16):
                crc.update(piece)

        threads = [threading.Thread(target=feed) for _ in range(4)]
        for thread in threads:
            thread.start()
        copies = [crc.copy() for _ in range(20)]
        for thread in threads:
            thread.join()
        assert crc.value == whole
        assert all(copy.value in states for copy in copies)
    again = pickle.loads(pickle.dumps(crc))
    again.update(b"x")
    assert again.value == quenlo.crc32(b"x", whole) and crc.value == whole


def test_crc32_with_hashlib_file_digest():
    data = RANDOM.randbytes(1 << 20)
    digest = hashlib.file_digest(io.BytesIO(data), quenlo.Crc32)
    assert digest.value == quenlo.crc32(data)
    # The digest of the bytes before a trailer is the trailer.
    assert digest.digest() == (data + digest.digest())[-4:]


def test_other_threads_run_while_a_large_buffer_is_summed(shared_dir):
    # A fresh 1 GiB sparse file, mapped: its pages fault in as crc32 reads
    # them, which takes long enough (seconds) to tell a GIL let go from one
    # held, without holding a GiB of memory.
    path = os.path.join(shared_dir, "sparse")
    with open(path, "wb") as f:
        f.truncate(1 << 30)
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        time.sleep(0.05)
        start = time.monotonic()
        crc = quenlo.crc32(mapped)
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
        mapped.close()
    # Held, the GIL would let the ticker run only before the call started
    # and after it ended, each for at most a switch interval.
    margin = 4 * sys.getswitchinterval()
    assert end - start > 4 * margin, "crc32 was too quick to tell"
    during = [t for t in ticks if start + margin < t < end - margin]
    assert len(during) >= 3, f"{len(during)} ticks in {end - start:.3f} s of crc32"
    assert crc == quenlo.crc32_file(path)
