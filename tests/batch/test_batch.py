"""zormkarf-batch on GNU parallel: a manifest of 40 spectra with bad rows,
isolation of the rows, --resume, refused manifests, and the Slurm job script
with its summary before any task has run.

    python3 test_batch.py --zormkarf BIN --example BIN --source DIR
"""

import json
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchtest  # noqa: E402

OPTS = None

HEADER = ["phafile", "outfile", "rawx", "rawy", "psfflag", "expofile", "chatter"]
ROWS = 40

# Bad rows: what is wrong with the row, and the failure report's message the
# summary must show for it.
BAD = {
    5: ("missing.pha", None, "readPhaKeyWords : Error Opening {data}/missing.pha File (no such file)"),
    12: ("spectrum.pha", "abc", "readtable : Error Reading RAWX Value from standard input"),
    19: ("notfits.pha", None, "readPhaKeyWords : Error Opening {data}/notfits.pha File (not a FITS file)"),
    33: ("spectrum.pha", None, "psfflag N with an exposure map"),
}


def manifest_rows(data):
    """Row n: the example spectrum at RAWX 380 + n (so every ARF differs);
    every seventh row with the PSF correction over the exposure map."""
    rows = []
    for n in range(1, ROWS + 1):
        spectrum, rawx = "spectrum.pha", str(380 + n)
        psf, expo = ("Y", "data/expmap.fits") if n % 7 == 0 else ("N", "NONE")
        if n in BAD:
            spectrum, bad_rawx, _ = BAD[n]
            rawx = bad_rawx or rawx
        if n == 33:
            psf, expo = "N", "data/expmap.fits"
        # Row 2 leaves chatter to the parameter file.
        rows.append([f"data/{spectrum}", f"out/row{n}.arf", rawx, str(350 + n % 2), psf, expo,
                     "" if n == 2 else str(n % 3 + 1)])
    return rows


class ManyRows(unittest.TestCase):
    """One batch of 40 rows, then a resume of it; the stages build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.site = batchtest.Site(OPTS)
        shutil.copy(os.path.join(cls.site.data, "spectrum.pha"),
                    os.path.join(cls.site.data, "spectrum.pha.orig"))
        with open(os.path.join(cls.site.data, "notfits.pha"), "w") as stream:
            stream.write("SIMPLE  = this is not a FITS file\n")
        # The user's own parameter copy, newer than the system one: its
        # values are the defaults of every row.
        shutil.copy(os.path.join(cls.site.system_par, "zormkarf.par"), cls.site.pfiles)
        user_par = os.path.join(cls.site.pfiles, "zormkarf.par")
        with open(user_par) as stream:
            text = stream.read()
        with open(user_par, "w") as stream:
            stream.write(text.replace('history,s,h,"Y"', 'history,s,h,"N"'))
        stamp = os.stat(os.path.join(cls.site.system_par, "zormkarf.par")).st_mtime + 10
        os.utime(user_par, (stamp, stamp))
        cls.user_par_bytes = batchtest.read_text(user_par, "rb")

        cls.rows = manifest_rows(cls.site.data)
        cls.manifest = os.path.join(cls.site.root, "spectra.tsv")
        batchtest.write_manifest(cls.manifest, HEADER, cls.rows)
        os.makedirs(os.path.join(cls.site.root, "out"))
        cls.batch_dir = os.path.join(cls.site.root, "spectra.batch")

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def arf(self, n):
        return os.path.join(self.site.root, "out", f"row{n}.arf")

    def words(self, n):
        plan = json.loads(batchtest.read_text(os.path.join(self.batch_dir, "plan.json")))
        return plan["rows"][n - 1]["words"]

    def reference(self, n):
        row = self.rows[n - 1]
        return self.site.single_run(self.words(n), f"{row[2]} {row[3]}\n")

    def check_summary(self, expect_failed):
        header, records = batchtest.read_summary(os.path.join(self.batch_dir, "summary.tsv"))
        self.assertEqual(header, ["row", "spectrum", "status", "arf", "message"])
        self.assertEqual([r["row"] for r in records], [str(n) for n in range(1, ROWS + 1)])
        for n, record in enumerate(records, 1):
            self.assertEqual(record["spectrum"], self.rows[n - 1][0], n)
            if n in expect_failed:
                self.assertEqual(record["status"], "1", n)
                self.assertEqual(record["arf"], "", n)
                expected = BAD[n][2].format(data=self.site.data)
                if n == 33:  # the task ends without a report: the summary says so
                    self.assertEqual(record["message"], "ZORMKARF_proc : An exposure map is used only with the PSF correction: give psfflag=Y or expofile=NONE")
                else:
                    self.assertEqual(record["message"], expected, n)
            else:
                self.assertEqual((record["status"], record["arf"], record["message"]),
                                 ("0", self.arf(n), ""), n)
        return records

    def test_batch_then_resume(self):
        # --- the whole manifest on two cores
        done = self.site.run_batch("-j", "2", self.manifest)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.check_summary(set(BAD))
        # The printed table and its last line.
        self.assertRegex(done.stdout, r"\n5 +data/missing\.pha +1 +readPhaKeyWords : Error Opening ")
        self.assertIn(f"40 rows: 36 ARFs written, 4 failed; summary {self.batch_dir}/summary.tsv",
                      done.stdout)
        self.assertIn("40/40 rows done, 4 failed", done.stderr)

        # Isolation: each row kept its terminal output, its error.txt, its
        # parameter copy and its log in its own directory, and nothing of
        # the user's changed or was written to the user's log directory.
        for n in range(1, ROWS + 1):
            work = os.path.join(self.batch_dir, "rows", str(n))
            # Row 33 ends without a failure report, so without error.txt.
            self.assertEqual(os.path.exists(os.path.join(work, "error.txt")),
                             n in BAD and n != 33, n)
            logs = os.listdir(os.path.join(work, "logs"))
            self.assertEqual(len(logs), 1, n)
            log = batchtest.read_text(os.path.join(work, "logs", logs[0]))
            self.assertIn(f"Output File\t\t: {self.arf(n)}\n", log)
            self.assertEqual(len(re.findall(r"Output File\t\t: ", log)), 1, n)
            # The user's stored history N reached the row.
            self.assertIn("History\t\t\t: N\n", log)
            self.assertTrue(os.path.isfile(os.path.join(work, "pfiles", "zormkarf.par")))
        self.assertEqual(batchtest.read_text(os.path.join(self.site.pfiles, "zormkarf.par"), "rb"),
                         self.user_par_bytes)
        # (before any single run below, which uses these directories)
        self.assertFalse(os.path.exists(self.site.logs))
        self.assertEqual(sorted(os.listdir(os.path.join(self.site.logprop))), ["original"])

        references = {}
        for n in range(1, ROWS + 1):
            if n in BAD:
                self.assertFalse(os.path.exists(self.arf(n)), n)
                continue
            references[n] = self.reference(n)
            self.assertEqual(batchtest.read_arf(self.arf(n)), references[n], f"row {n}")
        self.assertIn("chatter=2", self.words(1))
        self.assertFalse([w for w in self.words(2) if w.startswith("chatter")])
        # Every row has its own result: a row that ran another row's
        # position or parameters would not match its single run.
        self.assertEqual(len(set(references.values())), len(references))

        # --- resume: row 5's spectrum now exists, row 8's ARF is damaged
        shutil.copy(os.path.join(self.site.data, "spectrum.pha.orig"),
                    os.path.join(self.site.data, "missing.pha"))
        batchtest.flip_byte(self.arf(8), 2880 * 2 + 100)
        kept = {n: os.stat(self.arf(n)).st_mtime_ns for n in references if n != 8}
        kept_outputs = {n: os.stat(os.path.join(self.batch_dir, "rows", str(n), "zormkarf.out"))
                        .st_mtime_ns for n in kept}
        os.remove(os.path.join(self.batch_dir, "joblog"))

        again = self.site.run_batch("-j", "2", "--resume", self.manifest)
        self.assertEqual(again.returncode, 1, again.stdout + again.stderr)
        self.assertIn("resume: 35 ARFs verified and kept, 5 rows to run", again.stderr)
        with open(os.path.join(self.batch_dir, "joblog")) as stream:
            rerun = sorted(int(line.split()[-1]) for line in stream.read().splitlines()[1:])
        self.assertEqual(rerun, [5, 8, 12, 19, 33])
        for n, stamp in kept.items():
            self.assertEqual(os.stat(self.arf(n)).st_mtime_ns, stamp, n)
            self.assertEqual(os.stat(os.path.join(self.batch_dir, "rows", str(n), "zormkarf.out"))
                             .st_mtime_ns, kept_outputs[n], n)
        self.assertEqual(batchtest.read_arf(self.arf(8)), references[8])
        self.assertTrue(os.path.isfile(self.arf(8) + ".unverified"))
        self.assertEqual(batchtest.read_arf(self.arf(5)), self.reference(5))
        self.check_summary(set(BAD) - {5})
        self.assertIn("40 rows: 37 ARFs written, 3 failed", again.stdout)

        # --- nothing left but the rows that cannot succeed
        last = self.site.run_batch("-j", "2", "--resume", self.manifest)
        self.assertEqual(last.returncode, 1)
        self.assertIn("resume: 37 ARFs verified and kept, 3 rows to run", last.stderr)


class Refusals(unittest.TestCase):
    """Manifests that cannot be run are refused before any row runs."""

    @classmethod
    def setUpClass(cls):
        cls.site = batchtest.Site(OPTS)

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def test_bad_manifests(self):
        good = "data/spectrum.pha\tout.arf\t400\t350"
        cases = [
            ("no outfile column", "phafile\trawx\trawy\ndata/spectrum.pha\t400\t350\n",
             "no outfile column"),
            ("column twice", "phafile\toutfile\tOUTFILE\na\tb\tc\n", "column outfile appears twice"),
            ("field missing", f"phafile\toutfile\trawx\trawy\n{good}\ndata/spectrum.pha\tx.arf\t400\n",
             "spectra.tsv:3: 3 fields, the header has 4"),
            ("rawx alone", "phafile\toutfile\trawx\na\tb\t1\n", "rawx and rawy go together"),
            ("not a name", "phafile\toutfile\tsrc x\na\tb\tc\n", "column name 'src x' is not a parameter name"),
            ("header only", "phafile\toutfile\n# a comment\n\n", "has no rows"),
            ("empty", "", "has no header line"),
            ("no spectrum", f"phafile\toutfile\trawx\trawy\n{good}\n\tx.arf\t1\t2\n",
             "spectra.tsv:3: empty phafile"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                path = os.path.join(self.site.root, "spectra.tsv")
                with open(path, "w") as stream:
                    stream.write(text)
                done = self.site.run_batch(path)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.site.root, "spectra.batch")))

    def test_slurm_script_and_collect_before_running(self):
        manifest = os.path.join(self.site.root, "three.tsv")
        batchtest.write_manifest(manifest, ["phafile", "outfile", "rawx", "rawy"],
                                 [["data/spectrum.pha", f"r{n}.arf", "400", "350"] for n in (1, 2, 3)])
        directory = os.path.join(self.site.root, "three.batch")
        made = self.site.run_batch("--slurm", "-j", "2", manifest)
        self.assertEqual(made.returncode, 0, made.stderr)
        script = batchtest.read_text(os.path.join(directory, "zormkarf-batch.sbatch"))
        self.assertIn("#SBATCH --array=1-3%2\n", script)
        self.assertIn(f'#SBATCH --output="{directory}/slurm/%A_%a.out"\n', script)
        self.assertRegex(script, r"\nexec .*zormkarf-batch --run-task " + re.escape(directory) +
                         r' "\$SLURM_ARRAY_TASK_ID"\n')

        collected = self.site.run_batch("--collect", directory)
        self.assertEqual(collected.returncode, 1)
        _, records = batchtest.read_summary(os.path.join(directory, "summary.tsv"))
        self.assertEqual([(r["row"], r["status"], r["message"]) for r in records],
                         [("1", "-", "not run"), ("2", "-", "not run"), ("3", "-", "not run")])

        # One array task, run as Slurm would run it: row 2 alone.
        task = self.site.run_batch("--run-row", directory, "2")
        self.assertEqual(task.returncode, 0, task.stdout)
        collected = self.site.run_batch("--collect", directory)
        _, records = batchtest.read_summary(os.path.join(directory, "summary.tsv"))
        self.assertEqual([r["status"] for r in records], ["-", "0", "-"])
        self.assertEqual(records[1]["arf"], os.path.join(self.site.root, "r2.arf"))


if __name__ == "__main__":
    OPTS, rest = batchtest.options(sys.argv)
    unittest.main(argv=rest, verbosity=2)
