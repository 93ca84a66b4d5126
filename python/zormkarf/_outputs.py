"""The one check of what a run's ARF would replace, shared by run,
run_many and the batch: an output that is an input of any row, a file
every run reads (parameter files, logging templates), or another row's
output is refused before any row runs."""

import os
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

Key = Tuple[Any, ...]


class Planned(NamedTuple):
    """What the check needs of a row: its number (None for a call of one
    row), the ARF's final path and the files it reads (as given: a name may
    carry a [filter] after it)."""
    number: Optional[int]
    arf: str
    inputs: Sequence[str]


def file_key(path: str) -> Optional[Key]:
    """Two names of one file as the system resolves them have one key: the
    device and inode of the directory, then the name; None when the
    directory does not exist."""
    directory, name = os.path.split(path)
    try:
        info = os.stat(directory or ".")
    except OSError:
        return None
    return info.st_dev, info.st_ino, name


def file_identity(path: str) -> Optional[Key]:
    """The device and inode of an existing file, links followed; None when there is none."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    return info.st_dev, info.st_ino


def plain_name(value: str) -> str:
    """The file of an input name, without a [extension] or filter after it."""
    return value.split("[", 1)[0]


def _keys(path: str) -> List[Key]:
    return [key for key in (file_key(path), file_identity(path)) if key is not None]


def output_clashes(rows: Sequence[Planned], protected: Sequence[Tuple[str, str]],
                   shown: Callable[[str], str] = str) -> List[str]:
    """Every reason to refuse the rows, one message each, in row order:
    "row N: output PATH is WHAT; it would be replaced" for an output that is
    a protected file (path, what) or an input of a row, and "rows M and N
    both write PATH" for two rows of one output. shown turns a path into
    the text of a message."""
    reads: Dict[Key, str] = {}
    for path, what in protected:
        for key in _keys(path):
            reads.setdefault(key, what)
    for row in rows:
        for value in row.inputs:
            for key in _keys(plain_name(value)):
                reads.setdefault(key, "an input of the run" if row.number is None
                                 else f"an input of row {row.number}")
    problems = []
    writers: Dict[Key, Planned] = {}
    for row in rows:
        where = "" if row.number is None else f"row {row.number}: "
        key = file_key(row.arf)
        if key is not None and key in writers:
            first = writers[key]
            problems.append(f"rows {first.number} and {row.number} both write {shown(row.arf)}")
            continue
        if key is not None:
            writers[key] = row
        for probe in _keys(row.arf):
            if probe in reads:
                problems.append(f"{where}output {shown(row.arf)} is {reads[probe]}; "
                                "it would be replaced")
                break
    return problems
