"""The row server: each run gets what a process of its own would get, its
status is reported, and no run outlives the server. The server's loop runs
a probe (tests/row_probe.cpp) that prints what its process was given."""

import errno
import os
import signal
import time

import pytest

from zormkarf import _row, _server

PROBE = os.environ["ZORMKARF_ROW_PROBE"]


@pytest.fixture
def server():
    started = _server.RowServer(PROBE)
    yield started
    started.close()


def probe_run(server, tmp_path, words, env, position="", new_session=False):
    output = tmp_path / "out"
    output.write_bytes(b"")
    run = server.start(["/some/where/zormkarf", *words], str(tmp_path), env, position,
                       str(output), new_session)
    return run, output


def lines(output, prefix):
    return [line[len(prefix):] for line in output.read_text().splitlines()
            if line.startswith(prefix)]


@pytest.mark.parametrize("new_session", [False, True])
def test_a_run_gets_what_a_process_of_its_own_gets(server, tmp_path, new_session):
    env = {"PFILES": "pfiles;/a b:/c", "ODD": "x=y  z", "EMPTY": ""}
    position = "400 350\n\t\u00e9 end"
    run, output = probe_run(server, tmp_path, ["a b", "", "c=d"], env, position, new_session)
    assert run.wait() == 0
    assert lines(output, "cwd ") == [str(tmp_path)]
    assert lines(output, "stdin ") == [f"{len(position.encode())} 400 350"]
    assert sorted(lines(output, "env ")) == sorted(f"{k}={v}" for k, v in env.items())
    assert lines(output, "arg ") == ["/some/where/zormkarf", "a b", "", "c=d"]
    assert lines(output, "umask ") == ["%o" % _server._umask()]
    assert lines(output, "blocked ") == ["0"] and lines(output, "sigpipe ") == ["default"]
    assert lines(output, "own session ") == ["yes" if new_session else "no"]
    assert lines(output, "fds") == [" 0 1 2"]


def test_exit_status_signals_and_refused_starts(server, tmp_path):
    cases = [(["exit", "3"], None, 3), (["abort"], None, -signal.SIGABRT),
             (["wait"], signal.SIGTERM, -signal.SIGTERM), (["wait"], signal.SIGKILL, -signal.SIGKILL)]
    for words, sent, status in cases:
        run, _ = probe_run(server, tmp_path, words, {})
        if sent:
            run.send_signal(sent)
        assert run.wait(timeout=20) == status, words
    run.send_signal(signal.SIGTERM)   # ended: nothing is sent, nothing fails
    with pytest.raises(OSError) as missing:
        server.start(["zormkarf"], str(tmp_path / "none"), {}, "", str(tmp_path / "out"), False)
    assert missing.value.errno == errno.ENOENT


def gone(pid, within=10.0):
    """True once no process pid exists (or only its zombie)."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


@pytest.mark.parametrize("how", ["SIGTERM", "SIGINT", "end of input", "SIGKILL"])
def test_no_run_outlives_the_server(tmp_path, how):
    server = _server.RowServer(PROBE)
    runs = [probe_run(server, tmp_path, ["wait"], {})[0] for _ in range(3)]
    if how == "end of input":
        server.close()
    else:
        os.kill(server._process.pid, getattr(signal, how))
        server._process.wait(timeout=20)
        server.close()
    for run in runs:
        assert run.wait(timeout=20) in (-signal.SIGTERM, -signal.SIGKILL)
        assert gone(run.pid)


def test_the_built_task_runs_from_its_server():
    program = os.environ["ZORMKARF"]
    assert _server.find_server(program) == os.path.join(os.path.dirname(program), "zormkarf-rows")
    launcher = _row.Launcher()
    try:
        assert launcher._server(program) is not None
        assert _row.Launcher(use_server=False)._server(program) is None
    finally:
        launcher.close()
