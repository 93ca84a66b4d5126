"""A row made ready to run: the command-line words of its parameter values,
the position on standard input, and the ARF it is to write."""

import difflib
import os
from typing import Dict, List, Mapping, NamedTuple, Optional

from ._parfile import FILE_KEYWORDS, Parameter, flag_word
from ._row import Placement


class Row(NamedTuple):
    words: List[str]            # name=value, relative file names resolved
    position: str               # the text on standard input
    arf: str                    # the ARF's path once the run has written it
    placement: Optional[Placement]   # stemout Y: the ARF is moved to arf
    values: Dict[str, str]      # name -> the value given (resolved for files)
    inputs: List[str]           # the files given to read (CALDB and NONE left out)


def unknown_name(name: str, table: Mapping[str, Parameter]) -> str:
    """The message of a name that is no parameter, with the nearest names."""
    near = difflib.get_close_matches(name.lower(), list(table), n=3, cutoff=0.6)
    known = ", ".join(table[n].name for n in near)
    return f"{name!r} is no parameter of zormkarf" + (f" (did you mean {known}?)" if near else "")


def resolve(value: str, base: str) -> str:
    """A file name as the system finds it from directory base: a relative name
    is joined to base, not shortened by text, so links and '..' resolve as
    the system resolves them; CALDB, NONE and an empty value stay."""
    if not value or value.upper() in FILE_KEYWORDS or os.path.isabs(value):
        return value
    return os.path.join(base, value)


def canonical(path: str) -> str:
    """The path through the real path of its directory, as the system resolves it."""
    directory, name = os.path.split(path)
    return os.path.join(os.path.realpath(directory or "."), name)


def copy_name(outfile: str) -> str:
    """The name the task writes with clobber N: _copy before the last '.'."""
    dot = outfile.rfind(".")
    slash = outfile.rfind("/")
    return outfile if dot <= slash else outfile[:dot] + "_copy" + outfile[dot:]


def stem_name(phafile: str) -> str:
    """The ARF name the task gives a spectrum with stemout Y: its file name
    with the last extension replaced by .arf."""
    name = os.path.basename(phafile.split("[", 1)[0])
    dot = name.rfind(".")
    return (name[:dot] if dot > 0 else name) + ".arf"


def plan_row(table: Mapping[str, Parameter], values: Mapping[str, str], position: str,
             base: str) -> Row:
    """The Row of values (lower-case parameter name -> text; each a parameter
    of table) run from directory base."""
    resolved: Dict[str, str] = {}
    for name, text in values.items():
        resolved[name] = resolve(text, base) if table[name].is_file else text
    words = [f"{table[name].name}={text}" for name, text in resolved.items()]

    def flag(name: str) -> bool:
        text = resolved.get(name, table[name].value if name in table else "N")
        return flag_word(text) == "Y"

    replace = flag("clobber")
    placement = None
    if "stemout" in table and flag("stemout"):
        written = stem_name(resolved.get("phafile", ""))
        written = written if replace else copy_name(written)
        target = os.path.join(base, written)
        placement = Placement(written, target, replace)
        arf = target
    else:
        outfile = resolved.get("outfile") or resolve(table["outfile"].value, base)
        arf = outfile if replace else copy_name(outfile)
    inputs = [text for name, text in resolved.items()
              if table[name].is_file and name != "outfile" and text
              and text.upper() not in FILE_KEYWORDS]
    return Row(words, position, arf, placement, resolved, inputs)
