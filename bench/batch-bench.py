#!/usr/bin/python3
"""Many spectra, timed: zormkarf-batch and zormkarf.run_many against the bare task.

    bench/batch-bench.py [--build DIR] [--rows 120] [--rounds 3] [--big 20000]

On the bundled example (written afresh under a temporary directory), in
interleaved rounds so that the machine's load falls on every case alike,
with N = min(8, the cores this process may use):

  loop          the bare task once per row, one after the other
  parallel -j N GNU parallel running the bare task N rows at once (what a
                user writes instead of the batch)
  -j 1, 2, N    zormkarf-batch on the same rows (the whole command: start,
                plan, summary)
  -j N p        the same with every row a process of its own
                (ZORMKARF_ROW_SERVER empty) instead of a fork of the row server
  run_many(N)   zormkarf.run_many(jobs=N) in a Python process of its own

Each case shows its wall time, the CPU time of everything it ran, and for
the batch and run_many the coordinator's own CPU time a row (the Python
process: planning, directories, requests, results; its start not counted),
and the most rows seen running at once. Then zormkarf.run call by call
against the bare process, and a manifest of --big rows planned into a Slurm
job script, collected after every row has ended, and resumed (every ARF
verified). Prints the median of each case and how it compares with the
aims: -j N at least 6.8 times the loop (0.85 N on fewer than 8 cores) and
twice parallel -j N, -j 2 at least 1.8 times the loop, run_many(N) at least
as fast as -j N, the coordinator at most 1.5 ms of CPU a row.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
# The build tree's package and batch (--build), set by main.
zormkarf = None
BATCH = PACKAGE = ""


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
    return [("data/spectrum.pha", f"out/r{n}.arf", str(360 + n % 80), str(330 + n % 40))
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


# Runs a Python program (argv[1], its arguments after it) and writes its own
# CPU time, all threads, to the file $BENCH_CPU as it ends.
MEASURED = """
import atexit, os, resource, runpy, sys
def written():
    used = resource.getrusage(resource.RUSAGE_SELF)
    with open(os.environ["BENCH_CPU"], "w") as stream:
        stream.write(repr(used.ru_utime + used.ru_stime))
atexit.register(written)
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""

# run_many of the rows in TSV file argv[1], jobs argv[2], from the current directory.
RUN_MANY = """
import sys
import zormkarf
with open(sys.argv[1]) as stream:
    names = stream.readline().split()
    rows = [dict(zip(names, line.split()), clobber=True) for line in stream]
results = zormkarf.run_many(rows, jobs=int(sys.argv[2]))
failed = [result for result in results if result.returncode != 0]
if failed:
    raise SystemExit(f"{len(failed)} rows failed: {failed[0].report}")
"""


def children_cpu():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


class Peak(threading.Thread):
    """The most runs seen at once under the row servers that the process
    coordinator started (the servers' children, sampled every 10 ms)."""

    def __init__(self, coordinator):
        super().__init__(daemon=True)
        self.coordinator = coordinator
        self.most = 0
        self._done = threading.Event()

    def run(self):
        servers, looked = [], 0.0
        while not self._done.wait(0.01):
            if not servers and time.monotonic() - looked > 0.05:
                looked = time.monotonic()
                servers = [pid for pid in _children(self.coordinator)
                           if _comm(pid) == "zormkarf-rows"]
            for pid in servers:
                self.most = max(self.most, len(_children(pid)))

    def stop(self):
        self._done.set()
        self.join()
        return self.most


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as stream:
            return stream.read().strip()
    except OSError:
        return ""


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as stream:
            return stream.read().split()
    except OSError:
        return []


def measured(command, cwd, env):
    """(wall, CPU of all it ran, its own CPU, most runs at once) of the Python program command."""
    cpu_file = os.path.join(cwd, "cpu.txt")
    before = children_cpu()
    start = time.perf_counter()
    process = subprocess.Popen([sys.executable, "-c", MEASURED, *command], cwd=cwd,
                               env=dict(env, BENCH_CPU=cpu_file,
                                        PYTHONPATH=PACKAGE),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    peak = Peak(process.pid)
    peak.start()
    _, errors = process.communicate()
    wall = time.perf_counter() - start
    total = children_cpu() - before
    most = peak.stop()
    if process.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed: {errors}")
    with open(cpu_file) as stream:
        own = float(stream.read())
    return wall, total, own, most


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--rows", type=int, default=120)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--big", type=int, default=20000)
    args = parser.parse_args()
    global zormkarf, BATCH, PACKAGE
    BATCH = os.path.join(os.path.abspath(args.build), "zormkarf-batch")
    PACKAGE = os.path.join(os.path.abspath(args.build), "python")
    sys.path.insert(0, PACKAGE)
    import zormkarf
    root = tempfile.mkdtemp(prefix="zormkarf-batch-bench-")
    cores = len(os.sched_getaffinity(0))
    jobs = min(8, cores)
    loads = [os.getloadavg()[0]]
    try:
        data, env = environment(root, os.path.abspath(args.build))
        program = env["ZORMKARF"]
        rows = rows_of(args.rows)
        manifest = os.path.join(root, "spectra.tsv")
        write_manifest(manifest, rows)
        single = os.path.join(root, "single.tsv")
        write_manifest(single, rows[:1])
        columns = os.path.join(root, "columns.tsv")
        with open(columns, "w") as stream:
            stream.writelines(f"{root}/{row[0]}\t{root}/loop/p{n}.arf\t{row[2]}\t{row[3]}\n"
                              for n, row in enumerate(rows))
        parallel = ["parallel", "--will-cite", "-j", str(jobs), "--colsep", "\t",
                    f"echo {{3}} {{4}} | {program} phafile={{1}} outfile={{2}} clobber=Y "
                    ">/dev/null 2>&1", "::::", columns]

        batches = [f"-j {n}" for n in sorted({1, 2, jobs})] + [f"-j {jobs} p"]
        names = ["loop", f"parallel -j {jobs}"] + batches + [f"run_many({jobs})"]
        wall = {name: [] for name in names}
        cpu = {name: [] for name in names}
        own = {name: [] for name in names}
        most = {name: [] for name in names}
        processes = dict(env, ZORMKARF_ROW_SERVER="")
        run_many = os.path.join(root, "run_many.py")
        with open(run_many, "w") as stream:
            stream.write(RUN_MANY)

        def coordinated(name, command, start_command, case_env):
            """A batch or run_many case; its coordinator's CPU a row, start excluded."""
            shutil.rmtree(os.path.join(root, "spectra.batch"), ignore_errors=True)
            shutil.rmtree(os.path.join(root, "single.batch"), ignore_errors=True)
            started = measured(start_command, root, case_env)[2]
            took, total, itself, seen = measured(command, root, case_env)
            wall[name].append(took)
            cpu[name].append(total)
            own[name].append((itself - started) / (len(rows) - 1) if len(rows) > 1 else itself)
            most[name].append(seen)

        for _ in range(args.rounds):
            before = children_cpu()
            wall["loop"].append(timed(lambda: [bare(program, root, env, row, f"{root}/loop/{n}.arf")
                                               for n, row in enumerate(rows)]))
            cpu["loop"].append(children_cpu() - before)
            before = children_cpu()
            wall[names[1]].append(timed(lambda: subprocess.run(
                parallel, cwd=os.path.join(root, "loop"), env=env, check=True,
                stdout=subprocess.DEVNULL)))
            cpu[names[1]].append(children_cpu() - before)
            for name in batches:
                case_env = processes if name.endswith("p") else env
                count = name.split()[1]
                coordinated(name, [BATCH, "-j", count, manifest], [BATCH, "-j", count, single],
                            case_env)
            coordinated(names[-1], [run_many, manifest, str(jobs)], [run_many, single, str(jobs)],
                        env)
            loads.append(os.getloadavg()[0])

        median = {name: statistics.median(values) for name, values in wall.items()}
        print(f"{len(rows)} rows, N = {jobs} of {cores} cores, median of {args.rounds} "
              f"interleaved rounds; load average {loads[0]:.1f} at the start, "
              f"{statistics.median(loads[1:]):.1f} (median) after the rounds, "
              f"{loads[-1]:.1f} at the end:")
        print(f"  {'case':18} {'wall':>8} {'CPU':>8} {'x loop':>7} {'coord. CPU/row':>15} "
              f"{'most at once':>12}")
        for name in names:
            line = (f"  {name:18} {median[name]:7.2f}s {statistics.median(cpu[name]):7.2f}s "
                    f"{median['loop'] / median[name]:6.2f}x")
            if own[name]:
                line += (f" {statistics.median(own[name]) * 1000:12.2f} ms"
                         f" {max(most[name]) if not name.endswith('p') else '-':>12}")
            print(line)
        floor = 6.8 if jobs >= 8 else max(1.8, 0.85 * jobs)
        top = f"-j {jobs}"
        print(f"  aims: -j {jobs} >= {floor:.2f}x the loop: {median['loop'] / median[top] >= floor};"
              f" -j {jobs} >= 2x parallel: {median[names[1]] / median[top] >= 2};"
              f" -j 2 >= 1.8x: {median['loop'] / median['-j 2'] >= 1.8};"
              f" run_many({jobs}) as fast as -j {jobs}: {median[names[-1]] <= median[top]};"
              f" coordinator <= 1.5 ms a row: "
              f"{max(statistics.median(own[name]) for name in batches[:-1] + [names[-1]]) <= 0.0015}")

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

        bare_call = statistics.median(calls["bare"]) * 1000
        for place in places:
            over = statistics.median(calls[place]) * 1000 - bare_call
            print(f"  zormkarf.run, TMPDIR={place:9} {bare_call + over:6.1f} ms a call, "
                  f"{over:+5.1f} ms over the bare process ({bare_call:.1f} ms)")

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
        print(f"{args.big} rows: planned into a job script in {planned:.2f} s, collected in "
              f"{collected:.2f} s, resumed (every ARF verified) in {resumed:.2f} s")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
