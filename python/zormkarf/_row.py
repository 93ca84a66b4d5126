"""One isolated run of the task: its directories, environment and process,
and what its run record says. Every way in (run, run_many, the batch
tool) runs the task as launch() lays it out and reads what it left with
conclude(): one run at a time through run_row, many through _pool.run_all."""

import errno
import os
import shutil
import signal
import time
from typing import Dict, List, Mapping, NamedTuple, Optional, Sequence, Tuple

from . import _record
from ._pool import Launch, Launcher
from ._setup import Setup

OUTPUT = "zormkarf.out"          # the run's standard output and error
RECORD = "record.jsonl"          # the run's record
PFILES_DIR = "pfiles"
LOGS_DIR = "logs"
LOGPROP_DIR = "logprop"

class Outcome(NamedTuple):
    """What one run left: its exit status, output and log, and what its
    record says."""
    returncode: int
    output: str
    log: str
    report: str
    calibration: Dict[str, str]
    warnings: List[str]
    record: Optional[_record.Record]


_DIRECT = Launcher()   # run() in any thread: never stopped


def environment(setup: Setup) -> Dict[str, str]:
    """The environment that every run of setup starts from: this process's,
    with the parameter and calibration settings of setup. Runs given the
    same object share it in one request to the row server."""
    env = dict(os.environ)
    # Relative to the run's working directory: a ';' or ':' in the path of
    # its directory would split PFILES.
    env["PFILES"] = PFILES_DIR + ";" + ":".join(setup.system_parameter_dirs)
    env["ZORNOQUERY"] = "1"
    if setup.caldb is not None:
        env["CALDB"] = setup.caldb
    return env


def launch(setup: Setup, words: Sequence[str], position: str, work: str,
           env: Mapping[str, str]) -> Launch:
    """The Launch of the task with the command-line words and the position
    text on standard input in the existing empty directory work, from the
    environment env (see environment): its parameter, log and logging
    directories and its record in work, made by the launcher."""
    work = os.path.abspath(work)
    own = {"ZORLOGPATH": os.path.join(work, LOGS_DIR),
           "ZORLOGPROPPATH": os.path.join(work, LOGPROP_DIR),
           _record.VARIABLE: os.path.join(work, RECORD)}
    return Launch([setup.program, *words], work, env, own, position, OUTPUT,
                  (PFILES_DIR, LOGS_DIR, LOGPROP_DIR, os.path.join(LOGPROP_DIR, "original")),
                  _copies(setup))


def _copies(setup: Setup) -> Tuple[Tuple[str, str], ...]:
    """The user's parameter file and the logging templates, copied into a
    run's directory with their time stamps, so that the library chooses
    between the user's copy and the system one as for a run in the user's
    own directory."""
    original = os.path.join(LOGPROP_DIR, "original")
    copies = [(template, os.path.join(original, os.path.basename(template)))
              for template in setup.logging_templates]
    if setup.user_parameter_file:
        copies.insert(0, (setup.user_parameter_file,
                          os.path.join(PFILES_DIR, os.path.basename(setup.user_parameter_file))))
    return tuple(copies)


class Placement(NamedTuple):
    """An ARF that the task writes into its working directory (stemout Y),
    and where it is to go: moved there after a successful run."""
    written: str
    target: str
    replace: bool


def run_row(setup: Setup, words: Sequence[str], position: str, work: str,
            launcher: Optional[Launcher] = None,
            placement: Optional[Placement] = None) -> Optional[Outcome]:
    """Runs the task with the command-line words and the position text on
    standard input, in the existing empty directory work, which keeps its
    files (zormkarf.out, error.txt, pfiles/, logs/, logprop/). Returns the
    Outcome, or None when the launcher was stopped before the run started
    or while it ran."""
    launcher = launcher or _DIRECT
    row = launch(setup, words, position, work, environment(setup))
    try:
        process = launcher.start(row.command, row.cwd, {**row.env, **row.own}, position,
                                 row.output, row.dirs, row.copies)
    except OSError as error:
        return conclude(setup, work, 127, error, placement)
    if process is None:
        return None
    try:
        try:
            returncode = process.wait()
        except BaseException:
            # Interrupted here (Ctrl-C in the caller's thread): the run,
            # which the terminal's signal may not reach, ends with it.
            process.send_signal(signal.SIGINT)
            process.wait()
            raise
    finally:
        launcher.finished(process)
    if returncode != 0 and launcher.stopped:
        return None     # ended by the stop, not by its own failure
    return conclude(setup, work, 128 - returncode if returncode < 0 else returncode, None,
                    placement)


def conclude(setup: Setup, work: str, returncode: int, error: Optional[OSError],
             placement: Optional[Placement] = None, texts: bool = True) -> Outcome:
    """The Outcome of the run in work that ended with returncode (128 plus
    a signal's number for a signal), or could not start for error (told at
    the end of its output); its ARF placed. Without texts the Outcome holds
    no output and log, and a successful run's no record (see read_outcome)."""
    if error is not None:
        stamp = time.strftime("%Y-%m-%d %H:%M:%S")
        with open(os.path.join(work, OUTPUT), "ab") as stream:
            stream.write(f"[{stamp}] : [ERROR] : zormkarf : cannot run {setup.program}: "
                         f"{error.strerror}\n".encode())
        returncode = 127
    outcome = read_outcome(work, returncode, texts)
    if returncode == 0 and placement is not None:
        problem = place_file(os.path.join(work, placement.written), placement.target,
                             placement.replace)
        if problem:
            return outcome._replace(returncode=1, report=problem)
    return outcome


def read_outcome(work: str, returncode: int, texts: bool = True) -> Outcome:
    """The Outcome of the run that ended with returncode in work. Without
    texts only what tells success or the reason for a failure is read: no
    output or log, and for a successful run no record."""
    if not texts and returncode == 0:
        return Outcome(0, "", "", "", {}, [], None)
    output = read_text(os.path.join(work, OUTPUT)) if texts else ""
    logs = os.path.join(work, LOGS_DIR)
    try:
        log = "".join(read_text(os.path.join(logs, name))
                      for name in sorted(os.listdir(logs))) if texts else ""
    except OSError:
        log = ""
    record = _record.read(os.path.join(work, RECORD))
    if returncode == 0:
        report = ""
    else:
        report = (_record.report(record) if record else "") or unreported_failure(work, returncode)
    if record is None:   # a run that ended before its record began
        return Outcome(returncode, output, log, report, {}, [], None)
    return Outcome(returncode, output, log, report, record.calibration, record.warnings, record)


def read_text(path: str) -> str:
    """The text of a file of the run ('' when it cannot be read)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as stream:
            return stream.read()
    except OSError:
        return ""


def unreported_failure(work: str, returncode: int) -> str:
    """Why a run failed that left no report: what error.txt holds, else
    the signal that ended it, else its exit status."""
    markers = " ".join(read_text(os.path.join(work, "error.txt")).split())
    if markers:
        return f"failed (error.txt: {markers})"
    if returncode > 128:
        name = signal.Signals(returncode - 128).name if returncode - 128 in \
            signal.valid_signals() else str(returncode - 128)
        return f"ended by {name}"
    return f"exit status {returncode} without a failure report"


def place_file(source: str, target: str, replace: bool) -> Optional[str]:
    """Moves source to target (replacing it only when replace); returns
    None, or why it could not."""
    try:
        if replace:
            try:
                os.replace(source, target)
                return None
            except OSError as error:
                if error.errno != errno.EXDEV:
                    raise
            shutil.copy2(source, target + ".part")
            os.replace(target + ".part", target)
        else:
            try:
                os.link(source, target)
            except OSError as error:
                if error.errno != errno.EXDEV:
                    raise
                with open(source, "rb") as data, open(target, "xb") as copy:
                    shutil.copyfileobj(data, copy)
        os.remove(source)
        return None
    except OSError as error:
        return f"cannot move {source} to {target}: {error.strerror}"
