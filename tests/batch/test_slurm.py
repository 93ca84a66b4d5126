"""zormkarf-batch --slurm --submit on a real one-node Slurm: the test starts
munged (with a key of its own), slurmctld and slurmd on this machine under a
temporary directory, with a MaxArraySize of 3, submits the array job of a
small manifest with bad rows (so its rows come in chunks), collects it while
it waits for the node and after it has run, and stops every daemon again,
whatever happens. Needs root and Debian's slurm-wlm and munge (make deps-slurm).

    python3 test_slurm.py --zormkarf BIN --example BIN --source DIR
"""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchtest  # noqa: E402

OPTS = None
PROGRAMS = ["munged", "mungekey", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo", "scontrol"]


def die_with_parent():
    # A daemon must not outlive the test, also when the test is killed.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(what, predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.5)
    raise AssertionError(f"timed out after {seconds} s waiting for {what}")


class OneNodeSlurm:
    """munged, slurmctld and slurmd in the foreground, children of this process."""

    def __init__(self, root):
        self.root = root
        self.daemons = []
        self.munge = os.path.join(root, "munge")
        os.makedirs(self.munge, mode=0o700)
        for name in ("state", "spool"):
            os.makedirs(os.path.join(root, name))
        self.conf = os.path.join(root, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self.socket = os.path.join(self.munge, "munge.socket")
        host = socket.gethostname().split(".")[0]
        with open(self.conf, "w") as stream:
            stream.write(f"""ClusterName=zormkarftest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
StateSaveLocation={root}/state
SlurmdSpoolDir={root}/spool
SlurmctldPidFile={root}/slurmctld.pid
SlurmdPidFile={root}/slurmd.pid
SlurmctldLogFile={root}/slurmctld.log
SlurmdLogFile={root}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
MinJobAge=600
MaxArraySize=3
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
""")

    def start(self, command, ready, what):
        log = open(os.path.join(self.root, command[0] + ".out"), "w")
        self.daemons.append(subprocess.Popen(command, env=self.env, stdout=log,
                                             stderr=subprocess.STDOUT,
                                             preexec_fn=die_with_parent))
        log.close()
        process = self.daemons[-1]

        def up():
            if process.poll() is not None:
                raise AssertionError(f"{command[0]} ended with {process.returncode}:\n" +
                                     self.logs())
            return ready()
        wait_for(what, up, 60)

    def up(self):
        key = os.path.join(self.munge, "munge.key")
        subprocess.run(["mungekey", "--create", f"--keyfile={key}"], check=True)
        os.chmod(key, 0o600)
        self.start(["munged", "--foreground", "--force", f"--socket={self.socket}",
                    f"--key-file={key}", f"--pid-file={self.munge}/munged.pid",
                    f"--log-file={self.munge}/munged.log", f"--seed-file={self.munge}/munged.seed"],
                   lambda: os.path.exists(self.socket), "munged's socket")
        self.start(["slurmctld", "-D", "-i", "-f", self.conf],
                   lambda: self.ask(["scontrol", "ping"]).returncode == 0, "slurmctld")
        self.start(["slurmd", "-D", "-N", "localhost", "-f", self.conf],
                   lambda: self.ask(["sinfo", "-h", "-N", "-o", "%t"]).stdout.strip() == "idle",
                   "the node to be idle")

    def ask(self, command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True)

    def down(self):
        for process in reversed(self.daemons):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in reversed(self.daemons):
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.daemons = []

    def logs(self):
        text = ""
        for name in ("munged.out", "munge/munged.log", "slurmctld.out", "slurmctld.log",
                     "slurmd.out", "slurmd.log"):
            path = os.path.join(self.root, name)
            if os.path.isfile(path):
                text += f"--- {name}\n" + batchtest.read_text(path)[-3000:]
        return text


class SlurmArray(unittest.TestCase):
    def setUp(self):
        missing = [p for p in PROGRAMS if not shutil.which(p)]
        if missing:
            self.fail(f"not installed: {' '.join(missing)} (make deps-slurm installs them)")
        if os.geteuid() != 0:
            self.fail("the one-node Slurm of this test runs as root")
        self.site = batchtest.Site(OPTS)
        self.slurm = OneNodeSlurm(tempfile.mkdtemp(prefix="zormkarf-slurm-"))
        # The daemons are stopped whatever happens, also on SIGTERM from ctest.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        try:
            self.slurm.up()
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        self.slurm.down()
        shutil.rmtree(self.slurm.root, ignore_errors=True)
        self.site.close()

    def test_chunked_array_job_and_collected_summary(self):
        rows = [["data/spectrum.pha", "out/a1.arf", "401", "350"],
                ["data/missing.pha", "out/a2.arf", "402", "350"],
                ["data/spectrum.pha", "out/a3.arf", "no", "351"],
                ["data/spectrum.pha", "out/a4.arf", "404", "350"],
                ["data/spectrum.pha", "out/a5.arf", "405", "349"]]
        # The directory's name is data of the script, not shell code.
        root = os.path.join(self.site.root, "it's $HOME; `x` & co")
        os.makedirs(os.path.join(root, "out"))
        os.symlink(self.site.data, os.path.join(root, "data"))
        manifest = os.path.join(root, "spectra.tsv")
        batchtest.write_manifest(manifest, ["phafile", "outfile", "rawx", "rawy"], rows)
        directory = os.path.join(root, "spectra.batch")
        env = dict(self.site.env(), SLURM_CONF=self.slurm.conf)

        def batch(*args):
            return subprocess.run([sys.executable, self.site.batch, "--zormkarf", OPTS.zormkarf,
                                   *args], cwd=root, env=env, capture_output=True, text=True)

        # The node takes no job yet: every row is pending, none failed.
        drained = self.slurm.ask(["scontrol", "update", "NodeName=localhost", "State=DRAIN",
                                  "Reason=test"])
        self.assertEqual(drained.returncode, 0, drained.stderr)
        submitted = batch("--slurm", "--submit", "-j", "2", manifest)
        self.assertEqual(submitted.returncode, 0, submitted.stdout + submitted.stderr)
        self.assertIn("(5 rows in 2 array tasks)", submitted.stdout)
        job = re.search(r"^submitted job (\d+)$", submitted.stdout, re.M)
        self.assertTrue(job, submitted.stdout)
        job = job.group(1)
        waiting = batch("--collect", directory)
        self.assertEqual(waiting.returncode, 1)
        self.assertIn("5 rows: 0 ARFs written, 0 failed, 5 pending or running", waiting.stdout)
        _, records = batchtest.read_summary(os.path.join(directory, "summary.tsv"))
        self.assertEqual({(r["status"], r["message"]) for r in records}, {("-", "pending")})
        self.slurm.ask(["scontrol", "update", "NodeName=localhost", "State=RESUME"])

        def finished():
            return self.slurm.ask(["squeue", "-h", "-j", job]).stdout.strip() == ""
        try:
            wait_for(f"job {job}", finished, 240)
        except AssertionError as error:
            raise AssertionError(f"{error}\n" + self.slurm.ask(["squeue"]).stdout + self.slurm.logs())

        # Task 1 ran rows 1 to 3 (two of them fail), task 2 rows 4 and 5.
        shown = self.slurm.ask(["scontrol", "-o", "show", "job", job]).stdout
        tasks = dict(re.findall(r"ArrayTaskId=(\d+) .*?ExitCode=(\d+):", shown))
        outputs = "".join(batchtest.read_text(os.path.join(directory, "slurm", name))
                          for name in sorted(os.listdir(os.path.join(directory, "slurm")))
                          if name.endswith(".out"))
        self.assertEqual(tasks, {"1": "1", "2": "0"}, shown + outputs)
        for n in (1, 2):
            self.assertTrue(os.path.isfile(os.path.join(directory, "slurm", f"{job}_{n}.out")), n)

        collected = batch("--collect", directory)
        self.assertEqual(collected.returncode, 1, collected.stdout + collected.stderr)
        self.assertIn("5 rows: 3 ARFs written, 2 failed;", collected.stdout)
        _, records = batchtest.read_summary(os.path.join(directory, "summary.tsv"))
        arf = lambda n: os.path.join(root, "out", f"a{n}.arf")  # noqa: E731
        self.assertEqual(
            [(r["row"], r["status"], r["arf"], r["message"]) for r in records],
            [("1", "0", arf(1), ""),
             ("2", "1", "", f"readPhaKeyWords : Error Opening {root}/data/missing.pha File (no such file)"),
             ("3", "1", "", "readtable : Error Reading RAWX Value from standard input"),
             ("4", "0", arf(4), ""),
             ("5", "0", arf(5), "")])
        # The same ARF as a single run of the row.
        for n in (1, 4, 5):
            words = [f"phafile={self.site.data}/spectrum.pha", "clobber=Y"]
            expected = self.site.single_run(words, f"{rows[n - 1][2]} {rows[n - 1][3]}\n")
            self.assertEqual(batchtest.read_arf(arf(n)), expected, n)


if __name__ == "__main__":
    OPTS, rest = batchtest.options(sys.argv)
    unittest.main(argv=rest, verbosity=2)
