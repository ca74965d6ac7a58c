# SPDX-License-Identifier: MIT
from typing import Iterable, List, Optional, Tuple, TypeVar

import distributed
from _typeshed import StrOrBytesPath

from . import Verdict

# Each path comes back as the caller gave it.
_Path = TypeVar("_Path", bound=StrOrBytesPath)

def check(
    paths: Iterable[_Path], client: Optional[distributed.Client] = None, *,
    batch_size: Optional[int] = None
) -> List[Tuple[_Path, Verdict]]: ...
def crc32_file(
    path: StrOrBytesPath, block_size: int = ..., client: Optional[distributed.Client] = None
) -> int: ...
