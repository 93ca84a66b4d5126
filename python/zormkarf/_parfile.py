"""The task's parameters as the program describes them (Parameter), and
Python values turned into the words of a command line and back. Which
values a parameter takes is the task's to say (zormkarf --describe): here a
value only becomes text."""

import numbers
import os
from typing import Callable, NamedTuple, Optional, Tuple

from ._result import ParameterError


class Parameter(NamedTuple):
    """One parameter line, as `zormkarf --describe` tells it: its seven fields
    in the parameter file the run takes, whether it is a yes/no flag, what a
    file value names ("input", "output", "log" or None) and the values that
    stand for no file (CALDB, NONE, ...; any letter case)."""
    name: str
    type: str
    mode: str
    value: str
    minimum: str
    maximum: str
    prompt: str
    flag: bool = False
    file: Optional[str] = None
    words: Tuple[str, ...] = ()

    @property
    def is_flag(self) -> bool:
        """True for a yes/no parameter."""
        return self.flag

    @property
    def is_file(self) -> bool:
        """True for a file of the caller's (read, or the ARF), whose relative
        name is taken from the caller's working directory."""
        return self.file in ("input", "output")

    @property
    def hidden(self) -> bool:
        return "h" in self.mode or "hidden" in self.mode

    def names_file(self, text: str) -> bool:
        """True when text is a file name of the caller's: an is_file
        parameter's non-empty value other than its words."""
        return self.is_file and bool(text) and \
            text.upper() not in (word.upper() for word in self.words)


def value_text(parameter: Optional[Parameter], value: object, name: str) -> str:
    """The command-line text of a Python value given as name (parameter None
    when name is none): True and False as Y and N for a yes/no flag, numbers
    in Python's shortest form, paths as their str; the task then says
    whether it takes the text. Raises ParameterError for a value of a Python
    type that stands for no text of the parameter."""
    shown = parameter.name if parameter else name
    kind = parameter.type.lstrip("*")[:1] if parameter else ""
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if isinstance(value, bytes):
        raise ParameterError(f"{shown} takes a str or a path, not bytes")
    if isinstance(value, bool):
        if parameter is not None and not parameter.flag:
            raise ParameterError(f"{shown} is no yes/no parameter, so not {value!r}")
        text = "Y" if value else "N"
    elif isinstance(value, numbers.Integral):
        text = str(int(value))
    elif isinstance(value, numbers.Real):
        text = repr(float(value))
    elif isinstance(value, str):
        text = value
    else:
        raise ParameterError(f"{shown} takes a str, a number or a path, not "
                             f"{type(value).__name__}")
    if parameter is not None and parameter.flag and not isinstance(value, (bool, str)):
        raise ParameterError(f"{shown} takes True, False or a yes/no word, not {value!r}")
    if kind in ("i", "r") and not isinstance(value, (numbers.Real, str)):
        raise ParameterError(f"{shown} takes a number, not {value!r}")
    if "\0" in text:
        raise ParameterError(f"{shown}: a command-line word holds no NUL, not {text!r}")
    return text


def typed_value(parameter: Parameter, text: str, flag: Callable[[str], Optional[bool]]) -> object:
    """The text of a parameter as a Python value: bool (flag says what a
    yes/no word means), int, float or str."""
    kind = parameter.type.lstrip("*")[:1]
    if parameter.flag:
        meaning = flag(text)
        return text if meaning is None else meaning
    try:
        if kind == "i":
            return int(text)
        if kind == "r":
            return float(text)
    except ValueError:
        pass
    return text
