"""run, run_many and parameters: the task called from Python."""

import math
import numbers
import os
import queue
import shutil
import tempfile
import threading
from typing import Any, Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence, Tuple

from ._describe import Answer, Description, describe
from ._outputs import Planned, output_clashes
from ._parfile import Parameter, typed_value, value_text
from ._plan import Row, plan_rows, resolved
from ._pool import Ended, Launch, run_all
from ._progress import Progress
from ._result import Error, ParameterError, Result
from ._row import Launcher, Outcome, conclude, environment, launch, run_row
from ._setup import Setup, make_setup

_POSITIONAL = ("phafile", "outfile", "rawx", "rawy")


def parameters() -> Dict[str, Parameter]:
    """The task's parameters by name, in file order, as `zormkarf --describe`
    tells them: the lines and values of the copy of the parameter file a run
    takes (the user's copy where the parameter library uses it). Raises
    zormkarf.SetupError when no parameter file is found."""
    return {parameter.name: parameter
            for parameter in describe(make_setup()).parameters.values()}


def _position(name: str, value: Any) -> str:
    if isinstance(value, str):
        try:
            number = float(value)
        except ValueError:
            number = math.nan
    elif isinstance(value, numbers.Real) and not isinstance(value, bool):
        try:
            number = float(value)
        except OverflowError:
            number = math.inf
    else:
        number = math.nan
    if not math.isfinite(number):
        raise ParameterError(f"{name} takes a finite number (a detector pixel), not {value!r}")
    return value.strip() if isinstance(value, str) else repr(value)


class _Call(NamedTuple):
    """One call's words (name as given, text with the caller's file names
    resolved) and its position text."""
    words: List[Tuple[str, str]]
    position: str


def _call(description: Description, phafile: Any, outfile: Any, rawx: Any, rawy: Any,
          given: Mapping[str, Any], base: str) -> _Call:
    """The words of one call run from directory base, each value turned into
    text. Raises ParameterError for a value of a type no parameter takes."""
    if phafile is None:
        raise ParameterError("phafile: a spectrum is needed")
    texts = {}
    for name, value in [("phafile", phafile), ("outfile", outfile)] + list(given.items()):
        if value is None:
            continue
        parameter = description.find(name)
        # A name that is no parameter is the task's to refuse, whatever its value.
        texts[name] = value_text(parameter, value, name) if parameter else ""
    position = f"{_position('rawx', rawx)} {_position('rawy', rawy)}\n"
    return _Call(list(resolved(description, texts, base).items()), position)


def _values(where: str, call: _Call, answers: Sequence[Answer]) -> Dict[str, str]:
    """The call's values by parameter name, once the task has answered for
    each of its words. Raises ParameterError with the task's message for the
    first word it refuses, and for a parameter given twice."""
    values: Dict[str, str] = {}
    for (_, text), answer in zip(call.words, answers):
        if answer.error is not None:
            raise ParameterError(where + answer.error, answer.nearest)
        assert answer.name is not None
        if answer.name in values:
            raise ParameterError(f"{where}parameter {answer.name} given twice")
        values[answer.name] = text
    return values


def _word(name: str, text: str) -> str:
    return f"{name}={text}"


def _values_used(description: Description, row: Row,
                 outcome: Optional[Outcome]) -> Dict[str, Any]:
    """Every parameter's value as a Python value: the run record's, which
    holds the values after the command line and the library's rules, else
    (a run that recorded none) the values given and the file's."""
    recorded = outcome.record.parameters if outcome and outcome.record else None
    texts = recorded.get("values") if recorded else None
    if not isinstance(texts, dict):
        texts = {parameter.name: row.values.get(parameter.name, parameter.value)
                 for parameter in description.parameters.values()}
    used = {}
    for name, text in texts.items():
        parameter = description.find(name)
        if parameter is None:
            used[name] = text
        elif parameter.name.lower() != "mode":
            used[parameter.name] = typed_value(parameter, text, description.flag)
    return used


def _execute(setup: Setup, description: Description, row: Row, keep: bool,
             launcher: Optional[Launcher] = None) -> Optional[Result]:
    """Runs a prepared row in a directory of its own; None when stopped."""
    work = tempfile.mkdtemp(prefix="zormkarf-")
    try:
        outcome: Optional[Outcome] = run_row(setup, row.words, row.position, work, launcher,
                                             row.placement)
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    if outcome is None:
        return None
    return _result(description, row, outcome, work if keep else None)


def _result(description: Description, row: Row, outcome: Outcome,
            kept: Optional[str]) -> Result:
    """The Result of a row's run, whose directory is kept when kept names it."""
    arf = row.arf if outcome.returncode == 0 and row.arf and os.path.isfile(row.arf) else None
    return Result(outcome.returncode, arf, outcome.report, outcome.calibration, outcome.log,
                  outcome.output, _values_used(description, row, outcome), kept,
                  outcome.warnings)


def _refuse_clashes(setup: Setup, rows: List[Tuple[Optional[int], Row]]) -> None:
    """Raises ParameterError, naming every row concerned, when an ARF would
    replace an input of a row, a parameter file, a logging template or
    another row's ARF."""
    problems = output_clashes([Planned(number, row.arf, row.inputs) for number, row in rows
                               if row.arf is not None],
                              setup.protected_files())
    if problems:
        raise ParameterError("; ".join(problems))


def run(phafile: "str | os.PathLike[str]", outfile: "str | os.PathLike[str] | None",
        rawx: float, rawy: float, *, check: bool = True, keep: bool = False,
        **parameters: Any) -> Result:
    """Runs zormkarf once, unattended, in a private environment (working
    directory, user parameter copy, log and logging directories) that is
    removed afterwards unless keep is true; the user's own parameter file and
    logs are never written. rawx and rawy are the detector position; every
    other keyword is a parameter of the parameter file, in any letter case
    (True/False for yes/no flags, numbers, str or paths; None keeps the
    file's value). Relative file names are taken from the current directory;
    with stemout=True the ARF, named after the spectrum, lands there.

    Returns a Result. With check true (the default) a failed run raises
    zormkarf.Error carrying it. A name that is no parameter, a value the
    task refuses (its message, from zormkarf --describe --words), or an ARF
    that would replace one of the run's inputs, a parameter file or a
    logging template raises zormkarf.ParameterError (a TypeError and a
    ValueError) before anything runs."""
    setup = make_setup()
    description = describe(setup)
    base = os.getcwd()
    call = _call(description, phafile, outfile, rawx, rawy, parameters, base)
    answers, arf = description.check_run([_word(*word) for word in call.words])
    [row] = plan_rows(setup, description, [(_values("", call, answers), call.position)], base,
                      [arf])
    _refuse_clashes(setup, [(None, row)])
    result = _execute(setup, description, row, keep)
    assert result is not None   # a run of its own is never stopped
    if check:
        result.check_returncode()
    return result


def run_many(rows: Iterable[Mapping[str, Any]], jobs: Optional[int] = None,
             progress: bool = False) -> List[Result]:
    """Runs zormkarf on every row, a dict of the keywords of run (phafile,
    outfile, rawx, rawy and parameters; keep too), jobs rows at once (default:
    the cores this process may use). A failed row does not stop the others:
    the Results come back in the order of the rows, none raised. With
    progress true the rows done are shown as they end: a progress bar in a
    notebook or on a terminal when tqdm is installed, else a line on
    standard error.

    Every row is checked before any runs: a bad name or value, or an ARF
    that would replace an input of any row, a parameter file, a logging
    template or another row's ARF, raises zormkarf.ParameterError naming
    every row concerned (rows count from 0). Ctrl-C stops every running row
    before the KeyboardInterrupt goes on."""
    setup = make_setup()
    description = describe(setup)
    base = os.getcwd()
    calls: List[Tuple[int, _Call]] = []
    kept: List[bool] = []
    for number, given in enumerate(rows):
        given = dict(given)
        keep = bool(given.pop("keep", False))
        if "check" in given:
            raise ParameterError(f"row {number}: check is not for run_many, whose rows never "
                                 "raise")
        try:
            arguments = [given.pop(name) for name in _POSITIONAL]
        except KeyError as missing:
            raise ParameterError(f"row {number}: no {missing.args[0]}") from None
        try:
            calls.append((number, _call(description, *arguments, given, base)))
        except ParameterError as error:
            raise ParameterError(f"row {number}: {error}", error.nearest) from None
        kept.append(keep)
    # One program run checks the words of every row, each word on its own.
    answers = description.check(_word(*word) for _, call in calls for word in call.words)
    checked = [(_values(f"row {number}: ", call, [answers[_word(*word)] for word in call.words]),
                call.position) for number, call in calls]
    planned = plan_rows(setup, description, checked, base)
    prepared = [(number, row, keep) for number, (row, keep) in enumerate(zip(planned, kept))]
    _refuse_clashes(setup, [(number, row) for number, row, _ in prepared])

    results: List[Optional[Result]] = [None] * len(prepared)
    shown = Progress(len(results), "zormkarf") if progress else None

    def finished(item: tuple, result: Optional[Result]) -> None:
        results[item[0]] = result
        if shown is not None:
            shown.row(result is not None and result.returncode != 0)

    env = environment(setup)
    works: Dict[int, str] = {}   # of the rows begun and not ended

    def begin(item: tuple) -> Launch:
        number, row, _ = item
        works[number] = tempfile.mkdtemp(prefix="zormkarf-")
        return launch(setup, row.words, row.position, works[number], env)

    remover = _Remover()

    def end(item: tuple, ended: Ended) -> Result:
        number, row, keep = item
        work = works.pop(number)
        try:
            outcome = conclude(setup, work, ended.status, ended.error, row.placement)
        finally:
            if not keep:
                remover.remove(work)
        return _result(description, row, outcome, work if keep else None)

    try:
        run_all(prepared, begin, end, finished, jobs)
    finally:
        for number, work in works.items():   # rows the stop ended
            if not prepared[number][2]:
                remover.remove(work)
        remover.close()
        if shown is not None:
            shown.close()
    return results   # type: ignore[return-value]


class _Remover:
    """Removes directories in a thread of its own, so that the waits of a
    file system slow to remove (a few ms a directory on some disks) overlap
    with the runs instead of holding up the next."""

    def __init__(self) -> None:
        self._paths: "queue.SimpleQueue[Optional[str]]" = queue.SimpleQueue()
        self._thread: Optional[threading.Thread] = None

    def remove(self, path: str) -> None:
        if self._thread is None:
            self._thread = threading.Thread(target=self._work, daemon=True)
            self._thread.start()
        self._paths.put(path)

    def _work(self) -> None:
        while (path := self._paths.get()) is not None:
            shutil.rmtree(path, ignore_errors=True)

    def close(self) -> None:
        """Returns once every directory given is removed."""
        if self._thread is not None:
            self._paths.put(None)
            self._thread.join()


__all__ = ["parameters", "run", "run_many"]
