"""Rows made ready to run: the command-line words of their parameter values,
the position on standard input, and the ARF each is to write, as the
task's writer names it (zormkarf --names, asked once for all the rows)."""

import os
from typing import Dict, List, Mapping, NamedTuple, Optional, Sequence, Tuple

from ._describe import Description, output_names
from ._row import Placement
from ._setup import Setup


class Row(NamedTuple):
    words: List[str]            # name=value, relative file names resolved
    position: str               # the text on standard input
    arf: Optional[str]          # the ARF's path once the run has written it; None: it writes none
    placement: Optional[Placement]   # stemout Y: the ARF is moved to arf
    values: Dict[str, str]      # name -> the value given (resolved for files)
    inputs: List[str]           # the files given to read (CALDB, NONE, ... left out)


def resolve(value: str, base: str) -> str:
    """A relative file name joined to directory base, not shortened by text,
    so links and '..' resolve as the system resolves them."""
    return value if os.path.isabs(value) else os.path.join(base, value)


def canonical(path: str) -> str:
    """The path through the real path of its directory, as the system resolves it."""
    directory, name = os.path.split(path)
    return os.path.join(os.path.realpath(directory or "."), name)


def resolved(description: Description, texts: Mapping[str, str], base: str) -> Dict[str, str]:
    """texts (name as given -> text) with the caller's relative file names
    taken from directory base, and with the file value of each file
    parameter not given that is a relative name of the caller's (outfile's
    zormkarf.arf), so that a run in its own directory reads and writes where
    the caller is."""
    out: Dict[str, str] = {}
    given = set()
    for name, text in texts.items():
        parameter = description.find(name)
        if parameter is not None:
            given.add(parameter.name)
            if parameter.names_file(text):
                text = resolve(text, base)
        out[name] = text
    for parameter in description.parameters.values():
        if parameter.name not in given and parameter.names_file(parameter.value) \
                and not os.path.isabs(parameter.value):
            out[parameter.name] = resolve(parameter.value, base)
    return out


def plan_rows(setup: Setup, description: Description,
              rows: Sequence[Tuple[Mapping[str, str], str]], base: str,
              names: Optional[Sequence[Optional[str]]] = None) -> List[Row]:
    """The Row of each (values, position) run from directory base; values map
    the names of parameters of description to their texts, resolved. The
    ARF names are names, else asked of one --names run for all the rows."""
    def value(values: Mapping[str, str], name: str) -> str:
        parameter = description.find(name)
        if parameter is None:
            return ""
        return values.get(parameter.name, parameter.value)

    asked = [(value(values, "phafile"), value(values, "outfile"), value(values, "stemout"),
              value(values, "clobber")) for values, _ in rows]
    if names is None:
        names = output_names(setup, asked)
    planned = []
    for (values, position), (_, _, stemout, clobber), written in zip(rows, asked, names):
        words = [f"{name}={text}" for name, text in values.items()]
        placement = None
        arf = written
        if written is not None and description.flag(stemout):
            # Written into the run's own working directory, then moved here.
            arf = os.path.join(base, written)
            placement = Placement(written, arf, bool(description.flag(clobber)))
        inputs = [text for name, text in values.items()
                  if description.parameters[name.lower()].file == "input"
                  and description.parameters[name.lower()].names_file(text)]
        planned.append(Row(words, position, arf, placement, dict(values), inputs))
    return planned
