#!/usr/bin/python3
"""Many spectra, timed: zormkarf-batch and zormkarf.run against the bare task.

    bench/batch-bench.py [--build DIR] [--rows 120] [--rounds 3] [--big 20000]

On the bundled example (written afresh under a temporary directory), in
interleaved rounds so that the machine's load falls on every case alike:

  loop    the bare task once per row, one after the other, from one shell-like loop
  -j 1    zormkarf-batch -j 1 on the same rows (the whole command: start, plan, summary)
  -j 2    zormkarf-batch -j 2
  -j 1 p, -j 2 p   the same with every row a process of its own
          (ZORMKARF_ROW_SERVER empty) instead of a fork of the row server
  run     zormkarf.run per row against the bare process of the same row, with
          the private directory of each call in the system's temporary
          directory and in /dev/shm (creating and removing it is most of
          what a call adds)

then a manifest of --big rows: planned into a Slurm job script, collected
after every row has ended, and resumed (every ARF verified). Prints the
median of each case and how it compares with the aims: -j 2 at least 1.8
times as fast as the loop, -j 1 and run at most 5 ms a row over the bare
task, the big manifest in seconds.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "python"))
import zormkarf  # noqa: E402

BATCH = os.path.join(SOURCE, "scripts", "zormkarf-batch")


def environment(root, build):
    """A user's environment for the example under root."""
    data = os.path.join(root, "data")
    subprocess.run([os.path.join(build, "zormkarf-example"), data], check=True,
                   stdout=subprocess.DEVNULL)
    for name in ("pfiles", "logs", "logprop/original", "out", "loop"):
        os.makedirs(os.path.join(root, name))
    shutil.copy(os.path.join(SOURCE, "etc", "zormkarf.properties"),
                os.path.join(root, "logprop", "original"))
    env = dict(os.environ, PFILES=os.path.join(root, "pfiles") + ";" + os.path.join(SOURCE, "par"),
               ZORLOGPATH=os.path.join(root, "logs"), ZORLOGPROPPATH=os.path.join(root, "logprop"),
               CALDB=os.path.join(data, "caldb"), ZORNOQUERY="1",
               ZORMKARF=os.path.join(build, "zormkarf"))
    return data, env


def rows_of(count):
    return [(f"data/spectrum.pha", f"out/r{n}.arf", str(360 + n % 80), str(330 + n % 40))
            for n in range(1, count + 1)]


def write_manifest(path, rows):
    with open(path, "w") as stream:
        stream.write("phafile\toutfile\trawx\trawy\n")
        stream.writelines("\t".join(row) + "\n" for row in rows)


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def bare(program, root, env, row, outfile):
    subprocess.run([program, f"phafile={root}/{row[0]}", f"outfile={outfile}", "clobber=Y"],
                   cwd=os.path.join(root, "loop"), env=env, input=f"{row[2]} {row[3]}\n".encode(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def batch(env, root, *args):
    done = subprocess.run([sys.executable, BATCH, *args], cwd=root, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(f"zormkarf-batch {' '.join(args)} failed: {done.stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--rows", type=int, default=120)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--big", type=int, default=20000)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="zormkarf-batch-bench-")
    load = os.getloadavg()[0]
    try:
        data, env = environment(root, os.path.abspath(args.build))
        program = env["ZORMKARF"]
        rows = rows_of(args.rows)
        manifest = os.path.join(root, "spectra.tsv")
        write_manifest(manifest, rows)

        batches = ("-j 1", "-j 2", "-j 1 p", "-j 2 p")
        times = {name: [] for name in ("loop",) + batches}
        processes = dict(env, ZORMKARF_ROW_SERVER="")
        for _ in range(args.rounds):
            times["loop"].append(timed(lambda: [bare(program, root, env, row,
                                                     f"{root}/loop/{n}.arf")
                                                for n, row in enumerate(rows)]))
            for name in batches:
                shutil.rmtree(os.path.join(root, "spectra.batch"), ignore_errors=True)
                times[name].append(timed(lambda: batch(processes if name.endswith("p") else env,
                                                       root, "-j", name.split()[1], manifest)))

        # run() against the bare process, call by call.
        old = dict(os.environ)
        os.environ.update(env)
        os.chdir(root)
        places = [tempfile.gettempdir()] + (["/dev/shm"] if os.access("/dev/shm", os.W_OK) else [])
        calls = {"bare": []}
        calls.update({place: [] for place in places})
        try:
            for n, row in enumerate(rows[:40]):
                calls["bare"].append(timed(lambda: bare(program, root, env, row,
                                                        f"{root}/loop/b{n}.arf")))
                for place in places:   # where the private directory of each call goes
                    tempfile.tempdir = place
                    calls[place].append(timed(lambda: zormkarf.run(
                        row[0], f"out/c{n}.arf", row[2], row[3], clobber=True)))
        finally:
            tempfile.tempdir = None
            os.environ.clear()
            os.environ.update(old)

        median = {name: statistics.median(values) for name, values in times.items()}
        per_row = {name: value / len(rows) * 1000 for name, value in median.items()}
        bare_call = statistics.median(calls["bare"]) * 1000
        run_over = {place: statistics.median(calls[place]) * 1000 - bare_call for place in places}
        print(f"{len(rows)} rows, median of {args.rounds} interleaved rounds:")
        print(f"  loop of the bare task  {median['loop']:7.2f} s   {per_row['loop']:6.1f} ms/row")
        for jobs in batches:
            print(f"  zormkarf-batch {jobs:6}   {median[jobs]:7.2f} s   {per_row[jobs]:6.1f} ms/row"
                  f"   {median['loop'] / median[jobs]:4.2f}x the loop,"
                  f" {per_row[jobs] - per_row['loop']:+6.1f} ms/row over it")
        for place in places:
            print(f"  zormkarf.run, TMPDIR={place:9} {bare_call + run_over[place]:6.1f} ms a call, "
                  f"{run_over[place]:+5.1f} ms over the bare process ({bare_call:.1f} ms)")
        print(f"  aims: -j 2 >= 1.8x: {median['loop'] / median['-j 2'] >= 1.8};"
              f" -j 1 <= 5 ms/row over: {per_row['-j 1'] - per_row['loop'] <= 5};"
              f" run <= 5 ms over: {min(run_over.values()) <= 5}")

        # A big manifest: every row's ARF a link of one real ARF, every row ended.
        big_rows = [("data/spectrum.pha", f"big/r{n}.arf", "400", "350")
                    for n in range(1, args.big + 1)]
        os.makedirs(os.path.join(root, "big"))
        big = os.path.join(root, "big.tsv")
        write_manifest(big, big_rows)
        planned = timed(lambda: batch(env, root, "--slurm", big))
        directory = os.path.join(root, "big.batch")
        one = os.path.join(root, "out", "c0.arf")
        for n in range(1, args.big + 1):
            os.link(one, os.path.join(root, "big", f"r{n}.arf"))
            work = os.path.join(directory, "rows", str(n))
            os.makedirs(work)
            with open(os.path.join(work, "status"), "w") as stream:
                stream.write("0\n\n")
        collected = timed(lambda: batch(env, root, "--collect", directory))
        resumed = timed(lambda: batch(env, root, "--slurm", "--resume", big))
        print(f"load average {load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end, on "
              f"{os.cpu_count()} cores (other work shares the cores the cases run on)")
        print(f"{args.big} rows: planned into a job script in {planned:.2f} s, collected in "
              f"{collected:.2f} s, resumed (every ARF verified) in {resumed:.2f} s")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
