"""zormkarf from Python: the ARF of a spectrum, one call per run.

    import zormkarf
    result = zormkarf.run("src.pha", "src.arf", 400, 350, clobber=True)
    result.specresp                  # effective area per bin, cm² (numpy)
    results = zormkarf.run_many([dict(phafile=..., outfile=..., rawx=..., rawy=...), ...])

Each run is unattended and isolated: its own working directory, user
parameter copy (seeded from the user's parameter file found through PFILES),
log directory and logging configuration. The program is $ZORMKARF, else the
one of the installation this package belongs to, else the source tree's
build, else the one on PATH.
"""

from ._api import parameters, run, run_many
from ._parfile import Parameter
from ._result import Error, Result
from ._setup import SetupError, find_program

__all__ = ["Error", "Parameter", "Result", "SetupError", "find_program", "parameters", "run",
           "run_many"]
