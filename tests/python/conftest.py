"""The example observation and a user's environment for the tests of the
Python package: ZORMKARF, ZORMKARF_EXAMPLE, ZORMKARF_SOURCE and
ZORMKARF_BUILD name the built task, the example writer, the source tree and
the build tree (whose python/ holds the package as built)."""

import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.environ["ZORMKARF_SOURCE"]
BUILD = os.environ["ZORMKARF_BUILD"]
sys.path.insert(0, os.path.join(BUILD, "python"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "batch"))


@pytest.fixture(scope="session")
def example(tmp_path_factory):
    """The example's data directory (spectrum.pha, expmap.fits, caldb/), written once."""
    data = tmp_path_factory.mktemp("example") / "data"
    subprocess.run([os.environ["ZORMKARF_EXAMPLE"], str(data)], check=True,
                   stdout=subprocess.DEVNULL)
    return data


@pytest.fixture
def user(tmp_path, example, monkeypatch):
    """A user's set-up: PFILES with a user copy of the parameter file (newer
    than the system one, history N), log directories, CALDB; the working
    directory is tmp_path, and TMPDIR an empty directory of its own."""
    pfiles = tmp_path / "pfiles"
    logprop = tmp_path / "logprop"
    (logprop / "original").mkdir(parents=True)
    pfiles.mkdir()
    shutil.copy(os.path.join(SOURCE, "etc", "zormkarf.properties"), logprop / "original")
    system = os.path.join(SOURCE, "par")
    text = open(os.path.join(system, "zormkarf.par")).read()
    (pfiles / "zormkarf.par").write_text(text.replace('history,s,h,"Y"', 'history,s,h,"N"'))
    stamp = os.stat(os.path.join(system, "zormkarf.par")).st_mtime + 10
    os.utime(pfiles / "zormkarf.par", (stamp, stamp))
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    for name, value in {"PFILES": f"{pfiles};{system}", "ZORLOGPATH": str(tmp_path / "logs"),
                        "ZORLOGPROPPATH": str(logprop), "CALDB": str(example / "caldb"),
                        "TMPDIR": str(temporary)}.items():
        monkeypatch.setenv(name, value)
    monkeypatch.delenv("ZORNOQUERY", raising=False)
    monkeypatch.chdir(tmp_path)
    import tempfile
    monkeypatch.setattr(tempfile, "tempdir", None)   # TMPDIR is read afresh
    return tmp_path
