"""The row server: each run gets what a process of its own would get, in a
process group of its own that ends with it; its status is reported; every
field of a request is checked; no run outlives the server, which never
waits on one run or on its reader. The server's loop runs a probe
(tests/row_probe.cpp) that prints what its process was given."""

import errno
import fcntl
import os
import signal
import stat
import subprocess
import sys
import time

import pytest

from zormkarf import _pool, _row, _server

PROBE = os.environ["ZORMKARF_ROW_PROBE"]
SOURCE = os.environ["ZORMKARF_SOURCE"]


@pytest.fixture
def server():
    started = _server.RowServer(PROBE)
    yield started
    started.close()


def probe_run(server, tmp_path, words, env, position="", dirs=(), copies=()):
    output = tmp_path / "out"
    run = server.start(["/some/where/zormkarf", *words], str(tmp_path), env, position,
                       str(output), dirs, copies)
    return run, output


def lines(output, prefix):
    return [line[len(prefix):] for line in output.read_text().splitlines()
            if line.startswith(prefix)]


def gone(pid, within=10.0):
    """True once no process pid exists (or only its zombie)."""
    deadline = time.monotonic() + within
    while True:
        try:
            with open(f"/proc/{pid}/stat") as status:
                if status.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)


def child_of(output, within=10.0):
    """The pid that a probe or wrapper wrote as its child's ("child PID")."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        found = lines(output, "child ") if output.exists() else []
        if found:
            return int(found[0])
        time.sleep(0.02)
    raise AssertionError(f"no child in {output}")


def test_a_run_gets_what_a_process_of_its_own_gets(server, tmp_path):
    env = {"PFILES": "pfiles;/a b:/c", "ODD": "x=y  z", "EMPTY": ""}
    position = "400 350\n\t\u00e9 end"
    source = tmp_path / "source.par"
    source.write_text("a parameter file\n")
    os.chmod(source, 0o640)
    os.utime(source, ns=(1_000_000_123, 2_000_000_456))
    (tmp_path / "out").write_text("what an earlier run wrote, longer than this run's output\n" * 200)
    run, output = probe_run(server, tmp_path, ["a b", "", "c=d"], env, position,
                            ["made", "made/inner"], [(str(source), "made/inner/copy.par")])
    assert run.wait() == 0
    assert "earlier run" not in output.read_text()
    assert lines(output, "cwd ") == [str(tmp_path)]
    assert lines(output, "stdin ") == [f"{len(position.encode())} 400 350"]
    assert sorted(lines(output, "env ")) == sorted(f"{k}={v}" for k, v in env.items())
    assert lines(output, "arg ") == ["/some/where/zormkarf", "a b", "", "c=d"]
    assert lines(output, "umask ") == ["%o" % _server._umask()]
    assert lines(output, "blocked ") == ["0"] and lines(output, "sigpipe ") == ["default"]
    assert lines(output, "own group ") == ["yes"] and lines(output, "own session ") == ["no"]
    assert lines(output, "fds") == [" 0 1 2"]
    copy = tmp_path / "made" / "inner" / "copy.par"
    assert copy.read_text() == "a parameter file\n"
    assert stat.S_IMODE(copy.stat().st_mode) == 0o640
    assert copy.stat().st_mtime_ns == 2_000_000_456


def test_exit_status_signals_and_refused_starts(server, tmp_path):
    cases = [(["exit", "3"], None, 3), (["abort"], None, -signal.SIGABRT),
             (["wait"], signal.SIGTERM, -signal.SIGTERM), (["wait"], signal.SIGKILL, -signal.SIGKILL)]
    for words, sent, status in cases:
        run, _ = probe_run(server, tmp_path, words, {})
        if sent:
            run.send_signal(sent)
        assert run.wait(timeout=20) == status, words
    run.send_signal(signal.SIGTERM)   # ended: nothing is sent, nothing fails
    failures = [(str(tmp_path / "none"), (), errno.ENOENT),         # no working directory
                (str(tmp_path), ["out"], errno.EEXIST),              # a directory to make exists
                (str(tmp_path), (), errno.ENXIO)]                    # OUTPUT a FIFO without reader
    os.mkfifo(tmp_path / "fifo")
    for cwd, dirs, code in failures:
        output = str(tmp_path / ("fifo" if code == errno.ENXIO else "out"))
        with pytest.raises(OSError) as failed:
            server.start(["zormkarf"], cwd, {}, "", output, dirs)
        assert failed.value.errno == code
    with pytest.raises(OSError) as refused:   # the client reads a refusal and its reason
        server.start(["zormkarf"], str(tmp_path), {"": "x"}, "", "out")
    assert refused.value.errno == errno.EINVAL and "environment entry" in str(refused.value)
    run, _ = probe_run(server, tmp_path, ["exit", "0"], {})
    assert run.wait(timeout=20) == 0


def test_the_limit_of_runs_at_once(server, tmp_path):
    server.limit(2)
    runs = [server.submit(["zormkarf", "wait"], str(tmp_path), {}, "", f"out{n}")
            for n in range(4)]
    for run in runs[:2]:
        run.wait_started()
    time.sleep(0.3)
    assert not runs[2]._started.is_set() and not runs[3]._started.is_set()
    runs[3].send_signal(signal.SIGTERM)     # dropped while it waits
    with pytest.raises(OSError) as dropped:
        runs[3].wait_started()
    assert dropped.value.errno == errno.ECANCELED
    runs[0].send_signal(signal.SIGKILL)
    runs[2].wait_started()                  # its turn came when the first ended
    for run in (runs[1], runs[2]):
        run.send_signal(signal.SIGTERM)
        assert run.wait(timeout=20) == -signal.SIGTERM


WRAPPER = """#!/bin/sh
case "$1" in --*) exec "$ZORMKARF" "$@" ;; esac
sleep 300 &
echo "child $!" >> {children}
{rest}
"""


def wrapper(tmp_path, rest="wait"):
    """A wrapper script, the run's program, that starts a child and ends as rest says."""
    path = tmp_path / f"wrapper-{rest.split()[0]}.sh"
    path.write_text(WRAPPER.format(children=tmp_path / "children", rest=rest))
    path.chmod(0o755)
    return str(path)


@pytest.mark.parametrize("through", ["server", "process"])
@pytest.mark.parametrize("how", ["SIGTERM to the run", "SIGINT to the run",
                                 "the launcher stopped", "the first process ends"])
def test_a_run_is_a_process_group_that_ends_with_it(tmp_path, through, how):
    ends = how == "the first process ends"
    output = tmp_path / ("children" if through == "process" else "out")
    if through == "server":
        launcher = _pool.Launcher()
        server = _server.RowServer(PROBE)
        launcher._servers["probe"] = server
        command = ["probe", "leave" if ends else "family"]
    else:
        launcher = _pool.Launcher(use_server=False)
        command = [wrapper(tmp_path, "exit 0" if ends else "wait")]
    try:
        run = launcher.start(command, str(tmp_path), {"PATH": os.environ["PATH"]}, "",
                             str(tmp_path / "out"))
        child = child_of(output)
        if how.startswith("SIG"):
            run.send_signal(getattr(signal, how.split()[0]))
        elif how == "the launcher stopped":
            launcher.stop()
        status = run.wait(timeout=20)
        assert status == (0 if ends else -getattr(signal, how.split()[0], signal.SIGTERM))
        assert gone(child, within=2.0)
    finally:
        launcher.stop()
        launcher.close()


def test_a_wrappers_child_is_gone_after_sigterm_to_the_batch(user, example):
    (user / "out").mkdir()
    manifest = user / "spectra.tsv"
    manifest.write_text("phafile\toutfile\trawx\trawy\n" +
                        "".join(f"{example}/spectrum.pha\tout/r{n}.arf\t400\t350\n"
                                for n in range(1, 4)))
    program = wrapper(user)
    env = dict(os.environ, ZORMKARF=os.environ["ZORMKARF"])
    batch = subprocess.Popen([sys.executable, os.path.join(SOURCE, "scripts", "zormkarf-batch"),
                              "-j", "2", "--zormkarf", program, str(manifest)],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while len(lines(user / "children", "child ") if (user / "children").exists() else []) < 2:
        assert time.monotonic() < deadline and batch.poll() is None, batch.stderr.read()
        time.sleep(0.05)
    children = [int(pid) for pid in lines(user / "children", "child ")]
    batch.send_signal(signal.SIGTERM)
    batch.wait(timeout=30)
    batch.stderr.close()
    assert all(gone(child, within=2.0) for child in children)


@pytest.mark.parametrize("how", ["SIGTERM", "SIGINT", "end of input", "SIGKILL"])
def test_no_run_outlives_the_server(tmp_path, how):
    server = _server.RowServer(PROBE)
    runs = [probe_run(server, tmp_path, ["family"], {})[0] for _ in range(3)]
    children = [child_of(tmp_path / "out")]
    if how == "end of input":
        server.close()
    else:
        os.kill(server._process.pid, getattr(signal, how))
        server._process.wait(timeout=20)
        server.close()
    for run in runs:
        assert run.wait(timeout=20) in (-signal.SIGTERM, -signal.SIGKILL)
        assert gone(run.pid)
    if how != "SIGKILL":    # a server killed outright takes only the runs' first processes
        assert all(gone(child, within=2.0) for child in children)


def test_the_built_task_runs_from_its_server():
    program = os.environ["ZORMKARF"]
    assert _server.find_server(program) == os.path.join(os.path.dirname(program), "zormkarf-rows")
    launcher = _row.Launcher()
    try:
        assert launcher._server(program) is not None
        assert _row.Launcher(use_server=False)._server(program) is None
    finally:
        launcher.close()


# --------------------------------------------------------------- the protocol

def field(value):
    data = value.encode() if isinstance(value, str) else value
    return b"%d:%s" % (len(data), data)


def run_request(id="1", cwd="/", output="/dev/null", input="", umask="22",
                argv=("probe", "exit", "0"), env=("A=b",), dirs=(), copies=()):
    return b"".join([field("run"), field(id), field(cwd), field(output), field(input),
                     field(umask), field(str(len(argv))), *map(field, argv),
                     field(str(len(env))), *map(field, env), field(str(len(dirs))),
                     *map(field, dirs), field(str(len(copies))),
                     *(field(name) for pair in copies for name in pair)])


def runs_request(runs, output="out", umask="22", env=("A=shared", "B=b"), dirs=(), copies=()):
    """A runs request: runs are (id, cwd, input, argv, own env entries)."""
    parts = [field("runs"), field(output), field(umask), field(str(len(env))), *map(field, env),
             field(str(len(dirs))), *map(field, dirs), field(str(len(copies))),
             *(field(name) for pair in copies for name in pair), field(str(len(runs)))]
    for id, cwd, input, argv, own in runs:
        parts += [field(id), field(cwd), field(input), field(str(len(argv))), *map(field, argv),
                  field(str(len(own))), *map(field, own)]
    return b"".join(parts)


def converse(request, tmp_path, reports=0, timeout=20):
    """The server's exit status, report lines and standard error lines
    after request, the given number of reports and the end of its input."""
    errors = tmp_path / "stderr"
    with open(errors, "wb") as stream:
        server = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=stream)
    try:
        server.stdin.write(request)
        server.stdin.flush()
        got = [server.stdout.readline().decode() for _ in range(reports)]
        server.stdin.close()
        got += [line.decode() for line in server.stdout]
        status = server.wait(timeout=timeout)
    finally:
        server.kill()
        server.wait()
    return status, [line.rstrip("\n") for line in got], errors.read_text().splitlines()


REFUSED = [
    ("empty UMASK", run_request(umask=""), "1", "UMASK \"\""),
    ("UMASK not octal", run_request(umask="abc"), "1", "UMASK \"abc\""),
    ("UMASK with an 8", run_request(umask="8"), "1", "UMASK \"8\""),
    ("UMASK beyond 777", run_request(umask="1000"), "1", "UMASK \"1000\""),
    ("empty ID", run_request(id=""), "*", "ID \"\""),
    ("ID with a blank", run_request(id="a b"), "*", "ID \"a b\""),
    ("ID with a line break", run_request(id="a\n"), "*", "ID \"a\\x0a\""),
    ("empty CWD", run_request(cwd=""), "1", "CWD is empty"),
    ("empty OUTPUT", run_request(output=""), "1", "OUTPUT is empty"),
    ("path with a NUL", run_request(cwd="/tmp\0x"), "1", "CWD \"/tmp\\x00x\" holds a NUL"),
    ("no ARGV", run_request(argv=()), "1", "ARGV is empty"),
    ("argument with a NUL", run_request(argv=("probe", "a\0b")), "1", "argument \"a\\x00b\""),
    ("entry without =", run_request(env=("NAME",)), "1", "environment entry \"NAME\""),
    ("entry without a name", run_request(env=("=x",)), "1", "environment entry \"=x\""),
    ("empty DIR", run_request(dirs=("",)), "1", "DIR is empty"),
    ("empty TO", run_request(copies=(("/etc/hostname", ""),)), "1", "TO is empty"),
    ("signal 0", field("kill") + field("1") + field("0"), "1", "SIGNAL \"0\""),
    ("signal not a number", field("kill") + field("1") + field("TERM"), "1", "SIGNAL \"TERM\""),
    ("signal beyond the last", field("kill") + field("1") + field("99"), "1", "SIGNAL \"99\""),
    ("jobs not a number", field("jobs") + field("-1"), "*", "JOBS \"-1\""),
    ("shared entry without =", runs_request([("1", "/", "", ["probe"], [])], env=("NAME",)), "1",
     "environment entry \"NAME\""),
    ("shared UMASK not octal", runs_request([("1", "/", "", ["probe"], [])], umask="9"), "1",
     "UMASK \"9\""),
    ("own entry without a name", runs_request([("1", "/", "", ["probe"], ["=x"])]), "1",
     "environment entry \"=x\""),
    ("a run of runs without ARGV", runs_request([("1", "/", "", [], [])]), "1", "ARGV is empty"),
]


@pytest.mark.parametrize("name,request_,id,reason", REFUSED, ids=[case[0] for case in REFUSED])
def test_a_field_that_does_not_parse_is_refused(tmp_path, name, request_, id, reason):
    status, reports, errors = converse(request_ + run_request(id="next"), tmp_path, 3)
    assert status == 0
    assert len(reports) == 3 and reports[0].startswith(f"refused {id} {reason}")
    assert reports[1].startswith("started next ") and reports[2] == "ended next 0"
    assert errors == ["zormkarf-rows: request refused: " + reports[0].split(" ", 2)[2]]


def test_an_id_in_use_is_refused(tmp_path):
    request = run_request(id="a", argv=("probe", "wait")) + run_request(id="a") + \
        field("kill") + field("a") + field("9")
    status, reports, errors = converse(request, tmp_path, 3)
    assert 'refused a ID "a" is in use' in reports and reports[-1] == "ended a -9"
    assert [line.split()[:2] for line in reports if line.startswith("started")] == [["started", "a"]]
    assert errors == ['zormkarf-rows: request refused: ID "a" is in use']


MALFORMED = [
    ("a length that is no number", b"x:run", "byte 0 of a request: a length of digits"),
    ("an empty length", b":run", "byte 0 of a request: a length before ':'"),
    ("a length of ten digits", b"1234567890:", "a length of at most 9 digits"),
    ("a field beyond the longest", b"999999999:", "a field of at most"),
    ("an unknown kind", field("start") + field("1"), "unknown request \"start\""),
    ("ARGC no number", run_request().replace(b"1:3", b"1:x", 1), "ARGC as 1 to 6 decimal digits"),
    ("the input ending inside a request", run_request()[:-3], "the input ended inside a request"),
    ("RUNC no number", runs_request([])[:-3] + b"1:x", "RUNC as 1 to 6 decimal digits"),
    ("the input ending inside a runs request", runs_request([("1", "/", "", ["probe"], [])])[:-4],
     "the input ended inside a request"),
]


@pytest.mark.parametrize("name,request_,problem", MALFORMED, ids=[case[0] for case in MALFORMED])
def test_a_malformed_request_ends_the_server_saying_why(tmp_path, name, request_, problem):
    status, reports, errors = converse(run_request(id="before") + request_, tmp_path)
    assert status == 2
    assert reports[0].startswith("started before ") and reports[1].startswith("ended before ")
    assert len(reports) == 2
    assert len(errors) == 1 and errors[0].startswith("zormkarf-rows: malformed request: ")
    assert problem in errors[0]


def test_each_run_of_a_runs_request_starts_as_a_run_request_of_its_own(tmp_path):
    """The shared fields reach every run; a run's own entry replaces the
    shared one of its name; a run that does not parse is refused alone."""
    source = tmp_path / "source.par"
    source.write_text("shared copy\n")
    for name in ("a", "c"):
        (tmp_path / name).mkdir()
    runs = [("a", str(tmp_path / "a"), "1 2\n", ["probe", "exit", "0"], ["A=own", "C=c"]),
            ("b", str(tmp_path / "b"), "", [], []),
            ("a", str(tmp_path / "c"), "", ["probe"], []),
            ("c", str(tmp_path / "c"), "", ["probe", "exit", "4"], [])]
    request = runs_request(runs, umask="27", dirs=("made",), copies=((str(source), "made/copy"),))
    status, reports, errors = converse(request, tmp_path, 6)
    assert status == 0
    assert reports[:2] == ["refused b ARGV is empty", 'refused a ID "a" is in use']
    assert sorted(line.split()[1] for line in reports if line.startswith("started")) == ["a", "c"]
    assert {line for line in reports if line.startswith("ended")} == {"ended a 0", "ended c 4"}
    assert errors == ["zormkarf-rows: request refused: ARGV is empty",
                      'zormkarf-rows: request refused: ID "a" is in use']
    for name, env in (("a", ["A=own", "B=b", "C=c"]), ("c", ["A=shared", "B=b"])):
        output = tmp_path / name / "out"
        assert lines(output, "env ") == env
        assert lines(output, "cwd ") == [str(tmp_path / name)]
        assert lines(output, "umask ") == ["27"]
        assert (tmp_path / name / "made" / "copy").read_text() == "shared copy\n"
    assert lines(tmp_path / "a" / "out", "stdin ") == ["4 1 2"]


def test_runs_whose_shared_fields_repeated_exceed_a_field_are_refused(tmp_path):
    big = "A=" + "x" * (1 << 25)   # twice over more than the longest field
    request = runs_request([("1", "/", "", ["probe"], []), ("2", "/", "", ["probe"], [])],
                           env=(big,))
    status, reports, errors = converse(request + run_request(id="next"), tmp_path, 4)
    assert status == 0
    assert [line.split(" ", 2)[:2] for line in reports[:2]] == [["refused", "1"], ["refused", "2"]]
    assert "2 runs sharing" in reports[0]
    assert reports[2].startswith("started next ") and reports[3] == "ended next 0"


def test_one_runs_set_up_never_holds_up_the_others(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    request = run_request(id="fifo", cwd=str(tmp_path), output="fifo") + run_request(id="next")
    status, reports, errors = converse(request, tmp_path, 3)
    assert status == 0
    # The two set-ups run side by side: either may be reported first.
    assert f"failed fifo {errno.ENXIO}" in reports
    following = [line for line in reports if "next" in line]
    assert len(reports) == 3 and following[0].startswith("started next ")
    assert following[1] == "ended next 0"


@pytest.mark.parametrize("how", ["SIGTERM", "SIGINT"])
def test_a_signal_ends_the_server_whose_reports_nobody_reads(tmp_path, how):
    server = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        fcntl.fcntl(server.stdout.fileno(), fcntl.F_SETPIPE_SZ, 4096)
        server.stdin.write(field("jobs") + field("8") +
                           run_request(id="waiting", argv=("probe", "family"), cwd=str(tmp_path),
                                       output="out"))
        server.stdin.write(b"".join(run_request(id=f"r{n}") for n in range(500)))
        server.stdin.flush()
        child = child_of(tmp_path / "out")
        time.sleep(1)     # the reports have filled the pipe
        os.kill(server.pid, getattr(signal, how))
        assert server.wait(timeout=12) == 0
        assert gone(child, within=2.0)
    finally:
        server.kill()
        server.wait()


# ------------------------------------------------------- a pool kept full

def together(tmp_path, monkeypatch, jobs, total):
    """Makes every run of the row server a probe that waits until jobs runs
    are going at once (see tests/row_probe.cpp); returns its directory."""
    folder = tmp_path / "together"
    for name in ("running", "started", "seen"):
        (folder / name).mkdir(parents=True)
    monkeypatch.setenv(_server.SERVER_VARIABLE, PROBE)
    monkeypatch.setenv("ROW_PROBE_TOGETHER", f"{folder} {jobs} {total}")
    return folder


def most_at_once(folder):
    """What each run saw: the most runs at once, and whether it waited in vain."""
    return [path.read_text().split() for path in (folder / "seen").iterdir()]


@pytest.mark.parametrize("through", ["run_many", "zormkarf-batch"])
def test_the_pool_keeps_as_many_rows_running_as_asked(user, example, monkeypatch, through):
    jobs, total = 8, 40
    folder = together(user, monkeypatch, jobs, total)
    rows = [{"phafile": str(example / "spectrum.pha"), "outfile": f"r{n}.arf", "rawx": 400,
             "rawy": 350} for n in range(total)]
    if through == "run_many":
        import zormkarf
        assert [result.returncode for result in zormkarf.run_many(rows, jobs=jobs)] == [0] * total
    else:
        (user / "spectra.tsv").write_text("phafile\toutfile\trawx\trawy\n" + "".join(
            f"{row['phafile']}\t{row['outfile']}\t400\t350\n" for row in rows))
        batch = os.path.join(os.environ["ZORMKARF_BUILD"], "zormkarf-batch")
        subprocess.run([sys.executable, batch, "--zormkarf", os.environ["ZORMKARF"], "-j",
                        str(jobs), "spectra.tsv"], cwd=user, capture_output=True, timeout=600)
    seen = most_at_once(folder)
    assert len(seen) == total
    assert [entry for entry in seen if len(entry) > 1] == []   # none waited in vain
    assert max(int(entry[0]) for entry in seen) == jobs        # never more than asked
    # Every run but the last few saw the pool full: it was refilled as runs ended.
    assert sum(int(entry[0]) == jobs for entry in seen) >= total - jobs
