"""Starting the processes of rows, and running many rows at once on
threads of this process; the caller's thread sees every finished row."""

import errno
import os
import queue
import shutil
import signal
import subprocess
import threading
import time
from typing import Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, TypeVar

from ._server import RowServer, find_server

Item = TypeVar("Item")
Done = TypeVar("Done")


def usable_cores() -> int:
    """The cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def make_files(cwd: str, dirs: Sequence[str], copies: Sequence[Tuple[str, str]]) -> None:
    """Makes the directories dirs in cwd and copies each (from, to) there
    with its mode and time stamps, as the row server does in its fork."""
    for name in dirs:
        os.mkdir(os.path.join(cwd, name))
    for source, target in copies:
        shutil.copy2(os.path.join(cwd, source), os.path.join(cwd, target))


class _Subprocess:
    """A run started as a process of its own (no row server), the leader of
    a process group of its own: its position is written to its standard
    input when waited for, a signal reaches its whole group, and what is
    left of the group when the leader ends is killed."""

    def __init__(self, command: List[str], position: str, **options) -> None:
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, process_group=0,
                                         **options)
        self._position: Optional[bytes] = position.encode()

    def _write_position(self) -> None:
        if self._position is None:
            return
        position, self._position = self._position, None
        try:
            self._process.stdin.write(position)
        except BrokenPipeError:
            pass   # the run ended without reading it; its status tells why
        finally:
            try:
                self._process.stdin.close()
            except BrokenPipeError:
                pass

    def wait(self, timeout: Optional[float] = None) -> int:
        self._write_position()
        if self._process.returncode is None:
            # The leader's number names the group until it is reaped.
            deadline = None if timeout is None else time.monotonic() + timeout
            while True:
                try:
                    ended = os.waitid(os.P_PID, self._process.pid,
                                      os.WEXITED | os.WNOWAIT | (0 if deadline is None
                                                                 else os.WNOHANG))
                except ChildProcessError:
                    break    # reaped already
                if ended is not None:
                    self.send_signal(signal.SIGKILL)
                    break
                if time.monotonic() >= deadline:
                    raise subprocess.TimeoutExpired(self._process.args, timeout)
                time.sleep(0.02)
        return self._process.wait()

    def send_signal(self, number: int) -> None:
        if self._process.returncode is None:
            try:
                os.killpg(self._process.pid, number)
            except (ProcessLookupError, PermissionError):
                pass


class Launcher:
    """Starts the processes of many runs and stops them all at once: after
    stop() no run starts and every started one is sent SIGTERM. Each run is
    the leader of a process group of its own, which every signal to it
    reaches: a signal to the caller's group (the terminal's Ctrl-C) reaches
    the caller only, which then stops the runs itself. At most jobs runs (0:
    any number) are started or running at once; start() waits for a turn.
    With use_server, runs of a program with a row server beside it (see
    _server) are forks of one server, started on the first run and ended by
    close(); other runs are processes of their own."""

    def __init__(self, use_server: bool = True, jobs: int = 0) -> None:
        self._use_server = use_server
        self._lock = threading.Lock()
        self._running: set = set()
        self._servers: Dict[str, Optional[RowServer]] = {}
        self._pid = os.getpid()
        self._jobs = 0
        self._slots: Optional[threading.Semaphore] = None
        self.limit(jobs)
        self.stopped = False

    def limit(self, jobs: int) -> None:
        """At most jobs runs at once from now on (0: any number)."""
        with self._lock:
            self._jobs = jobs
            self._slots = threading.Semaphore(jobs) if jobs > 0 else None
            for server in self._servers.values():
                if server is not None:
                    server.limit(jobs)

    def _server(self, program: str) -> Optional[RowServer]:
        if self._pid != os.getpid():    # a forked copy: the server belongs to the parent
            self._servers, self._pid = {}, os.getpid()
        if program not in self._servers:
            path = find_server(program) if self._use_server else None
            server = RowServer(path) if path else None
            if server is not None and self._jobs:
                server.limit(self._jobs)
            self._servers[program] = server
        return self._servers[program]

    def start(self, command: List[str], cwd: str, env: Mapping[str, str], position: str,
              output: str, dirs: Sequence[str] = (), copies: Sequence[Tuple[str, str]] = ()):
        """The started run (with wait() and send_signal()) of command in cwd
        with exactly the environment env, position on standard input and
        standard output and error to output (made or truncated), after
        making dirs and copies in cwd (see make_files); None once stopped.
        Raises OSError when it cannot start."""
        with self._lock:
            if self.stopped:
                return None
            server = self._server(command[0])
            if server is not None:
                process = server.submit(command, cwd, env, position, output, dirs, copies)
                self._running.add(process)
            slots = self._slots
        if server is not None:
            try:
                process.wait_started()
            except OSError as error:
                self.finished(process)
                if self.stopped and error.errno == errno.ECANCELED:
                    return None
                raise
            return process
        if slots is not None:
            slots.acquire()
        try:
            with self._lock:
                if self.stopped:
                    return None
                make_files(cwd, dirs, copies)
                with open(os.path.join(cwd, output), "wb") as stream:
                    process = _Subprocess(command, position, cwd=cwd, env=env, stdout=stream,
                                          stderr=subprocess.STDOUT)
                process.slots = slots
                self._running.add(process)
                return process
        except BaseException:
            if slots is not None:
                slots.release()
            raise

    def finished(self, process) -> None:
        with self._lock:
            if process in self._running:
                self._running.discard(process)
                slots = getattr(process, "slots", None)
                if slots is not None:
                    slots.release()

    def stop(self, grace: float = 10.0) -> None:
        """Stops every run: SIGTERM to its group, then SIGKILL to those alive
        after grace seconds."""
        with self._lock:
            self.stopped = True
            running = list(self._running)
        for process in running:
            process.send_signal(signal.SIGTERM)
        for process in running:
            try:
                process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                process.send_signal(signal.SIGKILL)
                process.wait()

    def close(self) -> None:
        """Ends the row servers (their runs must have ended)."""
        with self._lock:
            servers = [server for server in self._servers.values() if server is not None]
            self._servers = {}
        for server in servers:
            server.close()


def run_all(items: Iterable[Item], work: Callable[[Item, Launcher], Done],
            finished: Callable[[Item, Done], None], jobs: Optional[int] = None,
            launcher: Optional[Launcher] = None) -> None:
    """Calls work(item, launcher) for every item, with jobs runs at once
    (default: the cores), and finished(item, result) in the calling thread
    as each ends, in the order they end. Twice as many threads as jobs do
    the work, so that a row's own preparing and reading overlap with the
    runs and the launcher always has the next run at hand. An exception in
    the calling thread (KeyboardInterrupt, or one raised by a signal handler
    or by finished) stops the launcher, so that no further row starts and
    every running one is ended, waits for the threads and is raised again;
    so is the first exception of a work call. The launcher is closed at the end."""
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
    launcher.limit(jobs)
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

    threads = [threading.Thread(target=worker, daemon=True)
               for _ in range(min(count, 2 * jobs))]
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
