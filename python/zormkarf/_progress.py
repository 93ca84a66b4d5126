"""The count of rows done while many run: a tqdm progress bar where tqdm is
installed (a widget in a notebook, a bar on a terminal), else a line on
standard error, rewritten in place on a terminal or in a notebook."""

import sys
from typing import Any, Optional


def _rewritable(stream: Any) -> bool:
    """True when a carriage return goes back over the line: a terminal, or
    a notebook's output area."""
    try:
        if stream.isatty():
            return True
    except (AttributeError, ValueError):
        return False
    return "ipykernel" in sys.modules


class Progress:
    """Shows total - done rows to go; row() after each row, close() at the end."""

    def __init__(self, total: int, label: str) -> None:
        self.total = total
        self.label = label
        self.done = self.failed = 0
        self._bar: Optional[Any] = None
        try:
            from tqdm.auto import tqdm
        except ImportError:
            self._rewrite = _rewritable(sys.stderr)
        else:
            self._bar = tqdm(total=total, desc=label, unit="row")

    def text(self) -> str:
        return f"{self.label}: {self.done}/{self.total} rows done, {self.failed} failed"

    def row(self, failed: bool) -> None:
        self.done += 1
        self.failed += failed
        if self._bar is not None:
            self._bar.set_postfix(failed=self.failed, refresh=False)
            self._bar.update(1)
        else:
            # One write a line, so that a signal handled meanwhile never
            # splits it.
            sys.stderr.write(("\r" + self.text()) if self._rewrite else self.text() + "\n")
            sys.stderr.flush()

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
        elif self._rewrite and self.done:
            print(file=sys.stderr, flush=True)
