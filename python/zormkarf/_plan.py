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


def _resolved(description: Description, values: Mapping[str, str], base: str) -> Dict[str, str]:
    """values (parameter name -> text) with the caller's file names taken from base."""
    resolved = {}
    for name, text in values.items():
        parameter = description.parameters[name.lower()]
        resolved[parameter.name] = resolve(text, base) if parameter.names_file(text) else text
    return resolved


def plan_rows(setup: Setup, description: Description,
              rows: Sequence[Tuple[Mapping[str, str], str]], base: str) -> List[Row]:
    """The Row of each (values, position) run from directory base; values map
    names of parameters of description to their texts. The ARF names come
    from one --names run for all the rows."""
    def value(resolved: Mapping[str, str], name: str) -> str:
        parameter = description.find(name)
        if parameter is None:
            return ""
        if parameter.name in resolved:
            return resolved[parameter.name]
        text = parameter.value
        return resolve(text, base) if parameter.names_file(text) else text

    every = [_resolved(description, values, base) for values, _ in rows]
    asked = [(value(resolved, "phafile"), value(resolved, "outfile"), value(resolved, "stemout"),
              value(resolved, "clobber")) for resolved in every]
    names = output_names(setup, asked)
    planned = []
    for (_, position), resolved, (_, _, stemout, clobber), written in zip(rows, every, asked, names):
        words = [f"{name}={text}" for name, text in resolved.items()]
        placement = None
        arf = written
        if written is not None and description.flag(stemout):
            # Written into the run's own working directory, then moved here.
            arf = os.path.join(base, written)
            placement = Placement(written, arf, bool(description.flag(clobber)))
        inputs = [text for name, text in resolved.items()
                  if description.parameters[name.lower()].file == "input"
                  and description.parameters[name.lower()].names_file(text)]
        planned.append(Row(words, position, arf, placement, resolved, inputs))
    return planned
