"""zormkarf-batch on hostile manifests and paths: what it refuses before any
row runs (leaving every file as it was), names resolved as the system
resolves them, the flag words, the summary's messages, signals, and the
Slurm array's chunks."""

import os
import re
import signal
import subprocess
import sys
import time

import pytest

import batchtest
from conftest import SOURCE
from zormkarf import _slurm

BATCH = os.path.join(SOURCE, "scripts", "zormkarf-batch")
HEADER = ["phafile", "outfile", "rawx", "rawy"]


def batch(*args, cwd=None, **options):
    return subprocess.run([sys.executable, BATCH, "--zormkarf", os.environ["ZORMKARF"], *args],
                          cwd=cwd, capture_output=True, **options)


def write(path, header, rows, encoding="utf-8"):
    text = "".join("\t".join(fields) + "\n" for fields in [header] + rows)
    with open(path, "wb") as stream:
        stream.write(text.encode(encoding, "surrogateescape"))


def snapshot(root):
    """Every file under root with its bytes (links as their target)."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            files[path] = os.readlink(path) if os.path.islink(path) else open(path, "rb").read()
    return files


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
    before = snapshot(site)
    done = batch("spectra.tsv", cwd=site, text=True)
    assert done.returncode == 1, done.stdout + done.stderr
    assert message.format(root=site) in done.stderr
    assert snapshot(site) == before
    assert "Traceback" not in done.stderr


@pytest.mark.parametrize("name, content, message", [
    ("unknown column", b"phafile\toutfile\tchater\ndata/spectrum.pha\tout/a.arf\t3\n",
     "spectra.tsv:1: column 'chater' is no parameter of zormkarf (did you mean chatter?)"),
    ("not UTF-8", b"phafile\toutfile\ndata/sp\xe9ctrum.pha\tout/a.arf\n",
     "spectra.tsv:2: byte 8 is not UTF-8 text"),
    ("a carriage return in a cell", b"phafile\toutfile\ndata/spec\rtrum.pha\tout/a.arf\n",
     "spectra.tsv:2: a carriage return inside the line"),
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
    done = [r for r in summary(directory) if r["status"] == "0"]
    assert 2 <= len(done) < 30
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
