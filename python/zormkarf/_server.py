"""The row server (zormkarf-rows): one process that has loaded the task and
starts each run as a fork of itself, so that a run costs no program start.
A run gets what a process of its own would get: its working directory,
exactly its environment, its standard input, its output file, the umask of
the caller, the signal state of a new process, and a process group of its
own, which every signal to the run reaches and which ends with it."""

import errno
import itertools
import os
import signal
import subprocess
import threading
import time
from typing import TYPE_CHECKING, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

if TYPE_CHECKING:
    from ._pool import Launch

SERVER = "zormkarf-rows"
# The server to use: its path, or empty for a process of its own per run.
SERVER_VARIABLE = "ZORMKARF_ROW_SERVER"


def find_server(program: str, environ: Mapping[str, str] = os.environ) -> Optional[str]:
    """The row server of program: $ZORMKARF_ROW_SERVER when set (None when
    empty), else the zormkarf-rows beside the program's real file, else None."""
    if SERVER_VARIABLE in environ:
        return environ[SERVER_VARIABLE] or None
    path = os.path.join(os.path.dirname(os.path.realpath(program)), SERVER)
    return path if os.path.isfile(path) and os.access(path, os.X_OK) else None


def _field(value: "str | bytes") -> bytes:
    data = os.fsencode(value) if isinstance(value, str) else value
    return b"%d:%s" % (len(data), data)


def _shares(one: "Launch", other: "Launch") -> bool:
    """True when two launches can go in one runs request."""
    return (one.env is other.env and one.output == other.output and one.dirs == other.dirs
            and one.copies == other.copies)


def _umask() -> int:
    """The process's umask, read without changing it."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)   # not thread-safe; only where /proc does not tell
    os.umask(mask)
    return mask


class ServerRun:
    """A run sent to the server: the part of subprocess.Popen that a row needs."""

    def __init__(self, server: "RowServer", key: str,
                 on_end: Optional[Callable[["ServerRun"], None]] = None) -> None:
        self._server = server
        self._key = key
        self._on_end = on_end
        self._started = threading.Event()
        self._ended = threading.Event()
        self.pid: Optional[int] = None
        self.started: Optional[float] = None   # time.time() as its start was reported
        self.error = 0
        self.reason = ""
        self.returncode: Optional[int] = None

    def wait_started(self) -> None:
        """Waits until the run's set-up is done (it may wait its turn under
        the server's limit of runs at once); raises OSError when it could not
        be set up, was dropped (ECANCELED) or the request was refused (EINVAL)."""
        try:
            self._started.wait()
        except BaseException:   # interrupted: the run, started or not, is not left running
            self.send_signal(signal.SIGINT)
            raise
        failure = self.failure()
        if failure is not None:
            raise failure

    def wait(self, timeout: Optional[float] = None) -> int:
        """The exit status (minus the signal's number when one ended it);
        raises subprocess.TimeoutExpired after timeout seconds."""
        if not self._ended.wait(timeout):
            raise subprocess.TimeoutExpired(self._key, timeout)
        assert self.returncode is not None
        return self.returncode

    def poll(self) -> Optional[int]:
        return self.returncode

    def failure(self) -> Optional[OSError]:
        """Why the run could not be set up (see wait_started); None when it started."""
        return OSError(self.error, self.reason or os.strerror(self.error)) if self.error else None

    def send_signal(self, number: int) -> None:
        """Sends the signal to the run's process group while the run has not
        ended (never to another process); a run still waiting its turn is dropped."""
        if not self._ended.is_set():
            try:
                self._server.send(b"4:kill" + _field(self._key) + _field(str(int(number))))
            except OSError:
                pass   # the server has ended, and its runs with it

    def terminate(self) -> None:
        self.send_signal(signal.SIGTERM)

    def kill(self) -> None:
        self.send_signal(signal.SIGKILL)


class RowServer:
    """A running zormkarf-rows with a thread reading its reports. Several
    threads may start runs at once. If the server ends, every run it had
    started counts as ended by SIGKILL (the server's runs die with it)."""

    def __init__(self, path: str) -> None:
        self._process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         start_new_session=True)
        self._lock = threading.Lock()
        self._runs: Dict[str, ServerRun] = {}
        self._keys = itertools.count(1)
        self._gone = False
        self._entries: Dict[Tuple[str, str], bytes] = {}
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def limit(self, jobs: int) -> None:
        """Lets at most jobs runs (0: any number) be set up or running at
        once; the others wait their turn in the server, in the order sent."""
        self.send(b"4:jobs" + _field(str(int(jobs))))

    def submit(self, argv: List[str], cwd: str, env: Mapping[str, str], position: str,
               output: str, dirs: Sequence[str] = (),
               copies: Sequence[Tuple[str, str]] = ()) -> ServerRun:
        """Sends the run of argv (argv[0] the program's path, as the run sees
        it) in a process group of its own, with position on standard input
        and standard output and error to output (made or truncated; relative
        to cwd), after making the directories dirs and copying each (from,
        to) file in cwd. Returns at once; see ServerRun.wait_started."""
        key = str(next(self._keys))
        run = ServerRun(self, key)
        words = [_field(word) for word in argv]
        entries = [self._entry(name, value) for name, value in env.items()]
        request = b"".join([b"3:run", _field(key), _field(cwd), _field(output),
                            _field(position.encode()), _field("%o" % _umask()),
                            _field(str(len(words))), *words,
                            _field(str(len(entries))), *entries,
                            _field(str(len(dirs))), *(_field(name) for name in dirs),
                            _field(str(len(copies))),
                            *(_field(name) for pair in copies for name in pair)])
        with self._lock:
            self._runs[key] = run
        self.send(request)
        return run

    def submit_runs(self, launches: Sequence["Launch"],
                    on_end: Callable[[ServerRun], None]) -> List[ServerRun]:
        """Sends the launches (see _pool.Launch) in runs requests, one for each
        lot sharing their environment, output, directories and copies, and
        returns their runs at once. on_end(run) is called, in the thread
        reading the reports, as each has ended or could not be set up."""
        runs = [ServerRun(self, str(next(self._keys)), on_end) for _ in launches]
        requests = []
        umask = "%o" % _umask()
        lot_start = 0
        for at in range(1, len(launches) + 1):
            if at < len(launches) and _shares(launches[at], launches[lot_start]):
                continue
            lot = launches[lot_start:at]
            first = lot[0]
            entries = [self._entry(name, value) for name, value in first.env.items()]
            requests += [b"4:runs", _field(first.output), _field(umask),
                         _field(str(len(entries))), *entries,
                         _field(str(len(first.dirs))), *(_field(name) for name in first.dirs),
                         _field(str(len(first.copies))),
                         *(_field(name) for pair in first.copies for name in pair),
                         _field(str(len(lot)))]
            for run, launch in zip(runs[lot_start:at], lot):
                own = [_field(os.fsencode(name) + b"=" + os.fsencode(value))
                       for name, value in launch.own.items()]
                requests += [_field(run._key), _field(launch.cwd),
                             _field(launch.position.encode()), _field(str(len(launch.command))),
                             *(_field(word) for word in launch.command),
                             _field(str(len(own))), *own]
            lot_start = at
        with self._lock:
            for run in runs:
                self._runs[run._key] = run
        self.send(b"".join(requests))
        return runs

    def _entry(self, name: str, value: str) -> bytes:
        """The environment entry's field; rows share most entries, so they are kept."""
        field = self._entries.get((name, value))
        if field is None:
            if len(self._entries) > 4096:
                self._entries.clear()
            field = self._entries[(name, value)] = _field(os.fsencode(name) + b"=" +
                                                          os.fsencode(value))
        return field

    def start(self, argv: List[str], cwd: str, env: Mapping[str, str], position: str,
              output: str, dirs: Sequence[str] = (),
              copies: Sequence[Tuple[str, str]] = ()) -> ServerRun:
        """submit, then waits until the run has started. Raises OSError when
        it cannot start."""
        run = self.submit(argv, cwd, env, position, output, dirs, copies)
        run.wait_started()
        return run

    def send(self, request: bytes) -> None:
        with self._lock:
            if self._gone:
                raise OSError(errno.EPIPE, f"{SERVER} has ended")
            try:
                self._process.stdin.write(request)
                self._process.stdin.flush()
            except (BrokenPipeError, ValueError):
                raise OSError(errno.EPIPE, f"{SERVER} has ended") from None

    def _read(self) -> None:
        for line in self._process.stdout:
            kind, key, value = line.decode(errors="replace").rstrip("\n").split(" ", 2)
            with self._lock:
                run = self._runs.get(key)
                if run is None:
                    continue
                if kind == "started":
                    run.pid = int(value)
                    run.started = time.time()
                elif kind == "failed":
                    run.error = int(value)
                    del self._runs[key]
                elif kind == "refused":
                    run.error, run.reason = errno.EINVAL, f"{SERVER} refused the run: {value}"
                    del self._runs[key]
                elif kind == "ended":
                    run.returncode = int(value)
                    del self._runs[key]
            if kind != "started":
                if run.returncode is None:
                    run.returncode = 127   # never ran: the status of a program not started
                run._ended.set()
            run._started.set()
            if kind != "started" and run._on_end is not None:
                run._on_end(run)
        with self._lock:
            self._gone = True
            left = list(self._runs.values())
            self._runs.clear()
        for run in left:
            if not run._started.is_set():
                run.error = errno.EPIPE
            run.returncode = -signal.SIGKILL
            run._started.set()
            run._ended.set()
            if run._on_end is not None:
                run._on_end(run)

    def close(self) -> None:
        """Ends the server (and any run it still has) and waits for it."""
        with self._lock:
            self._gone = True
            try:
                self._process.stdin.close()
            except BrokenPipeError:
                pass
        self._process.wait()
        self._reader.join()
        self._process.stdout.close()
