"""What every run starts from: the program, the user's and the system's
parameter files, the logging templates and CALDB, found once from the
environment and the place this package is installed in."""

import os
import shutil
from dataclasses import dataclass
from typing import List, Mapping, Optional, Tuple

TASK = "zormkarf"
PARAMETER_FILE = TASK + ".par"
LOGGING_TEMPLATE = TASK + ".properties"

try:
    from . import _build   # written by the build: VERSION, PROGRAM, DATA
except ImportError:        # a copy of the source tree that was never built
    _build = None

VERSION = _build.VERSION if _build else "0+unbuilt"
# The task of the build (or installation) this package came with, and the
# directory holding its par/zormkarf.par and etc/zormkarf.properties.
BUILT_PROGRAM = _build.PROGRAM if _build else None
_DATA = _build.DATA if _build else None


class SetupError(RuntimeError):
    """The environment does not lead to the program or to its files."""


def _executable(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_program(explicit: Optional[str] = None,
                 environ: Mapping[str, str] = os.environ) -> str:
    """The absolute path of the task: explicit, else $ZORMKARF, else the one
    on PATH, else the one this package was built or installed with.
    Raises SetupError naming every place looked at."""
    if explicit or environ.get("ZORMKARF"):
        chosen = explicit or environ["ZORMKARF"]
        if _executable(chosen):
            return os.path.abspath(chosen)
        origin = "given" if explicit else "ZORMKARF"
        raise SetupError(f"{chosen} ({origin}) is not an executable program")
    on_path = shutil.which(TASK, path=environ.get("PATH"))
    if on_path:
        return os.path.abspath(on_path)
    if BUILT_PROGRAM and _executable(BUILT_PROGRAM):
        return BUILT_PROGRAM
    beside = f"at {BUILT_PROGRAM}, which this package was built with" if BUILT_PROGRAM \
        else "beside this package, which was never built"
    raise SetupError(f"no {TASK} program: ZORMKARF is not set, none is on PATH "
                     f"({environ.get('PATH', 'unset')}) and none {beside}")


def _data_file(*parts: str) -> Optional[str]:
    """A file of the build's source tree or of the installation (PREFIX/share/zormkarf)."""
    if _DATA:
        path = os.path.join(_DATA, *parts)
        if os.path.exists(path):
            return path
    return None


def split_pfiles(value: Optional[str]) -> Tuple[List[str], List[str]]:
    """The user and system directories of a PFILES value (unset: the working directory)."""
    if value is None:
        return ["."], []
    user, _, system = value.partition(";")
    return [d for d in user.split(":") if d], [d for d in system.split(":") if d]


def _first_with(directories: List[str], name: str) -> Optional[str]:
    for directory in directories:
        path = os.path.join(directory, name)
        if os.path.isfile(path):
            return os.path.abspath(path)
    return None


@dataclass(frozen=True)
class Setup:
    """The fixed part of every run's environment."""
    program: str
    user_parameter_file: Optional[str]     # copied, with its time stamp, into each run
    system_parameter_dirs: Tuple[str, ...]
    logging_templates: Tuple[str, ...]     # copied into each run's logprop/original
    caldb: Optional[str]                   # None: each run's own environment's

    def system_parameter_file(self) -> Optional[str]:
        """The system copy of the parameter file, None when there is none."""
        return _first_with(list(self.system_parameter_dirs), PARAMETER_FILE)

    def protected_files(self) -> List[Tuple[str, str]]:
        """The files every run reads besides its data, each with what it is:
        the parameter files and the logging templates."""
        files = [(path, "a logging template") for path in self.logging_templates]
        if self.user_parameter_file:
            files.append((self.user_parameter_file, "the user's parameter file"))
        system = self.system_parameter_file()
        if system:
            files.append((system, "the system parameter file"))
        return files


def make_setup(program: Optional[str] = None,
               environ: Mapping[str, str] = os.environ) -> Setup:
    """The Setup of the given environment. Raises SetupError when it lacks
    the program, a parameter file or a logging template."""
    user_dirs, system_dirs = split_pfiles(environ.get("PFILES"))
    system_dirs = [os.path.abspath(d) for d in system_dirs]
    user_file = _first_with(user_dirs, PARAMETER_FILE)
    if not user_file and not _first_with(system_dirs, PARAMETER_FILE):
        installed = _data_file("par")
        if installed:
            system_dirs.append(os.path.abspath(installed))
    if not user_file and not _first_with(system_dirs, PARAMETER_FILE):
        raise SetupError(f"no {PARAMETER_FILE} in PFILES ({environ.get('PFILES', 'unset')}) "
                         "nor installed")

    templates: List[str] = []
    logprop = environ.get("ZORLOGPROPPATH")
    original = os.path.join(logprop, "original") if logprop else None
    if original and os.path.isdir(original):
        templates = [os.path.abspath(os.path.join(original, name))
                     for name in sorted(os.listdir(original))
                     if os.path.isfile(os.path.join(original, name))]
    else:
        template = _data_file("etc", LOGGING_TEMPLATE)
        if template:
            templates = [os.path.abspath(template)]
    if not templates:
        raise SetupError("no logging template: set ZORLOGPROPPATH "
                         f"(its original/ holds {LOGGING_TEMPLATE})")

    return Setup(program=find_program(program, environ),
                 user_parameter_file=user_file,
                 system_parameter_dirs=tuple(system_dirs),
                 logging_templates=tuple(templates),
                 caldb=environ.get("CALDB"))
