"""zormkarf from Python: the ARF of a spectrum, one call per run.

    import zormkarf
    result = zormkarf.run("spectrum.pha", "source.arf", 400, 350, clobber=True)
    result.specresp                  # effective area per bin, cm² (numpy)
    result.plot()                    # drawn on matplotlib's current axes
    results = zormkarf.run_many([dict(phafile=..., outfile=..., rawx=..., rawy=...), ...])

run(phafile, outfile, rawx, rawy, *, check=True, keep=False, **parameters)
    One run; returns a Result, raises Error when it failed (check=True).
run_many(rows, jobs=None, progress=False)
    Many rows at once; a Result per row, in the order of the rows.
parameters()
    The parameter table (name -> Parameter) a run starts from, as
    `zormkarf --describe` tells it.
find_program()
    The zormkarf program the package runs.

Every bad parameter (a name that is no parameter, a value the task would
refuse, an ARF that would replace a file a run reads or another row's ARF)
raises ParameterError, a TypeError and a ValueError, before anything runs:
the task itself checks the words (`zormkarf --describe --words`), and its
message is the error's text. The ARF's name is the one the task's writer
gives it (`zormkarf --names`).
A Result is built from the run's record, not from its log: returncode, arf,
report, warnings, calibration, parameters, log, output, directory, and the
ARF's columns energ_lo, energ_hi and specresp.

Each run is unattended and isolated: its own working directory, user
parameter copy (seeded from the user's parameter file found through PFILES),
log directory and logging configuration. The program is $ZORMKARF, else the
one on PATH, else the one this package was built or installed with.

__version__ is the project's version, the one `zormkarf --version` prints.
"""

from ._api import parameters, run, run_many
from ._parfile import Parameter
from ._result import Error, ParameterError, Result
from ._setup import VERSION as __version__
from ._setup import SetupError, find_program

__all__ = ["Error", "Parameter", "ParameterError", "Result", "SetupError", "__version__",
           "find_program", "parameters", "run", "run_many"]
