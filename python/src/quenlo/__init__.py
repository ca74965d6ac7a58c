# SPDX-License-Identifier: MIT
"""CRC-32/BZIP2 at the speed of libquenlo, and files sealed and checked as
the quenlo and quenlo-check programs do.

A sealed file ends with the CRC-32/BZIP2 of the bytes before it, four bytes
most significant first. The checksum runs on libquenlo's own kernels, picked
for the CPU at the first call.

    >>> import quenlo
    >>> hex(quenlo.crc32(b"123456789"))
    '0xfc891918'

Functions: crc32, crc32_combine, crc32_file, seal, check, check_many; the
class Crc32 (hashlib-style) and Verdict (what check gives); the constants
CHECK and RESIDUE.
"""

from __future__ import annotations

import os

from . import _quenlo
from ._quenlo import CHECK, RESIDUE, __version__, crc32, crc32_combine, crc32_file, seal

__all__ = [
    "CHECK",
    "RESIDUE",
    "Crc32",
    "Verdict",
    "__version__",
    "check",
    "check_many",
    "crc32",
    "crc32_combine",
    "crc32_file",
    "seal",
]

# Neither typing nor dataclasses at run time: they would make the import
# several times slower, which a short script pays at every start.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Iterator
    from typing import Optional, Tuple

    from _typeshed import ReadableBuffer, StrOrBytesPath


class Verdict:
    """What quenlo-check says of one file.

    ok: True for an intact sealed file ("OK", or "OK (sealed twice)").
    text: exactly what quenlo-check prints after "NAME: " for the file:
        "OK", "OK (sealed twice)", "FAILED (too short)",
        "FAILED (stored 0x..., computed 0x...)", or, from check_many only,
        "FAILED open or read".
    error: for "FAILED open or read", the OSError that kept the file from
        being read (FileNotFoundError, PermissionError, ...); else None.

    A Verdict is true when ok is, and str() gives its text. It cannot be
    changed, compares equal to a Verdict of the same fields, and pickles.
    """

    __slots__ = ("ok", "text", "error")
    ok: bool
    text: str
    error: Optional[OSError]

    def __init__(self, ok: bool, text: str, error: Optional[OSError] = None) -> None:
        object.__setattr__(self, "ok", ok)
        object.__setattr__(self, "text", text)
        object.__setattr__(self, "error", error)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"a Verdict cannot be changed (its {name!r})")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"a Verdict cannot be changed (its {name!r})")

    def __reduce__(self) -> Tuple[type, Tuple[bool, str, Optional[OSError]]]:
        return Verdict, (self.ok, self.text, self.error)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Verdict):
            return NotImplemented
        return (self.ok, self.text, self.error) == (other.ok, other.text, other.error)

    def __hash__(self) -> int:
        return hash((self.ok, self.text, self.error))

    def __repr__(self) -> str:
        return f"Verdict(ok={self.ok!r}, text={self.text!r}, error={self.error!r})"

    def __bool__(self) -> bool:
        return self.ok

    def __str__(self) -> str:
        return self.text


def check(path: StrOrBytesPath) -> Verdict:
    """Check the sealed file at path as quenlo-check does; return its Verdict.

    path is a str, bytes or os.PathLike. The file is read in C without the
    GIL; a large one is split among threads, as quenlo-check splits it.
    verdict.text is what quenlo-check prints after "NAME: ":

        >>> quenlo.check("firmware.bin")
        Verdict(ok=True, text='OK', error=None)

    A file that cannot be opened or read raises the matching OSError
    (FileNotFoundError, IsADirectoryError, PermissionError, ...) with
    filename set, as does one that changed while it was read (an OSError
    with errno None). Ctrl-C (KeyboardInterrupt) stops a long check.
    """
    ok, text = _quenlo.check(path)
    return Verdict(ok, text, None)


def check_many(
    paths: Iterable[StrOrBytesPath], threads: Optional[int] = None
) -> Iterator[Tuple[StrOrBytesPath, Verdict]]:
    """Check many sealed files on threads, as quenlo-check does; return an
    iterator of (path, Verdict) for each, in the order of paths.

    paths is read whole first; each path is a str, bytes or os.PathLike and
    comes back as given. threads (1 to 1024) defaults to one per CPU this
    process may use; a large file is split among them. The threads start
    at the call and read in C without the GIL, ahead of the results taken.

    A file that cannot be opened or read does not stop the run: its Verdict
    has ok False, text "FAILED open or read" and error, the OSError
    (FileNotFoundError, PermissionError, ...). Ctrl-C (KeyboardInterrupt)
    stops the run promptly; so does leaving the loop, once the iterator is
    gone.

        for path, verdict in quenlo.check_many(paths):
            if not verdict:
                print(f"{path}: {verdict.text}")
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        # Iterated, it would be checked as files named by its characters.
        raise TypeError(f"check_many takes an iterable of paths, not one path: {paths!r}")
    # Started here, so that a wrong argument is told at once and the
    # threads read while the caller does other things.
    return _verdicts(_quenlo.check_many(paths, threads))


def _verdicts(run: Iterator[Tuple[StrOrBytesPath, bool, str, Optional[OSError]]]
              ) -> Iterator[Tuple[StrOrBytesPath, Verdict]]:
    for path, ok, text, error in run:
        yield path, Verdict(ok, text, error)


class Crc32(_quenlo.Crc32):
    """A CRC-32/BZIP2 in the style of hashlib's objects.

    digest() is the four bytes quenlo appends when it seals the data (most
    significant first), value the CRC as an int. It works with
    hashlib.file_digest:

        with open("firmware.bin", "rb") as f:
            crc = hashlib.file_digest(f, quenlo.Crc32)
        crc.hexdigest()

    As with hashlib's objects, several threads may update one object: each
    update counts, in the order the threads get to it.
    """

    __slots__ = ()

    name = "crc32_bzip2"
    digest_size = 4
    block_size = 1

    def __repr__(self) -> str:
        return f"<quenlo.Crc32 {self.value:#010x}>"
