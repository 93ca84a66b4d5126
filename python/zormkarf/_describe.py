"""What the task says of its parameters, asked of the program itself:
`zormkarf --describe` for the table a run starts from and the checks of the
words given, `zormkarf --names` for the names of the ARFs the writer writes.
The answers for one state of the parameter files (their paths, sizes and
times) are kept for the life of the process; a changed file is asked again."""

import json
import os
import subprocess
import threading
from typing import Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

from ._parfile import Parameter
from ._result import ParameterError
from ._setup import Setup, SetupError


class Answer(NamedTuple):
    """What the task makes of one name=value word."""
    word: str
    name: Optional[str]       # the parameter's name as the file writes it; None: no parameter
    error: Optional[str]      # the task's message; None when the word is taken
    nearest: Tuple[str, ...]  # for a name that is no parameter: the nearest names


class Description:
    """The parameter table of one state of the parameter files, and the
    answers for every word checked against it so far."""

    def __init__(self, setup: Setup, document: dict) -> None:
        self._setup = setup
        self.file: str = document["file"]
        self.copy: str = document["copy"]
        self.why: str = document["why"]
        self.flag_words: Dict[str, bool] = {
            word.lower(): meaning for meaning, key in ((True, "yes"), (False, "no"))
            for word in document["flag_words"][key]}
        self.parameters: Dict[str, Parameter] = {}
        for item in document["parameters"]:
            parameter = Parameter(item["name"], item["type"], item["mode"], item["value"],
                                  item["min"], item["max"], item["prompt"], item["flag"],
                                  item["file"], tuple(item["words"]))
            self.parameters.setdefault(parameter.name.lower(), parameter)
        self._answers: Dict[str, Answer] = {}
        self._lock = threading.Lock()

    def find(self, name: str) -> Optional[Parameter]:
        """The parameter a name given in any letter case stands for, else None."""
        return self.parameters.get(name.lower())

    def check(self, words: Iterable[str]) -> Dict[str, Answer]:
        """The task's answer for each word, asking the program once for all
        the words not asked before. Raises SetupError when it cannot answer."""
        wanted = list(dict.fromkeys(words))
        with self._lock:
            new = [word for word in wanted if word not in self._answers]
            if new:
                document = _ask(self._setup, ["--describe", "--words"],
                                b"".join(os.fsencode(word) + b"\0" for word in new))
                for item in document["given"]:
                    self._answers[item["word"]] = Answer(item["word"], item["name"], item["error"],
                                                         tuple(item["nearest"]))
                missing = [word for word in new if word not in self._answers]
                if missing:
                    raise SetupError(f"{self._setup.program} --describe --words did not "
                                     f"answer for {missing[0]!r}")
            return {word: self._answers[word] for word in wanted}

    def check_run(self, words: Sequence[str]) -> Tuple[List[Answer], Optional[str]]:
        """The task's answer for each word as the words of one run (a second
        word for one parameter is refused), and the name of the ARF that run
        writes (None: it writes none). One program run."""
        document = _ask(self._setup, ["--describe", *words])
        answers = [Answer(item["word"], item["name"], item["error"], tuple(item["nearest"]))
                   for item in document["given"]]
        if len(answers) != len(words):
            raise SetupError(f"{self._setup.program} --describe answered {len(answers)} of "
                             f"{len(words)} words")
        return answers, document["arf"]

    def flag(self, text: str) -> Optional[bool]:
        """What a yes/no word means (any letter case), None for no such word."""
        return self.flag_words.get(text.strip().lower())


def _run(setup: Setup, arguments: List[str], data: bytes) -> bytes:
    """The standard output of the program with the arguments and data on its
    standard input, run where it finds the user's parameter file as a run
    does. Raises SetupError when it fails."""
    env = dict(os.environ)
    user = setup.user_parameter_file
    # From the user file's own directory: a ';' or ':' in its path would split PFILES.
    env["PFILES"] = (os.curdir if user else "") + ";" + ":".join(setup.system_parameter_dirs)
    try:
        done = subprocess.run([setup.program, *arguments], input=data, capture_output=True,
                              cwd=os.path.dirname(user) if user else None, env=env)
    except OSError as error:
        raise SetupError(f"cannot run {setup.program}: {error.strerror}") from None
    if done.returncode != 0:
        said = done.stderr.decode("utf-8", "replace").strip()
        raise SetupError(f"{setup.program} {' '.join(arguments)} failed"
                         + (f": {said}" if said else f" with exit status {done.returncode}"))
    return done.stdout


def _loads(text: str) -> object:
    """A JSON text of the program as Python values. The program writes a
    byte that is no part of valid UTF-8 as the escape \\u0080 to \\u00ff
    (UTF-8 itself stays as it is): such escapes come back as the
    surrogate-escaped bytes of os.fsdecode, so a name reads back as the
    same file name."""
    pieces = []
    at = 0
    while True:
        slash = text.find("\\", at)
        if slash < 0:
            pieces.append(text[at:])
            break
        pieces.append(text[at:slash])
        escape = text[slash:slash + 6]
        if escape[1:4] == "u00" and escape[4:6] >= "80" and len(escape) == 6:
            pieces.append("\\udc" + escape[4:6])
            at = slash + 6
        else:
            pieces.append(text[slash:slash + 2])
            at = slash + 2
    return json.loads("".join(pieces))


def _ask(setup: Setup, arguments: List[str], data: bytes = b"") -> dict:
    output = _run(setup, arguments, data)
    try:
        return _loads(output.decode("utf-8"))  # type: ignore[return-value]
    except ValueError:
        raise SetupError(f"{setup.program} {' '.join(arguments)} gave no JSON document; "
                         "is it a zormkarf of this package's version?") from None


def _state(path: Optional[str]) -> Tuple:
    if not path:
        return (None,)
    try:
        info = os.stat(path)
    except OSError:
        return (path, None)
    return (path, info.st_size, info.st_mtime_ns, info.st_ino)


_known: Dict[Tuple, Description] = {}
_known_lock = threading.Lock()


def describe(setup: Setup) -> Description:
    """The Description of the parameter files as they are now: asked of the
    program once per state of the program and of the two parameter files.
    Raises SetupError when the program cannot tell."""
    key = (setup.program, _state(setup.program), _state(setup.user_parameter_file),
           _state(setup.system_parameter_file()), setup.system_parameter_dirs)
    with _known_lock:
        known = _known.get(key)
    if known is None:
        known = Description(setup, _ask(setup, ["--describe"]))
        with _known_lock:
            _known[key] = known
    return known


def output_names(setup: Setup, rows: Sequence[Tuple[str, str, str, str]]) -> List[Optional[str]]:
    """The name of the ARF the writer writes for each (phafile, outfile,
    stemout, clobber), as --names gives it: None where it writes none. One
    program run for all rows. Raises ParameterError for a name that holds a
    tab or a line break, which the rows cannot carry."""
    if not rows:
        return []
    lines = []
    for row in rows:
        for field in row:
            if any(c in field for c in "\t\n\r"):
                raise ParameterError(f"{field!r}: a file name here holds no tab or line break")
        lines.append("\t".join(row) + "\n")
    output = _run(setup, ["--names"], "".join(lines).encode("utf-8", "surrogateescape"))
    try:
        names = [_loads(line) for line in output.decode("utf-8").splitlines()]
    except ValueError:
        raise SetupError(f"{setup.program} --names gave no JSON strings") from None
    if len(names) != len(rows):
        raise SetupError(f"{setup.program} --names answered {len(names)} of {len(rows)} rows")
    return names
