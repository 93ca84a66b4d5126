"""What a run gives back: Result, and Error for a run that failed."""

from typing import Any, Dict, Mapping, Optional


class Result:
    """The outcome of one run of the task.

    returncode   the task's exit status (0: the ARF was written)
    arf          the ARF's path, None when the run wrote none
    report       why the run failed ('' when it did not)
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
                 parameters: Mapping[str, Any], directory: Optional[str] = None) -> None:
        self.returncode = returncode
        self.arf = arf
        self.report = report
        self.calibration: Dict[str, str] = dict(calibration)
        self.log = log
        self.output = output
        self.parameters: Dict[str, Any] = dict(parameters)
        self.directory = directory
        self._columns: Optional[Dict[str, Any]] = None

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


class Error(RuntimeError):
    """A run that ended with a non-zero exit status; its text is the run's report."""

    def __init__(self, result: Result) -> None:
        super().__init__(result.report or f"exit status {result.returncode}")
        self.result = result

    @property
    def returncode(self) -> int:
        return self.result.returncode
