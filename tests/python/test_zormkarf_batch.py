"""zormkarf-batch on hostile manifests and paths: what it refuses before any
row runs (leaving every file as it was), names resolved as the system
resolves them, the flag words, the summary's messages, signals, and the
Slurm array's chunks."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

import batchtest
import zormkarf
from conftest import BUILD, SOURCE
from zormkarf import _slurm

BATCH = os.path.join(BUILD, "zormkarf-batch")
HEADER = ["phafile", "outfile", "rawx", "rawy"]


def batch(*args, cwd=None, **options):
    return subprocess.run([sys.executable, BATCH, "--zormkarf", os.environ["ZORMKARF"], *args],
                          cwd=cwd, capture_output=True, **options)


def write(path, header, rows, encoding="utf-8"):
    text = "".join("\t".join(fields) + "\n" for fields in [header] + rows)
    with open(path, "wb") as stream:
        stream.write(text.encode(encoding, "surrogateescape"))


def summary(directory):
    return batchtest.read_summary(os.path.join(directory, "summary.tsv"))[1]


@pytest.fixture
def site(user, example):
    """The user's directory with the example's data under data/ and an out/."""
    os.symlink(example, user / "data")
    (user / "out").mkdir()
    return user


REFUSALS = [
    # (what, rows of (phafile, outfile), extra set-up, message)
    ("another row's spectrum", [("mine/s1.pha", "out/a.arf"), ("data/spectrum.pha", "mine/s1.pha")],
     None, "row 2: output {root}/mine/s1.pha is an input of row 1"),
    ("the manifest", [("data/spectrum.pha", "spectra.tsv")], None,
     "row 1: output {root}/spectra.tsv is the manifest"),
    ("the parameter file", [("data/spectrum.pha", "pfiles/zormkarf.par")], None,
     "row 1: output {root}/pfiles/zormkarf.par is the user's parameter file"),
    ("the logging template", [("data/spectrum.pha", "logprop/original/zormkarf.properties")],
     None, "/logprop/original/zormkarf.properties is a logging template"),
    ("an exposure map through a link", [("data/spectrum.pha", "out/b.arf", "mine/map.fits"),
                                        ("data/spectrum.pha", "lnk/map.fits", "NONE")],
     "lnk", "row 2: output {root}/mine/map.fits is an input of row 1"),
    ("a hard link of a spectrum", [("mine/s1.pha", "out/a.arf"), ("data/spectrum.pha", "hard.pha")],
     "hard", "row 2: output {root}/hard.pha is an input of row 1"),
    ("one output twice", [("data/spectrum.pha", "out/a.arf"), ("data/spectrum.pha", "out/./a.arf")],
     None, "rows 1 and 2 both write {root}/out/a.arf"),
    ("one output through a link and ..", [("data/spectrum.pha", "out/a.arf"),
                                          ("data/spectrum.pha", "deep/../a.arf")],
     "deep", "rows 1 and 2 both write {root}/out/a.arf"),
    ("missing directories", [("data/spectrum.pha", "nodir/a.arf"), ("data/spectrum.pha", "x/y/b.arf")],
     None, "output directories do not exist: {root}/nodir (row 1); {root}/x/y (row 2)"),
    ("an output in the batch directory", [("data/spectrum.pha", "spectra.batch/summary.tsv")],
     "batch", "row 1: output {root}/spectra.batch/summary.tsv lies in the batch directory"),
]


@pytest.mark.parametrize("what, rows, extra, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_leave_every_file_as_it_was(site, what, rows, extra, message):
    (site / "mine").mkdir()
    (site / "mine" / "s1.pha").write_bytes((site / "data" / "spectrum.pha").read_bytes())
    (site / "mine" / "map.fits").write_bytes((site / "data" / "expmap.fits").read_bytes())
    if extra == "lnk":
        os.symlink(site / "mine", site / "lnk")
    elif extra == "hard":
        os.link(site / "mine" / "s1.pha", site / "hard.pha")
    elif extra == "deep":
        (site / "out" / "sub").mkdir()
        os.symlink(site / "out" / "sub", site / "deep")
    elif extra == "batch":
        (site / "spectra.batch").mkdir()
    header = HEADER + (["expofile", "psfflag"] if len(rows[0]) == 3 else [])
    cells = [[row[0], row[1], "400", "350"] + ([row[2], "Y"] if len(row) == 3 else [])
             for row in rows]
    write(site / "spectra.tsv", header, cells)
    before = batchtest.snapshot(site)
    done = batch("spectra.tsv", cwd=site, text=True)
    assert done.returncode == 1, done.stdout + done.stderr
    assert message.format(root=site) in done.stderr
    assert batchtest.snapshot(site) == before
    assert "Traceback" not in done.stderr


@pytest.mark.parametrize("name, content, message", [
    ("unknown column", b"phafile\toutfile\tchater\ndata/spectrum.pha\tout/a.arf\t3\n",
     "spectra.tsv:1: column chater: unknown parameter chater (did you mean chatter?)"),
    ("not UTF-8", b"phafile\toutfile\ndata/sp\xe9ctrum.pha\tout/a.arf\n",
     "spectra.tsv:2: byte 8 is not UTF-8 text"),
    ("a carriage return in a cell", b"phafile\toutfile\ndata/spec\rtrum.pha\tout/a.arf\n",
     "spectra.tsv:2: a carriage return inside the line"),
    ("no position", b"phafile\toutfile\tchatter\ndata/spectrum.pha\tout/a.arf\t3\n",
     "spectra.tsv:1: no rawx and rawy columns"),
])
def test_manifests_refused_by_name(site, name, content, message):
    (site / "spectra.tsv").write_bytes(content)
    done = batch("spectra.tsv", cwd=site, text=True)
    assert done.returncode == 1 and message in done.stderr, done.stderr
    assert not (site / "spectra.batch").exists()


def test_a_directory_that_is_no_batch_is_never_emptied(site):
    (site / "mine" / "rows" / "1").mkdir(parents=True)
    (site / "mine" / "rows" / "1" / "notes.txt").write_text("mine")
    write(site / "spectra.tsv", HEADER, [["data/spectrum.pha", "out/a.arf", "400", "350"]])
    done = batch("-d", "mine", "spectra.tsv", cwd=site, text=True)
    assert done.returncode == 1
    assert f"{site}/mine exists and is not a batch directory" in done.stderr
    assert (site / "mine" / "rows" / "1" / "notes.txt").read_text() == "mine"
    assert not (site / "out" / "a.arf").exists()


def test_bom_crlf_flags_stemout_and_links(site):
    """One batch: a manifest with a byte order mark and CR LF line ends,
    every flag word, a stemout row, and an output named through a link and
    '..' (which the system resolves from the link's target)."""
    (site / "far" / "away").mkdir(parents=True)
    os.symlink(site / "far" / "away", site / "lnk")
    rows = [["data/spectrum.pha", "out/yes.arf", "401", "350", "yes", "N"],
            ["data/spectrum.pha", "out/true.arf", "402", "350", "TRUE", "n"],
            ["data/spectrum.pha", "out/no.arf", "403", "350", "No", "false"],
            ["data/spectrum.pha", "out/false.arf", "404", "350", "false", "NO"],
            ["data/spectrum.pha", "lnk/../through.arf", "405", "350", "Y", ""],
            ["data/spectrum.pha", "unused.arf", "406", "350", "y", "Yes"]]
    text = "\r\n".join("\t".join(r) for r in [HEADER + ["clobber", "stemout"]] + rows) + "\r\n"
    (site / "spectra.tsv").write_bytes(b"\xef\xbb\xbf" + text.encode())
    done = batch("spectra.tsv", cwd=site, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    arfs = [r["arf"] for r in summary(site / "spectra.batch")]
    assert arfs == [f"{site}/out/yes.arf", f"{site}/out/true.arf", f"{site}/out/no_copy.arf",
                    f"{site}/out/false_copy.arf", f"{site}/far/through.arf",
                    f"{site}/spectrum.arf"]
    assert all(os.path.isfile(arf) for arf in arfs)
    assert not (site / "through.arf").exists()
    # The stemout ARF lies outside the row directories, where --resume finds it.
    assert not arfs[5].startswith(f"{site}/spectra.batch/")
    again = batch("--resume", "spectra.tsv", cwd=site, text=True)
    assert again.returncode == 0 and "resume: 6 ARFs verified and kept, 0 rows to run" \
        in again.stderr


# Every form of the writer's name, with the ARF the task writes (relative to
# work/, the manifest's directory), None for a row that writes none.
# (outfile, stemout, clobber, phafile, written)
NAMES = [
    ("../obs", "N", "N", "../data/spectrum.pha", "._copy./obs"),
    ("../obs", "N", "Y", "../data/spectrum.pha", "../obs"),
    ("obs.old.arf", "N", "N", "../data/spectrum.pha", "obs.old_copy.arf"),
    ("noext", "N", "N", "../data/spectrum.pha", None),
    ("noext", "N", "Y", "../data/spectrum.pha", "noext"),
    ("unused.arf", "Y", "N", "../data/spectrum.pha[SPECTRUM]", "spectrum_copy.arf"),
    ("unused.arf", "yes", "true", "../data/spectrum.pha[1]", "spectrum.arf"),
]


def names_site(site):
    (site / "work" / "._copy.").mkdir(parents=True)
    files = [site / "pfiles" / "zormkarf.par", os.path.join(SOURCE, "par", "zormkarf.par")]
    return site / "work", [(path, open(path, "rb").read(), os.stat(path).st_mtime_ns)
                           for path in files]


def assert_unchanged(files):
    for path, content, stamp in files:
        assert open(path, "rb").read() == content and os.stat(path).st_mtime_ns == stamp, path


def test_the_batch_finds_the_arf_of_every_name_form_and_resume_keeps_it(site):
    work, files = names_site(site)
    rows = [[phafile, outfile, str(400 + n), "350", stemout, clobber]
            for n, (outfile, stemout, clobber, phafile, _) in enumerate(NAMES)]
    write(work / "spectra.tsv", HEADER + ["stemout", "clobber"], rows)
    done = batch("spectra.tsv", cwd=work, text=True)
    assert done.returncode == 1, done.stdout + done.stderr
    table = summary(work / "spectra.batch")
    for (outfile, _, _, _, written), row in zip(NAMES, table):
        if written is None:
            assert row["status"] == "1" and row["arf"] == ""
            assert f"Output name '{work}/{outfile}' has no '.'" in row["message"], row
        else:
            expected = os.path.realpath(work / os.path.dirname(written))
            assert row == dict(row, status="0", message="",
                               arf=os.path.join(expected, os.path.basename(written)))
            assert os.path.isfile(row["arf"])
    again = batch("--resume", "spectra.tsv", cwd=work, text=True)
    kept = len([name for name in NAMES if name[-1]])
    assert f"resume: {kept} ARFs verified and kept, 1 rows to run: 1 whose last run failed" \
        in again.stderr, again.stderr
    assert_unchanged(files)


def test_run_many_finds_the_arf_of_every_name_form(site, monkeypatch):
    work, files = names_site(site)
    monkeypatch.chdir(work)
    rows = [dict(phafile=phafile, outfile=outfile, rawx=400 + n, rawy=350, stemout=stemout,
                 clobber=clobber) for n, (outfile, stemout, clobber, phafile, _) in enumerate(NAMES)]
    results = zormkarf.run_many(rows, jobs=3)
    for (outfile, _, _, _, written), result in zip(NAMES, results):
        if written is None:
            assert result.returncode == 1 and result.arf is None
            assert "has no '.'" in result.report
        else:
            assert result.returncode == 0, result.report
            assert os.path.samefile(result.arf, work / written)
    assert_unchanged(files)


def test_summary_messages_say_why(site):
    rows = [["data/spectrum.pha", "out/a.arf", "400", "350", "2000", "N"],
            ["missing.pha", "out/b.arf", "400", "350", "-1", "N"],
            ["data/spectrum.pha", "out/c.arf", "400", "350", "-1", "ja"],
            ["data/spectrum.pha", "out/d.arf", "abc", "350", "-1", "N"],
            ["data/spectrum.pha", "out/e.arf", "400", "350", "-1", "N"]]
    write(site / "spectra.tsv", HEADER + ["srcx", "psfflag"], rows)
    done = batch("-j", "2", "spectra.tsv", cwd=site, text=True)
    assert done.returncode == 1
    messages = [r["message"] for r in summary(site / "spectra.batch")]
    assert messages[0].startswith("readPhaFile : Source position 2000, ")
    assert messages[1] == f"readPhaKeyWords : Error Opening {site}/missing.pha File (no such file)"
    assert messages[2] == ("ReadParam : Error Reading psfflag Parameter "
                           "(ja is not valid value for psfflag Parameter)")
    assert messages[3] == "readtable : Error Reading RAWX Value from standard input"
    assert messages[4] == ""
    assert "5 rows: 1 ARF written, 4 failed" in done.stdout


def test_names_are_data_for_parallel_and_the_directory(site):
    """Replacement strings and shell words in the batch directory's name are
    never read as code, locally or through GNU parallel."""
    weird = "b {} {= $_='x' =} $(touch pwned) 'q"
    write(site / "spectra.tsv", HEADER, [["data/spectrum.pha", f"out/{n}.arf", str(400 + n), "350"]
                                         for n in (1, 2, 3)])
    (site / "hosts").write_text(":\n")
    for options in ([], ["--sshloginfile", "hosts"]):
        done = batch("-d", weird, *options, "spectra.tsv", cwd=site, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        assert [r["status"] for r in summary(site / weird)] == ["0", "0", "0"]
        assert not (site / "pwned").exists() and not (site / "x").exists()
    slurm = batch("--slurm", "-d", "new\nline", "spectra.tsv", cwd=site, text=True)
    assert slurm.returncode == 1 and "holds a newline" in slurm.stderr
    assert not (site / "new\nline").exists()


def test_non_utf8_directory_names(site):
    odd = os.fsdecode(b"d\xffir")
    (site / odd).mkdir()
    write(site / odd / "spectra.tsv", HEADER, [["../data/spectrum.pha", "a.arf", "400", "350"]])
    done = batch(os.path.join(odd, "spectra.tsv"), cwd=site)
    assert done.returncode == 0, done.stdout + done.stderr
    assert os.path.isfile(site / odd / "a.arf") and b"Traceback" not in done.stderr
    assert b"d\\xffir/a.arf" in done.stdout


def row_processes(directory):
    """Processes whose working directory lies under directory."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd").startswith(str(directory)):
                found.append(pid)
        except OSError:
            pass
    return found


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_stops_every_row_and_resume_completes(site, number):
    rows = [["data/spectrum.pha", f"out/s{n}.arf", str(380 + n), "350"] for n in range(1, 31)]
    write(site / "spectra.tsv", HEADER + ["psfflag", "expofile"],
          [r + ["Y", "data/expmap.fits"] for r in rows])
    runner = subprocess.Popen([sys.executable, BATCH, "--zormkarf", os.environ["ZORMKARF"], "-j",
                               "2", "spectra.tsv"], cwd=site, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    directory = site / "spectra.batch"
    deadline = time.monotonic() + 60
    while len(list(directory.glob("rows/*/status"))) < 2 and time.monotonic() < deadline:
        time.sleep(0.02)
    runner.send_signal(number)
    out, err = runner.communicate(timeout=60)
    assert runner.returncode == 128 + number, err
    assert f"stopped by {signal.Signals(number).name}" in err and "Traceback" not in err
    assert row_processes(directory) == []
    records = summary(directory)
    done = [r for r in records if r["status"] == "0"]
    assert 2 <= len(done) < 30
    # Rows that never ended are not run, not failed; the printed count and
    # the last progress line say so alike.
    not_run = [r for r in records if r["status"] == "-"]
    assert len(done) + len(not_run) == 30
    assert {r["message"] for r in not_run} <= {"not run", "started, did not end"}
    assert f"30 rows: {len(done)} ARFs written, 0 failed, {len(not_run)} not run;" in out
    progress = [line for line in err.splitlines() if " failed" in line]
    assert progress[-1] == (f"zormkarf-batch: stopped: {len(done)} ARFs written, 0 failed, "
                            f"{len(not_run)} not run")
    resumed = batch("--resume", "-j", "2", "spectra.tsv", cwd=site, text=True)
    assert resumed.returncode == 0, resumed.stderr
    # A row stopped after its ARF was renamed into place counts as stopped,
    # but its ARF is whole and verifies: at most one such row per job slot.
    kept = re.search(r"resume: (\d+) ARFs verified and kept", resumed.stderr)
    assert kept, resumed.stderr
    assert len(done) <= int(kept.group(1)) <= len(done) + 2
    assert "30 rows: 30 ARFs written, 0 failed" in resumed.stdout
    assert list(site.glob("out/.part-*")) == []


@pytest.mark.parametrize("rows, max_array, tasks, largest", [
    (5, 3, 2, 3),
    (20000, 1001, 500, 40),
    (20000, 101, 100, 200),
    (1, 1001, 1, 1),
    (999, 1001, 500, 2),
])
def test_slurm_chunks_fit_the_cluster(rows, max_array, tasks, largest):
    numbers = list(range(1, rows + 1))
    chunks = _slurm.chunks(numbers, max_array)
    assert len(chunks) == tasks <= max_array - 1
    assert max(map(len, chunks)) == largest
    assert [n for chunk in chunks for n in chunk] == numbers


def test_max_array_size_from_the_configuration():
    text = "Configuration data as of ...\nMaxArraySize            = 40001\nMaxJobCount = 10000\n"
    assert _slurm.max_array_size(text) == 40001
    assert _slurm.max_array_size("MaxJobCount = 3\n") == 1001


def test_version():
    done = subprocess.run([sys.executable, BATCH, "--version"], capture_output=True, text=True)
    task = subprocess.run([os.environ["ZORMKARF"], "--version"], capture_output=True, text=True)
    assert done.returncode == 0 and task.returncode == 0
    assert done.stdout == task.stdout.replace("zormkarf ", "zormkarf-batch ", 1)


def test_one_runner_per_directory(site):
    """A second runner, a resume or a collect on a directory in use is
    refused naming the first; once the first has died, even by SIGKILL,
    the directory is free."""
    rows = [["data/spectrum.pha", f"out/s{n}.arf", str(380 + n), "350", "Y", "data/expmap.fits"]
            for n in range(1, 21)]
    write(site / "spectra.tsv", HEADER + ["psfflag", "expofile"], rows)
    # The rows wait for `release`, so the first runner is busy however
    # slow or fast the machine is.
    release = site / "release"
    held = site / "held-zormkarf.sh"
    # (What the planning asks of the program is answered at once.)
    held.write_text(f"#!/bin/sh\ncase \"$1\" in --describe|--names) ;; *)\n"
                    f"while [ ! -e '{release}' ]; do sleep 0.05; done;; esac\n"
                    f"exec '{os.environ['ZORMKARF']}' \"$@\"\n")
    held.chmod(0o755)
    first = subprocess.Popen([sys.executable, BATCH, "--zormkarf", str(held), "-j",
                              "1", "spectra.tsv"], cwd=site, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    directory = site / "spectra.batch"
    try:
        deadline = time.monotonic() + 60
        while not list(directory.glob("rows/*/status")) and time.monotonic() < deadline:
            time.sleep(0.02)
        assert first.poll() is None
        for args in (["spectra.tsv"], ["--resume", "spectra.tsv"], ["--collect", "spectra.batch"]):
            again = batch(*args, cwd=site, text=True)
            assert again.returncode == 1, args
            assert (f"batch directory {directory} is in use by another zormkarf-batch "
                    f"(pid {first.pid} on ") in again.stderr, again.stderr
            assert "spectra.tsv" in again.stderr and "Traceback" not in again.stderr
        assert first.poll() is None   # the refused ones took nothing from it
    finally:
        release.touch()
        first.kill()
        first.wait()
    deadline = time.monotonic() + 30
    while row_processes(directory) and time.monotonic() < deadline:
        time.sleep(0.1)
    collected = batch("--collect", "spectra.batch", cwd=site, text=True)
    assert "in use" not in collected.stderr and "20 rows: " in collected.stdout


def test_resume_runs_the_rows_whose_words_changed(site):
    rows = [["data/spectrum.pha", f"out/w{n}.arf", str(390 + n), "350"] for n in (1, 2, 3)]
    write(site / "spectra.tsv", HEADER, rows)
    assert batch("spectra.tsv", cwd=site).returncode == 0
    before = {n: (site / "out" / f"w{n}.arf").read_bytes() for n in (1, 2, 3)}
    rows[1][2] = "450"
    write(site / "spectra.tsv", HEADER, rows)
    again = batch("--resume", "spectra.tsv", cwd=site, text=True)
    assert again.returncode == 0, again.stderr
    assert ("resume: 2 ARFs verified and kept, 1 rows to run: 1 whose words changed (row 2)"
            in again.stderr)
    assert [(site / "out" / f"w{n}.arf").read_bytes() == before[n] for n in (1, 2, 3)] == \
        [True, False, True]
    again = batch("--resume", "spectra.tsv", cwd=site, text=True)
    assert "resume: 3 ARFs verified and kept, 0 rows to run\n" in again.stderr


def test_resume_runs_a_row_whose_arf_another_replaced(site):
    """Row 1's ARF replaced by row 2's (a whole, verifying ARF of another
    spectrum's run): its CHECKSUM is not the one row 1's run recorded."""
    rows = [["data/spectrum.pha", f"out/x{n}.arf", str(390 + 20 * n), "350"] for n in (1, 2)]
    write(site / "spectra.tsv", HEADER, rows)
    assert batch("spectra.tsv", cwd=site).returncode == 0
    record = batchtest.read_text(site / "spectra.batch" / "rows" / "1" / "record.jsonl")
    assert '"kind":"arf"' in record.replace(" ", "")
    first = (site / "out" / "x1.arf").read_bytes()
    shutil.copy(site / "out" / "x2.arf", site / "out" / "x1.arf")
    again = batch("--resume", "spectra.tsv", cwd=site, text=True)
    assert again.returncode == 0, again.stderr
    assert ("resume: 1 ARFs verified and kept, 1 rows to run: 1 whose ARF is not the one "
            "their last run wrote (row 1)") in again.stderr
    (site / "first.arf").write_bytes(first)
    assert batchtest.read_arf(site / "out" / "x1.arf") == batchtest.read_arf(site / "first.arf")


def in_mount_namespace(script):
    """Runs the shell script in a mount namespace of its own (its mounts go
    with it); skips the test where none can be made."""
    for unshare in (["unshare", "--mount"], ["unshare", "--map-root-user", "--mount"]):
        probe = subprocess.run(unshare + ["true"], capture_output=True)
        if probe.returncode == 0:
            return subprocess.run(unshare + ["sh", "-ec", script], capture_output=True,
                                  text=True)
    pytest.skip("no mount namespace can be made here (unshare)")


def leftovers(root):
    """Temporary files of the batch under root."""
    return [os.path.join(d, n) for d, _, names in os.walk(root) for n in names
            if n.endswith(".part") or ".json." in n or ".tsv." in n]


def test_a_file_size_limit_fails_the_plan_or_the_rows_with_the_reason(site):
    import resource
    rows = [["data/spectrum.pha", f"out/f{n}.arf", str(390 + n), "350"] for n in (1, 2, 3)]
    write(site / "spectra.tsv", HEADER, rows)

    def limited(size):
        return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    # Too small for the plan: nothing runs, nothing is left half-written.
    small = batch("spectra.tsv", cwd=site, text=True, preexec_fn=limited(1000))
    assert small.returncode == 1 and "Traceback" not in small.stderr, small.stderr
    assert f"cannot write {site}/spectra.batch/plan.json: File too large" in small.stderr
    assert leftovers(site / "spectra.batch") == [] and not (site / "out" / "f1.arf").exists()
    # Room for the plan and the rows' small files, not for an ARF: every row
    # fails with the task's reason, and the summary is written.
    rows_only = batch("spectra.tsv", cwd=site, text=True, preexec_fn=limited(30000))
    assert rows_only.returncode == 1 and "Traceback" not in rows_only.stderr
    records = summary(site / "spectra.batch")
    assert [r["status"] for r in records] != ["0", "0", "0"]
    assert all(r["message"] for r in records if r["status"] != "0")
    assert leftovers(site / "spectra.batch") == [] and list(site.glob("out/.part-*")) == []
    done = batch("--resume", "spectra.tsv", cwd=site, text=True)
    assert done.returncode == 0 and "3 rows: 3 ARFs written, 0 failed" in done.stdout


def test_a_full_disk_fails_rows_with_the_reason_and_resume_completes(site):
    """The batch directory and the ARFs on a file system that fills up
    while the rows run; the space comes back, and --resume completes."""
    rows = [["data/spectrum.pha", f"disk/out/d{n}.arf", str(380 + n), "350"] for n in range(1, 9)]
    write(site / "spectra.tsv", HEADER, rows)
    (site / "disk").mkdir()
    command = " ".join(["'" + part + "'" for part in
                        [sys.executable, BATCH, "--zormkarf", os.environ["ZORMKARF"], "-j", "2",
                         "-d", "disk/b"]])
    script = f"""
cd '{site}'
mount -t tmpfs -o size=4m tmpfs disk
mkdir disk/out
head -c 3700000 /dev/zero > disk/filler
{command} spectra.tsv > full.out 2> full.err || echo "status $?" >> full.err
find disk -name '*.part' -o -name '*.json.*' -o -name '*.tsv.*' > leftovers
rm disk/filler
{command} --resume spectra.tsv > again.out 2> again.err || echo "status $?" >> again.err
"""
    ran = in_mount_namespace(script)
    assert ran.returncode == 0, ran.stderr
    full_out, full_err = (site / "full.out").read_text(), (site / "full.err").read_text()
    assert "Traceback" not in full_err and "status 1" in full_err, full_err
    assert "No space left on device" in full_out + full_err
    assert (site / "leftovers").read_text() == ""
    assert "8 rows: 8 ARFs written, 0 failed" in (site / "again.out").read_text(), \
        (site / "again.err").read_text()


def test_a_read_only_output_directory_at_resume(site):
    rows = [["data/spectrum.pha", f"out/r{n}.arf", str(390 + n), "350"] for n in (1, 2)]
    write(site / "spectra.tsv", HEADER, rows)
    assert batch("spectra.tsv", cwd=site).returncode == 0
    batchtest.flip_byte(site / "out" / "r2.arf", 2880 * 2 + 100)
    command = " ".join(["'" + part + "'" for part in
                        [sys.executable, BATCH, "--zormkarf", os.environ["ZORMKARF"], "--resume",
                         "spectra.tsv"]])
    script = f"""
cd '{site}'
mount --bind out out
mount -o remount,bind,ro out
{command} > ro.out 2> ro.err || echo "status $?" >> ro.err
umount out
{command} > rw.out 2> rw.err || echo "status $?" >> rw.err
"""
    ran = in_mount_namespace(script)
    assert ran.returncode == 0, ran.stderr
    read_only = (site / "ro.err").read_text()
    assert "Traceback" not in read_only and "status 1" in read_only, read_only
    assert "1 whose ARF does not verify (row 2)" in read_only
    records = batchtest.read_summary(site / "spectra.batch" / "summary.tsv")
    assert "2 rows: 2 ARFs written, 0 failed" in (site / "rw.out").read_text(), \
        (site / "rw.err").read_text()
