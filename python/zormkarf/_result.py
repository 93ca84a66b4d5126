"""What a run gives back: Result, Error for a run that failed, and
ParameterError for a call that cannot run."""

import lzma
import zlib
from typing import Any, Dict, List, Mapping, Optional, Sequence


class ParameterError(TypeError, ValueError):
    """A name that is no parameter, a value that cannot be one, or an output
    that would replace a file a run reads; raised before anything runs. Both
    a TypeError and a ValueError, so either catches it. Its text is the
    task's own message; nearest holds, for a name that is no parameter, the
    parameter names nearest to it (else it is empty)."""

    def __init__(self, message: str, nearest: Sequence[str] = ()) -> None:
        super().__init__(message)
        self.nearest = tuple(nearest)


class _Texts:
    """A run's log and output kept compressed together: at chatter 3 each
    holds the per-bin table, and the two are mostly the same text, which
    lzma's large window stores once (a 700 kB pair takes about 35 kB)."""

    __slots__ = ("_data", "_split", "_large")

    _LARGE = 1 << 16   # below this, zlib: as small, and without lzma's set-up

    def __init__(self, log: str, output: str) -> None:
        first = log.encode("utf-8", "surrogateescape")
        data = first + output.encode("utf-8", "surrogateescape")
        self._split = len(first)
        self._large = len(data) >= self._LARGE
        self._data = lzma.compress(data, preset=1) if self._large else zlib.compress(data)

    def _both(self) -> bytes:
        return lzma.decompress(self._data) if self._large else zlib.decompress(self._data)

    def log(self) -> str:
        return self._both()[:self._split].decode("utf-8", "surrogateescape")

    def output(self) -> str:
        return self._both()[self._split:].decode("utf-8", "surrogateescape")


class Result:
    """The outcome of one run of the task, built from the run's record.

    returncode   the task's exit status (0: the ARF was written)
    arf          the ARF's path, None when the run wrote none
    report       why the run failed ('' when it did not)
    warnings     the run's warnings, each 'function : message'
    calibration  code name (RESPMAT, EFFAREA, ...) -> calibration file the run used
    log          the text of the run's log file
    output       the run's standard output and error
    parameters   name -> value of every parameter the run was given or took from its file
    directory    the run's own directory when kept (keep=True), else None
    energ_lo, energ_hi, specresp
                 the ARF's columns as numpy arrays, read on first use
    """

    def __init__(self, returncode: int, arf: Optional[str], report: str,
                 calibration: Mapping[str, str], log: str, output: str,
                 parameters: Mapping[str, Any], directory: Optional[str] = None,
                 warnings: Sequence[str] = ()) -> None:
        self.returncode = returncode
        self.arf = arf
        self.report = report
        self.warnings: List[str] = list(warnings)
        self.calibration: Dict[str, str] = dict(calibration)
        self._texts = _Texts(log, output)
        self.parameters: Dict[str, Any] = dict(parameters)
        self.directory = directory
        self._columns: Optional[Dict[str, Any]] = None

    @property
    def log(self) -> str:
        """The text of the run's log file."""
        return self._texts.log()

    @property
    def output(self) -> str:
        """What the run wrote on its standard output and error."""
        return self._texts.output()

    def __repr__(self) -> str:
        details = f"arf={self.arf!r}" if self.returncode == 0 else f"report={self.report!r}"
        return f"Result(returncode={self.returncode}, {details})"

    def check_returncode(self) -> None:
        """Raises Error when the run failed."""
        if self.returncode != 0:
            raise Error(self)

    def _column(self, name: str) -> Any:
        if self._columns is None:
            if not self.arf:
                raise ValueError(f"the run wrote no ARF: {self.report}")
            from astropy.io import fits   # only for a caller that reads the columns
            with fits.open(self.arf, memmap=False) as hdus:
                table = hdus["SPECRESP"].data
                self._columns = {column: table[column].astype(float)
                                 for column in ("ENERG_LO", "ENERG_HI", "SPECRESP")}
        return self._columns[name]

    @property
    def energ_lo(self) -> Any:
        """Lower bin edges, keV (numpy array)."""
        return self._column("ENERG_LO")

    @property
    def energ_hi(self) -> Any:
        """Upper bin edges, keV (numpy array)."""
        return self._column("ENERG_HI")

    @property
    def specresp(self) -> Any:
        """Effective area per bin, cm² (numpy array)."""
        return self._column("SPECRESP")

    def plot(self, ax: Any = None) -> Any:
        """Draws the ARF, effective area against mid-bin energy on log-log
        axes with labelled axes and the spectrum's name in the title, on the
        matplotlib axes ax (default: the current axes of pyplot). Returns
        the axes. Raises ValueError when the run wrote no ARF."""
        energy = (self.energ_lo + self.energ_hi) / 2
        area = self.specresp
        if ax is None:
            import matplotlib.pyplot as plt   # only for a caller that draws
            ax = plt.gca()
        shown = (energy > 0) & (area > 0)
        ax.plot(energy[shown], area[shown], label=self.arf)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("Energy (keV)")
        ax.set_ylabel("Effective area (cm²)")
        spectrum = self.parameters.get("phafile") or self.arf
        ax.set_title(str(spectrum))
        return ax


class Error(RuntimeError):
    """A run that ended with a non-zero exit status; its text is the run's report."""

    def __init__(self, result: Result) -> None:
        super().__init__(result.report or f"exit status {result.returncode}")
        self.result = result

    @property
    def returncode(self) -> int:
        return self.result.returncode
