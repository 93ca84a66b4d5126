"""The task's parameter file: its lines read into Parameter records, and the
values a caller may give each parameter."""

import math
import numbers
import os
from typing import Dict, List, NamedTuple, Optional

from ._result import ParameterError

# The words a yes/no parameter takes, in any letter case, and what they mean.
FLAG_WORDS = {"y": True, "yes": True, "true": True, "n": False, "no": False, "false": False}

# File parameters that name files inside the run's own logging directories,
# not files of the caller: their relative values are left as they are.
LOGGING_PARAMETERS = ("logpropfile", "logfile")
# Values of calibration and optional file parameters that are no file.
FILE_KEYWORDS = ("CALDB", "NONE")


class Parameter(NamedTuple):
    """One parameter line: its seven fields as the file holds them."""
    name: str
    type: str
    mode: str
    value: str
    minimum: str
    maximum: str
    prompt: str

    @property
    def is_flag(self) -> bool:
        """True for a yes/no parameter: type b, or a string whose file value is a flag word."""
        return self.type == "b" or (self.type.lstrip("*") == "s" and
                                    self.value.lower() in FLAG_WORDS)

    @property
    def is_file(self) -> bool:
        """True for a file name that a caller gives (not one of the logging names)."""
        return self.type.lstrip("*").startswith("f") and self.name not in LOGGING_PARAMETERS

    @property
    def hidden(self) -> bool:
        return "h" in self.mode or "hidden" in self.mode


def _unescape_fields(line: str) -> List[str]:
    """The fields of one line, split as the parameter library splits them."""
    # Escaped characters are literal: they are marked by their position.
    text, literal = [], []
    at = 0
    while at < len(line):
        if line[at] == "\\" and at + 1 < len(line):
            text.append(line[at + 1])
            literal.append(True)
            at += 2
        else:
            text.append(line[at])
            literal.append(False)
            at += 1
    fields: List[str] = []
    at = 0
    while len(fields) < 7:
        while at < len(text) and text[at] in " \t" and not literal[at]:
            at += 1
        if at < len(text) and text[at] in "\"'" and not literal[at]:
            quote = text[at]
            end = at + 1
            while end < len(text) and not (text[end] == quote and not literal[end]):
                end += 1
            fields.append("".join(text[at + 1:end]).rstrip(" \t"))
            at = end + 1
            while at < len(text) and text[at] in " \t":
                at += 1
            if at < len(text) and text[at] == ",":
                at += 1
            elif at >= len(text):
                break
        else:
            end = at
            while end < len(text) and not (text[end] == "," and not literal[end]):
                end += 1
            fields.append("".join(text[at:end]).rstrip(" \t"))
            if end >= len(text):
                break
            at = end + 1
    return fields


def read_parameter_file(path: str) -> Dict[str, Parameter]:
    """The parameters of the file at path, by lower-case name, in file order;
    the first line of a name is the one that counts. Raises OSError."""
    with open(path, encoding="utf-8", errors="surrogateescape") as stream:
        lines = stream.read().splitlines()
    table: Dict[str, Parameter] = {}
    for line in lines:
        line = line.split("\r", 1)[0]
        if not line or line.startswith("#"):
            continue
        fields = _unescape_fields(line)
        if len(fields) < 7 or not fields[0][:1].isalpha():
            continue
        parameter = Parameter(*fields[:7])
        table.setdefault(parameter.name.lower(), parameter)
    return table


def flag_word(value: object) -> Optional[str]:
    """Y or N for a value a yes/no parameter accepts, else None."""
    if isinstance(value, bool):
        return "Y" if value else "N"
    if isinstance(value, str) and value.strip().lower() in FLAG_WORDS:
        return "Y" if FLAG_WORDS[value.strip().lower()] else "N"
    return None


def _number(value: object, integer: bool) -> Optional[str]:
    """The value as the task reads a number, or None when it is none."""
    if isinstance(value, bool):
        return None
    if isinstance(value, numbers.Integral):
        if not integer:
            try:
                float(value)
            except OverflowError:   # beyond every double
                return None
        return str(int(value))
    if isinstance(value, numbers.Real):
        try:
            value = float(value)
        except OverflowError:
            return None
        if not math.isfinite(value) or (integer and not value.is_integer()):
            return None
        return str(int(value)) if integer else repr(value)
    if isinstance(value, str):
        try:
            converted = int(value) if integer else float(value)
        except ValueError:
            return None
        if not integer and not math.isfinite(converted):
            return None
        return value.strip()
    return None


def _in_range(parameter: Parameter, text: str) -> bool:
    """False when a number lies outside the minimum and maximum of the file."""
    try:
        value = float(text)
    except OverflowError:
        return False
    try:
        if parameter.minimum and value < float(parameter.minimum):
            return False
        if parameter.maximum and value > float(parameter.maximum):
            return False
    except ValueError:  # an enumeration or an indirection: the task checks it
        pass
    return True


def value_text(parameter: Parameter, value: object) -> str:
    """The command-line text of value for parameter. Raises ParameterError naming
    the parameter when the value cannot be one of it."""
    kind = parameter.type.lstrip("*")
    if parameter.is_flag:
        word = flag_word(value)
        if word is None:
            raise ParameterError(f"{parameter.name} takes True, False or one of the words "
                            f"Y, N, yes, no, true, false, not {value!r}")
        return word
    if kind in ("i", "r"):
        text = _number(value, integer=kind == "i")
        what = "a whole number" if kind == "i" else "a finite number"
        if text is None:
            raise ParameterError(f"{parameter.name} takes {what}, not {value!r}")
        if not _in_range(parameter, text):
            raise ParameterError(f"{parameter.name} takes {what} from {parameter.minimum or '...'} "
                            f"to {parameter.maximum or '...'}, not {value!r}")
        return text
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if isinstance(value, bytes):
        raise ParameterError(f"{parameter.name} takes a str or a path, not bytes")
    if isinstance(value, bool) or not isinstance(value, (str, numbers.Real)):
        raise ParameterError(f"{parameter.name} takes a str, not {type(value).__name__}")
    text = str(value)
    if "\n" in text or "\r" in text or "\0" in text:
        raise ParameterError(f"{parameter.name}: a value holds no line break or NUL, not {text!r}")
    return text


def typed_value(parameter: Parameter, text: str) -> object:
    """The text of a parameter as a Python value: bool, int, float or str."""
    kind = parameter.type.lstrip("*")
    if parameter.is_flag:
        return FLAG_WORDS.get(text.strip().lower(), text)
    try:
        if kind == "i":
            return int(text)
        if kind == "r":
            return float(text)
    except ValueError:
        pass
    return text
