"""Runs many rows at once on threads of this process, each thread waiting
for its task process; the caller's thread sees every finished row."""

import os
import queue
import threading
from typing import Callable, Iterable, Optional, TypeVar

from ._row import Launcher

Item = TypeVar("Item")
Done = TypeVar("Done")


def usable_cores() -> int:
    """The cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def run_all(items: Iterable[Item], work: Callable[[Item, Launcher], Done],
            finished: Callable[[Item, Done], None], jobs: Optional[int] = None,
            launcher: Optional[Launcher] = None) -> None:
    """Calls work(item, launcher) for every item, jobs at a time (default: the
    cores), and finished(item, result) in the calling thread as each ends, in
    the order they end. An exception in the calling thread (KeyboardInterrupt,
    or one raised by a signal handler or by finished) stops the launcher, so
    that no further row starts and every running one is ended, waits for the
    threads and is raised again; so is the first exception of a work call.
    The launcher is closed at the end."""
    launcher = launcher or Launcher()
    try:
        _run_all(items, work, finished, jobs, launcher)
    finally:
        launcher.close()


def _run_all(items: Iterable[Item], work: Callable[[Item, Launcher], Done],
             finished: Callable[[Item, Done], None], jobs: Optional[int],
             launcher: Launcher) -> None:
    pending: "queue.SimpleQueue" = queue.SimpleQueue()
    count = 0
    for item in items:
        pending.put(item)
        count += 1
    jobs = max(1, min(jobs or usable_cores(), count))
    results: "queue.SimpleQueue" = queue.SimpleQueue()
    stop = threading.Event()

    def worker() -> None:
        while not stop.is_set():
            try:
                item = pending.get_nowait()
            except queue.Empty:
                return
            try:
                results.put((item, work(item, launcher), None))
            except BaseException as error:  # given to the calling thread
                results.put((item, None, error))
                return

    threads = [threading.Thread(target=worker, daemon=True) for _ in range(jobs)]
    for thread in threads:
        thread.start()
    try:
        for _ in range(count):
            item, result, error = results.get()
            if error is not None:
                raise error
            finished(item, result)
    except BaseException:
        stop.set()
        launcher.stop()
        for thread in threads:
            thread.join()
        raise
    for thread in threads:
        thread.join()
