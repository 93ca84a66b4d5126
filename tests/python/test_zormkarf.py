"""The Python package: run against the command line, the result's reading of
the log and the ARF, failures, isolation of concurrent runs, run_many."""

import os
import shutil
import subprocess
import threading

import pytest

import batchtest
import zormkarf
from conftest import SOURCE


def command_line(user, words, position):
    """The ARF of the task run by hand from a fresh directory with a copy of
    the user's parameter files, as read_arf gives it."""
    work = user / "by-hand"
    work.mkdir()
    shutil.copytree(user / "pfiles", work / "pfiles")
    env = dict(os.environ, PFILES=f"{work / 'pfiles'};{os.environ['PFILES'].split(';')[1]}",
               ZORLOGPATH=str(work / "logs"), ZORNOQUERY="1")
    subprocess.run([os.environ["ZORMKARF"], *words, f"outfile={work / 'hand.arf'}"], cwd=work,
                   env=env, input=position.encode(), check=True, capture_output=True)
    return batchtest.read_arf(work / "hand.arf")


@pytest.mark.parametrize("parameters, words", [
    ({}, []),
    ({"psfflag": True, "expofile": "data/expmap.fits", "CHATTER": 3},
     ["psfflag=Y", "expofile={example}/expmap.fits", "chatter=3"]),
    ({"inarffile": "CALDB", "srcx": 512.5, "srcy": 488, "history": "yes"},
     ["inarffile=CALDB", "srcx=512.5", "srcy=488", "history=Y"]),
])
def test_run_equals_the_command_line(user, example, parameters, words):
    os.symlink(example, user / "data")
    result = zormkarf.run("data/spectrum.pha", "out.arf", 401, 352, clobber=True, **parameters)
    assert result.returncode == 0 and result.report == ""
    assert result.arf == str(user / "out.arf")
    words = [word.format(example=example) for word in words]
    reference = command_line(user, [f"phafile={example}/spectrum.pha", "clobber=Y", *words],
                             "401 352\n")
    assert batchtest.read_arf(result.arf) == reference
    assert len(result.energ_lo) == len(result.energ_hi) == len(result.specresp) > 100
    assert (result.energ_lo < result.energ_hi).all() and (result.specresp > 0).any()
    assert result.parameters["clobber"] is True and result.parameters["history"] is not None
    assert sorted(os.listdir(user)) == ["by-hand", "data", "logprop", "out.arf", "pfiles", "tmp"]
    assert os.listdir(user / "tmp") == []   # the private directory went


def test_calibration_of_each_branch(user, example):
    plain = zormkarf.run(example / "spectrum.pha", "a.arf", 400, 350, clobber=True)
    psf = zormkarf.run(example / "spectrum.pha", "b.arf", 400, 350, clobber=True,
                       inarffile="CALDB", psfflag=True)
    assert sorted(plain.calibration) == ["EFFAREA", "FTRANS", "RESPMAT", "VIG"]
    assert sorted(psf.calibration) == ["PSF", "RESPMAT", "SPECRESP", "VIG"]
    for result in (plain, psf):
        for path in result.calibration.values():
            assert path.startswith(str(example / "caldb") + "/") and os.path.isfile(path)
            assert f" File --> {path}\n" in result.log
    assert plain.calibration["RESPMAT"] == psf.calibration["RESPMAT"]


def test_a_logging_template_of_another_layout_changes_nothing_a_caller_gets(user, example):
    """The user's own template: another layout, and no console appender at
    all. What a caller gets comes from the run's record, not from text."""
    given = dict(phafile=example / "spectrum.pha", rawx=400, rawy=350, clobber=True)
    shipped = [zormkarf.run(outfile="s1.arf", check=False, **given),
               zormkarf.run(outfile="s2.arf", check=False, srcx=2000, **given),
               zormkarf.run(outfile="s3.arf", check=False, mirfile="nothere.fits", **given)]
    (user / "logprop" / "original" / "zormkarf.properties").write_text(
        "log4cpp.rootCategory=INFO\n"
        "log4cpp.category.src.ZORMKARF=INFO, zormkarf\n"
        "log4cpp.category.condisplay=INFO, filedisplay\n"
        "log4cpp.additivity.condisplay=false\n"
        "log4cpp.category.filedisplay=INFO, filedisplay\n"
        "log4cpp.additivity.filedisplay=false\n"
        "log4cpp.appender.zormkarf=FileAppender\n"
        "log4cpp.appender.zormkarf.append=true\n"
        "log4cpp.appender.zormkarf.layout=PatternLayout\n"
        "log4cpp.appender.zormkarf.layout.ConversionPattern=%p|%c|%m%n\n"
        "log4cpp.appender.filedisplay=FileAppender\n"
        "log4cpp.appender.filedisplay.append=true\n"
        "log4cpp.appender.filedisplay.layout=PatternLayout\n"
        "log4cpp.appender.filedisplay.layout.ConversionPattern=%m%n\n")
    own = [zormkarf.run(outfile="o1.arf", check=False, **given),
           zormkarf.run(outfile="o2.arf", check=False, srcx=2000, **given),
           zormkarf.run(outfile="o3.arf", check=False, mirfile="nothere.fits", **given)]
    for before, after in zip(shipped, own):
        assert (after.returncode, after.report, after.warnings, after.calibration) == \
            (before.returncode, before.report, before.warnings, before.calibration)
    assert shipped[0].returncode == 0 and sorted(shipped[0].calibration) == \
        ["EFFAREA", "FTRANS", "RESPMAT", "VIG"]
    assert shipped[1].report.startswith("readPhaFile : Source position 2000, ")
    assert shipped[2].report.startswith("readMirFile : Error Opening ")
    assert batchtest.read_arf(user / "o1.arf") == batchtest.read_arf(user / "s1.arf")


@pytest.mark.parametrize("parameters, report", [
    ({"srcx": 2000}, "readPhaFile : Source position 2000, "),         # ERROR line, not the note
    ({"phafile": "missing.pha"}, "readPhaKeyWords : Error Opening {user}/missing.pha File (no such file)"),
    ({"expofile": "{example}/expmap.fits"}, "ZORMKARF_proc : An exposure map is used only"),
    ({"mirfile": "nothere.fits"}, "readMirFile : Error Opening {user}/nothere.fits File (no such file)"),
])
def test_failure_raises_error_with_its_report(user, example, parameters, report):
    given = {"phafile": example / "spectrum.pha", "clobber": True}
    given.update({name: value.format(user=user, example=example) if isinstance(value, str)
                  else value for name, value in parameters.items()})
    report = report.format(user=user)
    with pytest.raises(zormkarf.Error) as caught:
        zormkarf.run(outfile="x.arf", rawx=400, rawy=350, **given)
    assert str(caught.value).startswith(report)
    assert caught.value.result.returncode == 1 and caught.value.result.arf is None
    assert isinstance(caught.value, RuntimeError)
    unchecked = zormkarf.run(outfile="x.arf", rawx=400, rawy=350, check=False, **given)
    assert unchecked.report == str(caught.value) and not os.path.exists(user / "x.arf")
    with pytest.raises(ValueError):
        unchecked.specresp


# The task's own messages (zormkarf --describe), and the nearest names of
# an unknown one; the types Python cannot turn into a word, told by Python.
@pytest.mark.parametrize("parameters, message, nearest", [
    ({"chater": 3}, "unknown parameter chater (did you mean chatter?)", ("chatter",)),
    ({"SRCZ": 1}, "unknown parameter SRCZ (did you mean srcx or srcy?)", ("srcx", "srcy")),
    ({"rawx_": 1}, "unknown parameter rawx_", ()),
    ({"clobber": "ja"}, "Error Reading clobber Parameter: ja is not valid value for clobber Parameter",
     ()),
    ({"chatter": 9}, "Error Reading chatter Parameter: the value '9' of parameter chatter is "
                     "invalid (value is out of range set by min/max fields)", ()),
    ({"chatter": 2.5}, "Error Reading chatter Parameter: the value '2.5' of parameter chatter is "
                       "invalid (cannot convert string to integer)", ()),
    ({"srcx": "left"}, "Error Reading srcx Parameter: the value 'left' of parameter srcx is invalid",
     ()),
    ({"srcx": float("nan")}, "Value nan of srcx Parameter is not a finite number", ()),
    ({"srcx": 10**400}, "Value inf of srcx Parameter is not a finite number", ()),
    ({"chatter": 10**400}, "Error Reading chatter Parameter: the value '1000", ()),
    ({"vigfile": "a\nb"}, "the value of parameter vigfile holds a newline", ()),
    ({"logfile": "../up.log"}, "Value ../up.log of logfile Parameter is no file name inside the "
                               "ZORLOGPATH directory", ()),
    # Short enough as given, too long as the run gets it: from the caller's directory.
    ({"outfile": "o" * 1000 + ".arf"}, "characters long, longer than the 1024 allowed", ()),
    ({"srcy": True}, "srcy is no yes/no parameter, so not True", ()),
    ({"stemout": 1}, "stemout takes True, False or a yes/no word, not 1", ()),
    ({"vigfile": 3j}, "vigfile takes a str, a number or a path, not complex", ()),
    ({"rawx": "abc"}, "rawx takes a finite number", ()),
    ({"rawx": 10**400}, "rawx takes a finite number", ()),
    ({"rawy": "1e400"}, "rawy takes a finite number", ()),
])
def test_bad_names_and_values_raise_before_anything_runs(user, example, parameters, message,
                                                          nearest):
    given = {"phafile": example / "spectrum.pha", "outfile": "x.arf", "rawx": 400, "rawy": 350}
    given.update(parameters)
    with pytest.raises(zormkarf.ParameterError) as caught:
        zormkarf.run(**given)
    assert message in str(caught.value)
    assert caught.value.nearest == nearest
    # One error for both of Python's ways of telling a bad argument.
    assert isinstance(caught.value, TypeError) and isinstance(caught.value, ValueError)
    assert os.listdir(user / "tmp") == [] and not os.path.exists(user / "logs")


def test_concurrent_runs_share_no_file(user, example):
    user_par = (user / "pfiles" / "zormkarf.par").read_bytes()
    results = {}

    def one(rawx):
        results[rawx] = zormkarf.run(example / "spectrum.pha", f"t{rawx}.arf", rawx, 350,
                                     clobber=True, keep=True, chatter=3)
    threads = [threading.Thread(target=one, args=(rawx,)) for rawx in (390, 410, 430, 450)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len({result.directory for result in results.values()}) == 4
    for rawx, result in results.items():
        assert result.log.count("Output File\t\t: ") == 1
        assert f"Output File\t\t: {user}/t{rawx}.arf\n" in result.log
        assert "History\t\t\t: N\n" in result.log          # seeded from the user's copy
        assert os.path.isfile(os.path.join(result.directory, "pfiles", "zormkarf.par"))
    assert len({batchtest.read_arf(result.arf) for result in results.values()}) == 4
    assert (user / "pfiles" / "zormkarf.par").read_bytes() == user_par
    assert os.listdir(user / "pfiles") == ["zormkarf.par"]
    assert not os.path.exists(user / "logs")
    assert os.listdir(user / "logprop") == ["original"]


def test_run_many_keeps_order_and_goes_past_bad_rows(user, example):
    rows = [dict(phafile=example / "spectrum.pha", outfile=f"m{n}.arf", rawx=380 + 7 * n,
                 rawy=350, clobber=True) for n in range(8)]
    rows[2]["phafile"] = "missing.pha"
    rows[5]["srcx"] = 5000
    results = zormkarf.run_many(rows, jobs=3)
    assert [r.returncode for r in results] == [0, 0, 1, 0, 0, 1, 0, 0]
    assert results[2].report.startswith("readPhaKeyWords : Error Opening")
    assert results[5].report.startswith("readPhaFile : Source position 5000")
    for n in (0, 1, 3, 4, 6, 7):
        assert results[n].arf == str(user / f"m{n}.arf")
        assert f"Output File\t\t: {user}/m{n}.arf\n" in results[n].log
    single = zormkarf.run(example / "spectrum.pha", "single.arf", 380 + 7 * 4, 350, clobber=True)
    assert batchtest.read_arf(results[4].arf) == batchtest.read_arf(single.arf)
    with pytest.raises(TypeError, match="row 1: unknown parameter chater") as caught:
        zormkarf.run_many([rows[0], dict(rows[0], chater=2)])
    assert caught.value.nearest == ("chatter",)
    with pytest.raises(ValueError, match="row 1: parameter chatter given twice"):
        zormkarf.run_many([rows[0], dict(rows[0], chatter=2, CHATTER=3)])
    with pytest.raises(TypeError, match="row 0: no rawy"):
        zormkarf.run_many([{"phafile": "a", "outfile": "b", "rawx": 1}])


def test_stemout_arf_lands_in_the_working_directory(user, example):
    result = zormkarf.run(example / "spectrum.pha", None, 400, 350, stemout=True, clobber=False)
    assert result.arf == str(user / "spectrum_copy.arf") and os.path.isfile(result.arf)
    # outfile not given: the file's relative zormkarf.arf, here too.
    result = zormkarf.run(example / "spectrum.pha", None, 400, 350, clobber=True)
    assert result.arf == str(user / "zormkarf.arf") and os.path.isfile(result.arf)


def test_program_lookup(monkeypatch, tmp_path):
    built = os.environ["ZORMKARF"]   # the program of the build under test
    monkeypatch.setenv("ZORMKARF", str(tmp_path / "none"))
    with pytest.raises(zormkarf.SetupError, match=f"{tmp_path}/none .ZORMKARF. is not an"):
        zormkarf.find_program()
    monkeypatch.delenv("ZORMKARF")
    monkeypatch.setenv("PATH", str(tmp_path))
    try:
        found = zormkarf.find_program()
    except zormkarf.SetupError as error:   # no build beside the source tree
        assert "ZORMKARF is not set" in str(error) and str(tmp_path) in str(error)
    else:
        assert os.path.samefile(found, built)


# The user copy differs from the system copy in history (N against Y).
@pytest.mark.parametrize("case, user_time, system_time, copy", [
    ("user copy newer", (1_700_000_010, 0), (1_700_000_000, 0), "user"),
    ("system copy newer", (1_700_000_000, 0), (1_700_000_010, 0), "system"),
    ("same second, user copy later in it", (1_700_000_000, 900_000_000),
     (1_700_000_000, 100_000_000), "system"),
])
def test_the_copy_is_the_one_the_library_chooses(user, example, monkeypatch, case, user_time,
                                                 system_time, copy):
    system = user / "system"
    system.mkdir()
    shutil.copy(os.path.join(SOURCE, "par", "zormkarf.par"), system)
    monkeypatch.setenv("PFILES", f"{user / 'pfiles'};{system}")
    files = {user / "pfiles" / "zormkarf.par": user_time, system / "zormkarf.par": system_time}
    for path, (seconds, nanoseconds) in files.items():
        stamp = seconds * 1_000_000_000 + nanoseconds
        os.utime(path, ns=(stamp, stamp))
    before = {path: (path.read_bytes(), os.stat(path).st_mtime_ns) for path in files}
    history = "N" if copy == "user" else "Y"
    assert zormkarf.parameters()["history"].value == history
    result = zormkarf.run(example / "spectrum.pha", "c.arf", 400, 350, clobber=True)
    assert result.parameters["history"] is (history == "Y")
    assert {path: (path.read_bytes(), os.stat(path).st_mtime_ns) for path in files} == before


def test_parameters_come_from_the_file(user):
    table = zormkarf.parameters()
    assert list(table)[:2] == ["phafile", "outfile"]
    assert table["history"].value == "N" and table["history"].is_flag
    assert table["chatter"].type == "i" and (table["chatter"].minimum, table["chatter"].maximum) \
        == ("0", "5")
    assert not table["srcx"].is_flag and table["vigfile"].is_file
    assert not table["logfile"].is_file


SPECTRUM = {"phafile": "data/spectrum.pha", "rawx": 400, "rawy": 350, "clobber": True}

# (what, rows given to run_many, or one row for run; the messages of the refusal)
CLASHES = [
    ("the user's parameter file", {"outfile": "pfiles/zormkarf.par"},
     ["output {root}/pfiles/zormkarf.par is the user's parameter file; it would be replaced"]),
    ("the logging template", {"outfile": "logprop/original/zormkarf.properties"},
     ["output {root}/logprop/original/zormkarf.properties is a logging template"]),
    ("its own spectrum", {"outfile": "mine/s1.pha", "phafile": "mine/s1.pha"},
     ["output {root}/mine/s1.pha is an input of the run"]),
    ("its exposure map through a link", {"outfile": "lnk/map.fits", "expofile": "mine/map.fits",
                                         "psfflag": True},
     ["output {root}/lnk/map.fits is an input of the run"]),
    ("another row's spectrum", [{"outfile": "a.arf", "phafile": "mine/s1.pha"},
                                {"outfile": "mine/s1.pha"}],
     ["row 1: output {root}/mine/s1.pha is an input of row 0"]),
    ("one ARF twice, and a parameter file", [{"outfile": "same.arf"}, {"outfile": "./same.arf"},
                                             {"outfile": "pfiles/zormkarf.par"}],
     ["rows 0 and 1 both write {root}/./same.arf",
      "row 2: output {root}/pfiles/zormkarf.par is the user's parameter file"]),
]


@pytest.mark.parametrize("what, given, messages", CLASHES, ids=[c[0] for c in CLASHES])
def test_outputs_that_would_replace_what_runs_read_are_refused(user, example, what, given,
                                                               messages):
    os.symlink(example, user / "data")
    (user / "mine").mkdir()
    shutil.copy(example / "spectrum.pha", user / "mine" / "s1.pha")
    shutil.copy(example / "expmap.fits", user / "mine" / "map.fits")
    os.symlink(user / "mine", user / "lnk")
    before = batchtest.snapshot(user)
    with pytest.raises(zormkarf.ParameterError) as caught:
        if isinstance(given, list):
            zormkarf.run_many([dict(SPECTRUM, **row) for row in given])
        else:
            zormkarf.run(**dict(SPECTRUM, **given))
    for message in messages:
        assert message.format(root=user) in str(caught.value)
    assert batchtest.snapshot(user) == before
    assert os.listdir(user / "tmp") == [] and not os.path.exists(user / "logs")


def test_version_is_the_programs():
    shown = subprocess.run([os.environ["ZORMKARF"], "--version"], capture_output=True,
                           text=True, check=True).stdout
    assert shown == f"zormkarf {zormkarf.__version__}\n"
    assert zormkarf.__version__[0].isdigit()


def test_result_plot_draws_the_arf(user, example):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    result = zormkarf.run(example / "spectrum.pha", "p.arf", 400, 350, clobber=True)
    figure, ax = plt.subplots()
    assert result.plot(ax) is ax
    (line,) = ax.get_lines()
    energy, area = line.get_data()
    positive = result.specresp > 0
    assert list(area) == list(result.specresp[positive])
    assert list(energy) == list(((result.energ_lo + result.energ_hi) / 2)[positive])
    assert (ax.get_xscale(), ax.get_yscale()) == ("log", "log")
    assert "keV" in ax.get_xlabel() and "cm" in ax.get_ylabel()
    assert "spectrum.pha" in ax.get_title()
    plt.close(figure)
    failed = zormkarf.run(example / "spectrum.pha", "q.arf", 400, 350, srcx=2000, check=False)
    with pytest.raises(ValueError, match="the run wrote no ARF"):
        failed.plot(ax)


def test_run_many_shows_progress_when_asked(user, example, capsys):
    rows = [dict(phafile=example / "spectrum.pha", outfile=f"g{n}.arf", rawx=400, rawy=350,
                 clobber=True) for n in range(3)]
    rows[1]["srcx"] = 5000
    zormkarf.run_many(rows, jobs=1, progress=True)
    shown = capsys.readouterr().err
    lines = [line for line in shown.splitlines() if line.startswith("zormkarf: ")]
    assert lines == [f"zormkarf: {n}/3 rows done, {int(n >= 2)} failed" for n in (1, 2, 3)], shown
    zormkarf.run_many(rows[:1], jobs=1)
    assert "zormkarf: " not in capsys.readouterr().err
