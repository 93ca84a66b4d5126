"""Fixtures of the batch tests: an example observation, manifests, and the
single run of one row that a batch row must reproduce."""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile


def options(argv):
    """--zormkarf, --example and --source from the command line; the rest goes to unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--zormkarf", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--source", required=True)
    known, rest = parser.parse_known_args(argv[1:])
    for name in ("zormkarf", "example", "source"):
        setattr(known, name, os.path.abspath(getattr(known, name)))
    return known, [argv[0]] + rest


class Site:
    """A user's setup under a temporary directory: the example data and CALDB,
    a user parameter directory beside the system one, logging directories."""

    def __init__(self, opts):
        self.opts = opts
        self.root = tempfile.mkdtemp(prefix="zormkarf-batch-test-")
        self.data = os.path.join(self.root, "data")
        self.pfiles = os.path.join(self.root, "pfiles")
        self.logs = os.path.join(self.root, "logs")
        self.logprop = os.path.join(self.root, "logprop")
        os.makedirs(self.pfiles)
        os.makedirs(os.path.join(self.logprop, "original"))
        subprocess.run([opts.example, self.data], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(opts.source, "etc", "zormkarf.properties"),
                    os.path.join(self.logprop, "original"))
        self.system_par = os.path.join(opts.source, "par")
        # The build tree's link, which takes the build tree's package.
        self.batch = os.path.join(os.path.dirname(opts.zormkarf), "zormkarf-batch")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ)
        env.update({
            "PFILES": self.pfiles + ";" + self.system_par,
            "ZORLOGPATH": self.logs,
            "ZORLOGPROPPATH": self.logprop,
            "CALDB": os.path.join(self.data, "caldb"),
        })
        env.update(extra)
        return env

    def run_batch(self, *args, cwd=None):
        return subprocess.run([sys.executable, self.batch, "--zormkarf", self.opts.zormkarf] +
                              list(args), cwd=cwd or self.root, env=self.env(),
                              capture_output=True, text=True)

    def single_run(self, words, position):
        """Runs zormkarf alone on one row's words, in a fresh directory of
        its own with a fresh copy of the parameter files; returns the ARF bytes."""
        os.makedirs(os.path.join(self.root, "single"), exist_ok=True)
        work = tempfile.mkdtemp(dir=os.path.join(self.root, "single"))
        pfiles = os.path.join(work, "pfiles")
        os.makedirs(pfiles)
        for entry in os.listdir(self.pfiles):
            shutil.copy2(os.path.join(self.pfiles, entry), pfiles)
        outfile = os.path.join(work, "single.arf")
        words = [w for w in words if not w.startswith("outfile=")] + [f"outfile={outfile}"]
        env = self.env(PFILES=pfiles + ";" + self.system_par,
                       ZORLOGPATH=os.path.join(work, "logs"), ZORNOQUERY="1")
        done = subprocess.run([self.opts.zormkarf] + words, cwd=work, env=env,
                              input=position.encode(), capture_output=True)
        if done.returncode != 0 or not os.path.isfile(outfile):
            raise AssertionError(f"single run of {words} failed: {done.stdout!r}")
        return read_arf(outfile)


def _compare_arfs():
    """bench/compare-arfs.py as a module: its reading of a FITS file HDU by HDU."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "compare-arfs.py")
    spec = importlib.util.spec_from_file_location("compare_arfs", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_COMPARE_ARFS = _compare_arfs()


def read_arf(path):
    """The file HDU by HDU, its header cards and its data bytes, less the
    cards in which two runs writing the same ARF differ (the checksums and
    the run's own history, see bench/compare-arfs.py): equal for the ARFs of
    two runs of the same data."""
    return tuple((tuple(cards), data) for cards, data in _COMPARE_ARFS.hdus(path))


def write_manifest(path, header, rows):
    with open(path, "w") as stream:
        stream.write("\t".join(header) + "\n")
        for row in rows:
            stream.write("\t".join(row) + "\n")


def read_text(path, mode="r"):
    with open(path, mode) as stream:
        return stream.read()


def read_summary(path):
    with open(path) as stream:
        lines = stream.read().splitlines()
    header = lines[0].split("\t")
    return header, [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def snapshot(root):
    """Every file under root with its bytes (links as their target)."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            files[path] = os.readlink(path) if os.path.islink(path) else open(path, "rb").read()
    return files


def flip_byte(path, offset):
    with open(path, "r+b") as stream:
        stream.seek(offset)
        byte = stream.read(1)
        stream.seek(offset)
        stream.write(bytes([byte[0] ^ 0x01]))
