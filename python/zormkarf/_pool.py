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
from typing import (Callable, Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence, Tuple,
                    TypeVar)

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


class Launch(NamedTuple):
    """A run to start: command (command[0] the program's path, as the run
    sees it) in cwd with exactly the environment env and then the entries
    own (which replace those of env of the same name), position on standard
    input and standard output and error to output (relative to cwd; made or
    truncated), after making dirs and copies in cwd (see make_files). Runs
    whose env is the same object share it in one request to the row server."""
    command: List[str]
    cwd: str
    env: Mapping[str, str]
    own: Mapping[str, str]
    position: str
    output: str
    dirs: Sequence[str] = ()
    copies: Sequence[Tuple[str, str]] = ()


class Ended(NamedTuple):
    """How a run of run_all ended."""
    status: int                 # its exit status, 128 plus a signal's number for a signal
    error: Optional[OSError]    # why it could not start (status 127), or None
    started: float              # time.time() as it started, or failed to


class _Unstarted:
    """A run that could not be started: ended at once, with the reason."""

    def __init__(self, error: OSError) -> None:
        self.error = error
        self.returncode = 127
        self.started = time.time()

    def failure(self) -> Optional[OSError]:
        return self.error

    def wait(self, timeout: Optional[float] = None) -> int:
        return self.returncode

    def send_signal(self, number: int) -> None:
        pass


class _Subprocess:
    """A run started as a process of its own (no row server), the leader of
    a process group of its own: its position is written to its standard
    input when waited for, a signal reaches its whole group, and what is
    left of the group when the leader ends is killed."""

    def __init__(self, command: List[str], position: str, **options) -> None:
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, process_group=0,
                                         **options)
        self.started = time.time()
        self._position: Optional[bytes] = position.encode()
        self._writing = threading.Lock()

    def _write_position(self) -> None:
        with self._writing:   # the thread waiting for it and a stop may both get here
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

    @property
    def returncode(self) -> Optional[int]:
        return self._process.returncode

    def failure(self) -> Optional[OSError]:
        return None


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

    def queues(self, program: str) -> bool:
        """True when runs of program submitted beyond the limit wait their
        turn in a row server; else submit starts each at once."""
        with self._lock:
            return self._server(program) is not None

    def submit(self, launches: Sequence[Launch], on_end: Callable[[object], None]) -> List[object]:
        """Starts the launches (all of one program) and returns their runs
        at once, each with wait(), send_signal(), failure() and, once
        ended, returncode. on_end(run) is called, in another thread, as each
        ends or cannot start (failure() then says why); call finished(run)
        afterwards. A run of a program without a row server starts at once,
        whatever the limit: the caller keeps to it."""
        if not launches:
            return []
        with self._lock:
            if self.stopped:
                return [self._unstarted(OSError(errno.ECANCELED, os.strerror(errno.ECANCELED)),
                                        on_end) for _ in launches]
            server = self._server(launches[0].command[0])
            if server is not None:
                try:
                    runs = server.submit_runs(launches, on_end)
                except OSError as error:   # the server has ended
                    return [self._unstarted(error, on_end) for _ in launches]
                self._running.update(runs)
                return runs
        return [self._start_own(launch, on_end) for launch in launches]

    @staticmethod
    def _unstarted(error: OSError, on_end: Callable[[object], None]) -> _Unstarted:
        run = _Unstarted(error)
        on_end(run)
        return run

    def _start_own(self, launch: Launch, on_end: Callable[[object], None]):
        """A run of its own, waited for in a thread of its own."""
        try:
            with self._lock:
                make_files(launch.cwd, launch.dirs, launch.copies)
                with open(os.path.join(launch.cwd, launch.output), "wb") as stream:
                    process = _Subprocess(launch.command, launch.position, cwd=launch.cwd,
                                          env={**launch.env, **launch.own}, stdout=stream,
                                          stderr=subprocess.STDOUT)
                self._running.add(process)
        except OSError as error:
            return self._unstarted(error, on_end)

        def waiter() -> None:
            process.wait()
            on_end(process)
        threading.Thread(target=waiter, daemon=True).start()
        return process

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


def run_all(items: Iterable[Item], begin: Callable[[Item], "Launch | Done"],
            end: Callable[[Item, Ended], Done], finished: Callable[[Item, Done], None],
            jobs: Optional[int] = None, launcher: Optional[Launcher] = None) -> None:
    """Runs every item, jobs at once (default: the cores), all in the
    calling thread: begin(item) gives the Launch of its run (or, when it
    has none, its result), end(item, ended) the item's result once its run
    has ended, and finished(item, result) follows, in the order the runs
    end. Through a row server the next runs are sent ahead, several in a
    request, so that a run that ends is followed at once. An exception in
    the calling thread (KeyboardInterrupt, or one raised by a signal
    handler, begin, end or finished) stops the launcher, so that no further
    run starts and every running one is ended; the runs that still ended
    with status 0 get their end call (not finished), and the exception goes
    on. The launcher is closed at the end."""
    launcher = launcher or Launcher()
    try:
        _run_all(list(items), begin, end, finished, jobs, launcher)
    finally:
        launcher.close()


def _run_all(items: List[Item], begin: Callable[[Item], "Launch | Done"],
             end: Callable[[Item, Ended], Done], finished: Callable[[Item, Done], None],
             jobs: Optional[int], launcher: Launcher) -> None:
    jobs = max(1, min(jobs or usable_cores(), len(items)))
    launcher.limit(jobs)
    ended: "queue.SimpleQueue" = queue.SimpleQueue()
    live: Dict[object, Item] = {}
    upcoming = iter(items)
    ahead = [jobs]   # runs kept submitted: twice jobs where a server queues them

    def fill() -> None:
        lot: List[Tuple[Item, Launch]] = []
        while len(live) + len(lot) < ahead[0]:
            item = next(upcoming, _NONE)
            if item is _NONE:
                break
            launch = begin(item)
            if not isinstance(launch, Launch):
                finished(item, launch)
                continue
            if not live and not lot and launcher.queues(launch.command[0]):
                ahead[0] = 2 * jobs
            lot.append((item, launch))
        if lot:
            runs = launcher.submit([launch for _, launch in lot], ended.put)
            for (item, _), run in zip(lot, runs):
                live[run] = item

    try:
        fill()
        while live:
            done = [ended.get()]
            while True:
                try:
                    done.append(ended.get_nowait())
                except queue.Empty:
                    break
            for run in done:
                item = live.pop(run)
                launcher.finished(run)
                finished(item, end(item, _ended(run)))
            fill()
    except BaseException:
        launcher.stop()
        for run, item in live.items():
            launcher.finished(run)
            if run.returncode == 0:
                end(item, _ended(run))
        raise


_NONE = object()


def _ended(run) -> Ended:
    status = run.returncode
    return Ended(128 - status if status < 0 else status, run.failure(),
                 run.started if run.started is not None else time.time())
