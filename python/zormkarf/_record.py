"""The run record: the JSON lines a run of the task appends to the file
named by ZORMKARF_RECORD, read back into what a caller acts on. Each line
is one object, "kind" first and "run" second; several runs may share a file."""

import json
from typing import Any, Dict, List, NamedTuple, Optional

VARIABLE = "ZORMKARF_RECORD"
BINS_VARIABLE = "ZORMKARF_RECORD_BINS"


class Record(NamedTuple):
    """What one run's record says; empty fields where it has no such line."""
    parameters: Optional[Dict[str, Any]]     # {file, copy, values}
    calibration: Dict[str, str]              # code -> file
    warnings: List[str]                      # 'function : message'
    failure: Optional[Dict[str, Any]]        # {function, message, marker, reason}
    notes: List[Dict[str, Any]]              # {function, message}
    arf: Optional[Dict[str, Any]]            # {path, rows, energ_lo, energ_hi, peak, checksum}
    bins: Optional[Dict[str, Any]]           # per-bin columns
    status: Optional[int]                    # the end line's, None when the run did not end


def read_lines(path: str) -> List[Dict[str, Any]]:
    """Every whole line of the record file at path that is a JSON object
    with a kind ([] when there is no file). A line cut short by a crash is
    left out."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as stream:
            text = stream.read()
    except OSError:
        return []
    lines = []
    for line in text.split("\n"):
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        if isinstance(entry, dict) and isinstance(entry.get("kind"), str):
            lines.append(entry)
    return lines


def runs(lines: List[Dict[str, Any]]) -> List[Record]:
    """The records of the runs in lines, in the order of their first line."""
    grouped: Dict[Any, List[Dict[str, Any]]] = {}
    for entry in lines:
        grouped.setdefault(str(entry.get("run")), []).append(entry)
    return [_record(entries) for entries in grouped.values()]


def read(path: str) -> Optional[Record]:
    """The record of the last run in the file at path; None without one."""
    found = runs(read_lines(path))
    return found[-1] if found else None


def _text(entry: Dict[str, Any], name: str) -> str:
    value = entry.get(name)
    return value if isinstance(value, str) else ""


def _record(entries: List[Dict[str, Any]]) -> Record:
    parameters = failure = arf = bins = None
    status = None
    calibration: Dict[str, str] = {}
    warnings: List[str] = []
    notes: List[Dict[str, Any]] = []
    for entry in entries:
        kind = entry["kind"]
        if kind == "parameters":
            parameters = entry
        elif kind == "calibration":
            calibration[_text(entry, "code")] = _text(entry, "file")
        elif kind == "warning":
            warnings.append(f"{_text(entry, 'function')} : {_text(entry, 'message')}")
        elif kind == "failure" and failure is None:
            failure = entry
        elif kind == "note":
            notes.append(entry)
        elif kind == "arf":
            arf = entry
        elif kind == "bins":
            bins = entry
        elif kind == "end" and isinstance(entry.get("status"), int):
            status = entry["status"]
    return Record(parameters, calibration, warnings, failure, notes, arf, bins, status)


def report(record: Record) -> str:
    """Why the run failed: its failure report ('function : message', with
    the library's or system's reason in parentheses), else the first note
    of a silent failure, else the driver's note of the failed step; '' when
    the record tells of none."""
    if record.failure is not None:
        text = f"{_text(record.failure, 'function')} : {_text(record.failure, 'message')}"
        reason = record.failure.get("reason")
        if isinstance(reason, str) and reason:
            text += f" ({reason})"
        return " ".join(text.split())
    notes = sorted(record.notes, key=lambda note: note.get("function") == "ZORMKARF_proc")
    for note in notes:
        return " ".join(f"{_text(note, 'function')} : {_text(note, 'message')}".split())
    return ""
