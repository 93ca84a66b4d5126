"""The Python package installed with pip into a fresh virtual environment
made with --system-site-packages (numpy, astropy, setuptools and wheel from
the system), offline, from a copy of the build tree's python/: it knows its
version and the task it was built with, and runs it."""

import os
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ["ZORMKARF_BUILD"]


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    root = tmp_path_factory.mktemp("pip")
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(root / "venv")],
                   check=True)
    # A copy (of the files the build tree links to), so that the build pip
    # makes in place stays out of the build tree.
    shutil.copytree(os.path.join(BUILD, "python"), root / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    installed = subprocess.run([str(root / "venv" / "bin" / "python3"), "-m", "pip", "install",
                                "--no-build-isolation", "./python"], cwd=root, env=env,
                               capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    return root


def in_venv(venv, code, cwd, **env):
    environ = {name: value for name, value in os.environ.items()
               if name not in ("ZORMKARF", "PYTHONPATH", "PFILES", "ZORLOGPATH",
                               "ZORLOGPROPPATH")}
    environ.update(PATH="/usr/bin:/bin", PYTHONDONTWRITEBYTECODE="1")
    environ.update(env)
    return subprocess.run([str(venv / "venv" / "bin" / "python3"), "-c", code], cwd=cwd,
                          env=environ, capture_output=True, text=True)


def test_the_installed_package_runs_the_task_it_was_built_with(venv, tmp_path):
    data = tmp_path / "data"
    subprocess.run([os.environ["ZORMKARF_EXAMPLE"], str(data)], check=True,
                   stdout=subprocess.DEVNULL)
    code = ("import zormkarf, os; print(zormkarf.__file__); print(zormkarf.__version__); "
            "print(zormkarf.find_program()); "
            "r = zormkarf.run('spectrum.pha', 'source.arf', 400, 350, clobber=True); "
            "print(r.arf, len(r.specresp), sorted(r.calibration))")
    ran = in_venv(venv, code, data, CALDB=str(data / "caldb"))
    assert ran.returncode == 0, ran.stderr
    where, version, program, result = ran.stdout.splitlines()
    assert where.startswith(str(venv / "venv")) and "site-packages" in where
    task = subprocess.run([os.environ["ZORMKARF"], "--version"], capture_output=True, text=True)
    assert task.stdout == f"zormkarf {version}\n"
    assert os.path.samefile(program, os.environ["ZORMKARF"])
    assert result.startswith(f"{data}/source.arf ") and "'EFFAREA'" in result
    assert os.path.isfile(data / "source.arf")

    # ZORMKARF, then PATH, come before the program it was built with.
    other = tmp_path / "bin"
    other.mkdir()
    os.symlink(os.environ["ZORMKARF"], other / "zormkarf")
    lookup = "import zormkarf; print(zormkarf.find_program())"
    on_path = in_venv(venv, lookup, tmp_path, PATH=f"{other}:/usr/bin:/bin")
    assert on_path.stdout == f"{other}/zormkarf\n", on_path.stderr
    named = in_venv(venv, lookup, tmp_path, ZORMKARF=str(other / "zormkarf"))
    assert named.stdout == f"{other}/zormkarf\n", named.stderr
