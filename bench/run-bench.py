#!/usr/bin/python3
"""Whole-run benchmark of zormkarf against its I/O floor.

    bench/run-bench.py [--build DIR] [--runs N] [--work DIR] [--cases LIST] [--no-steps]
                       [--keep-arfs DIR] [--json FILE]
    bench/run-bench.py --instructions [--build DIR] [--cases LIST]

Runs zormkarf end to end on each case, N times, alternating with
zormkarf-io-floor, which reads the same HDUs, keywords, columns and images
from the same files and writes an ARF of the same size, and does nothing else.
Prints for both the median wall time, the median CPU time (user + system) and
the peak memory (ru_maxrss of each, run from the small zormkarf-bench-launch),
and the ratios task / floor; the spread (lowest and highest of the N runs)
shows how noisy the machine was.
Then the share of each step of the worst case: zormkarf-bench --once=worst
runs the steps once each in a fresh process, as a run does, and times them;
the rest of the whole run is process start-up, the parameters and the
logging set-up. (zormkarf-bench without --once runs the Google Benchmark
cases of the steps, repeated in one process.)

The cases run interleaved: in each of the N rounds every case's task and
then its floor, so that a change of the machine's load falls on all alike.

With --instructions every case's task and floor run once under
`valgrind --tool=callgrind` instead, and the instructions each executed are
printed: figures that do not move with the machine's load. Last comes the
cost of one energy bin of the typical case, from two runs that differ only
in the response matrix's bins (PER_BIN_RMFS).

Cases (the table in cases() below; a case may pin the task and its floor to
its first CPUs, as `taskset -c 0,1` would, and so to that many threads):
  typical   the bundled example (zormkarf-example) with the exposure map and
            the PSF correction: every step of a point-source run
  example   the bundled example exactly as example/run-demo.sh runs it
            (no exposure map, no PSF correction)
  worst     source on a corner of the sky grid (max_radius 1414), 4096-bin
            response, PSF parameters varying with energy (zormkarf-bench-worst),
            on every core the benchmark may use
  worst-2   the same on two cores (CPUs 0 and 1)
  worst-1   the same on one core (CPU 0)
  extended  an extended source (extended=Y): a 998 x 998 region map of
            counts, the optical axis from the pointing through the map's WCS,
            the 4096-bin response and a vignetting law that clips the map's
            outer pixels at a radius of its own in every bin (no exposure map,
            no PSF correction; ZORMKARF_THREADS=2)
  ext-counts  the same on a 1000 x 1000 region map (the whole sky grid, every
            pixel in the region), counts weights, no exposure map
  ext-flat  that map with weightmap=FLAT and the worst case's exposure map
  ext-image that map with an image weight (weight-rotated.fits: 1400 x 1400
            pixels of the map's size, the frame rotated by 30 degrees in PC
            form) and the exposure map; its floor reads the whole image

Last, the ARFs of the typical and the worst case written with 1, 2 and all
threads are compared value by value: the largest distance in units in the
last place of the 32-bit values (0 when the thread count changes nothing).
--keep-arfs DIR keeps the ARF of every case there, and those written with
ZORMKARF_THREADS=1 and =2, for bench/compare-arfs.py to set against those of
another version.

Only the Python standard library is used (and valgrind for --instructions).
"""

import argparse
import importlib.util
import json
import math
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _compare_arfs():
    """bench/compare-arfs.py as a module: its reading of a FITS file HDU by HDU."""
    spec = importlib.util.spec_from_file_location(
        "compare_arfs", os.path.join(REPO, "bench", "compare-arfs.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


COMPARE_ARFS = _compare_arfs()

# Detector position typed at the prompts: the example's source, and the sky
# grid's corner (0, 0) for the worst case (sky = RAW + (203, 214)).
EXAMPLE_POSITION = "400 350\n"
WORST_POSITION = "-203 -214\n"


def die(message):
    print("run-bench: " + message, file=sys.stderr)
    sys.exit(1)


def pinned(cpus):
    """A preexec_fn that limits the child to `cpus` (None: no limit)."""
    if cpus is None:
        return None
    return lambda: os.sched_setaffinity(0, cpus)


def measure(ws, argv, env, stdin_text, cpus=None):
    """Runs one child in ws.run through zormkarf-bench-launch, so that its peak
    memory is its own and not that of this interpreter it would otherwise be
    forked from, on the CPUs `cpus` (None: any); its wall time, CPU time
    (user + system), peak memory (KB), status and output."""
    with tempfile.TemporaryFile() as stdin_file, tempfile.TemporaryFile() as out_file:
        stdin_file.write(stdin_text.encode())
        stdin_file.seek(0)
        report_path = os.path.join(ws.root, "launch-report")
        launched = subprocess.run([ws.program("zormkarf-bench-launch"), report_path] + argv, cwd=ws.run,
                                  env=env, stdin=stdin_file, stdout=out_file, stderr=subprocess.STDOUT,
                                  preexec_fn=pinned(cpus))
        out_file.seek(0)
        out = out_file.read().decode(errors="replace")
    if launched.returncode != 0:
        die("zormkarf-bench-launch failed for " + " ".join(argv) + ":\n" + out)
    with open(report_path) as f:
        wall, cpu, rss, status = f.read().split()
    return {"wall": float(wall), "cpu": float(cpu), "rss": int(rss), "status": int(status), "out": out}


class Workspace:
    def __init__(self, root, build):
        self.root = root
        self.build = build
        self.data = os.path.join(root, "data")
        self.run = os.path.join(root, "run")
        self.logs = os.path.join(root, "logs")
        self.logprop = os.path.join(root, "logprop")
        self.pfiles = os.path.join(root, "pfiles")
        for d in (self.run, self.logs, os.path.join(self.logprop, "original"), self.pfiles):
            os.makedirs(d, exist_ok=True)
        shutil.copy(os.path.join(REPO, "etc", "zormkarf.properties"),
                    os.path.join(self.logprop, "original", "zormkarf.properties"))

    def program(self, name):
        path = os.path.join(self.build, name)
        if not os.access(path, os.X_OK):
            die(path + " not found; build first (make bench builds everything)")
        return path

    def env(self, caldb, threads=None):
        env = dict(os.environ)
        env.update({"PFILES": self.pfiles + ";" + os.path.join(REPO, "par"),
                    "ZORLOGPATH": self.logs, "ZORLOGPROPPATH": self.logprop})
        if caldb:
            env["CALDB"] = caldb
        else:
            env.pop("CALDB", None)
        if threads:
            env["ZORMKARF_THREADS"] = threads
        else:
            env.pop("ZORMKARF_THREADS", None)
        return env

    def clear_logs(self):
        for name in os.listdir(self.logs):
            os.remove(os.path.join(self.logs, name))


def write_data(ws):
    example = os.path.join(ws.data, "example")
    worst = os.path.join(ws.data, "worst")
    shutil.rmtree(ws.data, ignore_errors=True)
    for argv in ([ws.program("zormkarf-example"), example], [ws.program("zormkarf-bench-worst"), worst]):
        if subprocess.run(argv, stdout=subprocess.DEVNULL).returncode != 0:
            die("writing the data failed: " + " ".join(argv))
    return example, worst


def cases(ws, example, worst):
    """The case table: per case the task's parameters, the CALDB it looks in
    ("" for none), the position typed at the prompts, and optionally the
    ZORMKARF_THREADS it runs with ("threads") and the number of cores that it
    and its floor are pinned to ("cores": the first so many CPUs the benchmark
    may use)."""
    caldb = os.path.join(example, "caldb")
    common = {"inarffile": "NONE", "chatter": "2", "clobber": "Y"}
    example_files = {"phafile": os.path.join(example, "spectrum.pha"), "rmffile": "CALDB",
                     "mirfile": "CALDB", "transmfile": "CALDB", "vigfile": "CALDB"}
    worst_params = dict(common, phafile=os.path.join(worst, "spectrum.pha"),
                        expofile=os.path.join(worst, "expmap.fits"),
                        rmffile=os.path.join(worst, "rmf.fits"),
                        mirfile=os.path.join(worst, "mirror.fits"),
                        transmfile=os.path.join(worst, "filter.fits"),
                        vigfile=os.path.join(worst, "vig.fits"),
                        psffile=os.path.join(worst, "psf.fits"), psfflag="Y")
    extended_params = dict(common, phafile=os.path.join(worst, "extended.pha"), expofile="NONE",
                           rmffile=os.path.join(worst, "rmf.fits"), mirfile=os.path.join(worst, "mirror.fits"),
                           transmfile=os.path.join(worst, "filter.fits"),
                           vigfile=os.path.join(worst, "vig_extended.fits"), psfflag="N", extended="Y")
    extended_1000 = os.path.join(worst, "extended-1000.pha")
    worst_case = {"params": worst_params, "caldb": "", "position": WORST_POSITION}
    return {
        "typical": {"params": dict(common, **example_files, expofile=os.path.join(example, "expmap.fits"),
                                   psfflag="Y", psffile="CALDB"),
                    "caldb": caldb, "position": EXAMPLE_POSITION},
        "example": {"params": dict(common, **example_files, expofile="NONE", psfflag="N"),
                    "caldb": caldb, "position": EXAMPLE_POSITION},
        "worst": worst_case,
        "worst-2": dict(worst_case, cores=2),
        "worst-1": dict(worst_case, cores=1),
        "extended": {"params": extended_params, "caldb": "", "position": EXAMPLE_POSITION,
                     "threads": "2"},
        "ext-counts": {"params": dict(extended_params, phafile=extended_1000), "caldb": "",
                       "position": EXAMPLE_POSITION, "threads": "2"},
        "ext-flat": {"params": dict(extended_params, phafile=extended_1000, weightmap="FLAT",
                                    expofile=os.path.join(worst, "expmap.fits")),
                     "caldb": "", "position": EXAMPLE_POSITION, "threads": "2"},
        "ext-image": {"params": dict(extended_params, phafile=extended_1000,
                                     weightmap=os.path.join(worst, "weight-rotated.fits"),
                                     expofile=os.path.join(worst, "expmap.fits")),
                      "caldb": "", "position": EXAMPLE_POSITION, "threads": "2"},
    }


# The response matrices of the per-bin figure (written by zormkarf-bench-worst
# on the example's energy range): the typical case run with each.
PER_BIN_RMFS = (("rmf-1650.fits", 1650), ("rmf-3300.fits", 3300))


# Lines the task logs whatever the chatter, naming the file a CALDB lookup found.
LOOKUP_LINES = {"rmffile": "readRmfFile : RMF File --> ", "mirfile": "readMirFile : MIRROR File --> ",
                "transmfile": "readTransmFile : FTrans File --> ", "vigfile": "calculateVigCorr : VIG File --> ",
                "psffile": "calculatePsfCorr : PSF File --> "}


def history_cards(arf):
    """The cards of the task's history in the SPECRESP header of `arf`: those
    between DEC_PNT, the last observation keyword, and CHECKSUM."""
    with open(arf, "rb") as stream:
        data = stream.read()
    cards = [data[at:at + 80].decode("latin-1") for at in range(0, len(data) - 79, 80)]
    names = [card[:8].rstrip() for card in cards]
    start = names.index("DEC_PNT") + 1
    return cards[start:names.index("CHECKSUM", start)]


def floor_args(ws, case, task_out):
    """The floor's words: the files the task read, CALDB ones as the task's
    log names them, and the cards of the task's history."""
    params = case["params"]
    words = {}
    lookups = 0
    for name in ("phafile", "expofile", "rmffile", "mirfile", "transmfile", "vigfile", "inarffile"):
        words[name] = params.get(name, "NONE")
    if params.get("weightmap", "COUNTS").upper() not in ("COUNTS", "FLAT"):
        words["weightfile"] = params["weightmap"]
    words["psffile"] = params["psffile"] if params.get("psfflag") == "Y" else "NONE"
    for name, line in LOOKUP_LINES.items():
        if words.get(name, "").upper() != "CALDB":
            continue
        match = re.search(re.escape(line) + r"(\S+)", task_out)
        if not match:
            die("no '" + line + "' line in the task's output")
        words[name] = match.group(1)
        lookups += 1
    if lookups:
        words["caldbindex"] = os.path.join(case["caldb"], "velkanor", "zor", "caldb.indx")
        words["lookups"] = str(lookups)
    cards = os.path.join(ws.run, "history-cards.txt")
    with open(cards, "w") as stream:
        stream.writelines(card + "\n" for card in history_cards(os.path.join(ws.run, "task.arf")))
    words["historycards"] = cards
    words["outfile"] = os.path.join(ws.run, "floor.arf")
    return [ws.program("zormkarf-io-floor")] + [k + "=" + v for k, v in words.items()]


def task_args(ws, case, outfile="task.arf"):
    params = dict(case["params"], outfile=os.path.join(ws.run, outfile))
    return [ws.program("zormkarf")] + [k + "=" + v for k, v in params.items()]


def summarize(values):
    return statistics.median(values), min(values), max(values)


def case_cpus(case):
    """The CPUs a case runs on: the first case["cores"] of those this process
    may use, or None for all of them."""
    cores = case.get("cores")
    if cores is None:
        return None
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < cores:
        die("a case needs %d cores, %d are available" % (cores, len(allowed)))
    return set(allowed[:cores])


def prepare_case(ws, name, case):
    """The task's and the floor's command lines of a case, after one run of each."""
    env = ws.env(case["caldb"], case.get("threads"))
    cpus = case_cpus(case)
    task = task_args(ws, case)
    ws.clear_logs()
    first = measure(ws, task, env, case["position"], cpus)
    if first["status"] != 0:
        die(name + ": zormkarf failed:\n" + first["out"])
    floor = floor_args(ws, case, first["out"])
    check = measure(ws, floor, env, "", cpus)
    if check["status"] != 0:
        die(name + ": zormkarf-io-floor failed:\n" + check["out"])
    task_size = os.path.getsize(os.path.join(ws.run, "task.arf"))
    floor_size = os.path.getsize(os.path.join(ws.run, "floor.arf"))
    if task_size != floor_size:
        die("%s: the floor's ARF has %d bytes, the task's %d" % (name, floor_size, task_size))
    return {"env": env, "cpus": cpus, "task": task, "floor": floor, "position": case["position"],
            "bytes": task_size}


def bench_cases(ws, prepared, runs):
    """`runs` rounds; in each, every case's task and then its floor."""
    results = {name: {"task": [], "floor": []} for name in prepared}
    for _ in range(runs):
        for name, p in prepared.items():
            ws.clear_logs()
            for who, argv, stdin_text in (("task", p["task"], p["position"]), ("floor", p["floor"], "")):
                r = measure(ws, argv, p["env"], stdin_text, p["cpus"])
                if r["status"] != 0:
                    die("%s: %s failed:\n%s" % (name, who, r["out"]))
                results[name][who].append(r)
    return results


def arf_values(path):
    """The SPECRESP column of an ARF as written by the task (first binary table,
    SPECRESP a 1E column), read with the standard library only."""
    try:
        _, values, data = COMPARE_ARFS.read_hdus(path)[1]
    except (ValueError, IndexError):
        die(path + ": no binary table after a whole primary HDU")
    text = {key: value.strip("'").strip() for key, value in values.items()}
    row_bytes, rows = int(text["NAXIS1"]), int(text["NAXIS2"])
    offset = 0
    for n in range(1, int(text["TFIELDS"]) + 1):
        form = text["TFORM%d" % n]
        if text["TTYPE%d" % n] == "SPECRESP":
            if form not in ("1E", "E"):
                die(path + ": SPECRESP is not a 1E column")
            return [struct.unpack_from(">f", data, r * row_bytes + offset)[0] for r in range(rows)]
        count = int(form[:-1] or 1)
        offset += count * {"E": 4, "D": 8, "J": 4, "I": 2, "B": 1}[form[-1]]
    die(path + ": no SPECRESP column")


def float_ulps(a, b):
    """Units in the last place between two 32-bit values (NaN: infinite)."""
    if math.isnan(a) or math.isnan(b):
        return math.inf
    ia, ib = (struct.unpack(">i", struct.pack(">f", v))[0] for v in (a, b))
    ia, ib = (i if i >= 0 else -(i & 0x7FFFFFFF) for i in (ia, ib))
    return abs(ia - ib)


def compare_threads(ws, all_cases):
    """Largest ulp distance between the ARFs written with one thread and with
    two and with as many as there are cores."""
    counts = sorted({"2", str(len(os.sched_getaffinity(0)))} - {"1"}, key=int)
    print("\nARF values with ZORMKARF_THREADS=%s against =1" % " and ".join(counts))
    figures = {}
    for name in ("typical", "worst"):
        case = all_cases[name]
        values = {}
        for threads in ["1"] + counts:
            out = "threads%s.arf" % threads
            ws.clear_logs()
            r = measure(ws, task_args(ws, case, out), ws.env(case["caldb"], threads), case["position"])
            if r["status"] != 0:
                die("%s with %s threads failed:\n%s" % (name, threads, r["out"]))
            values[threads] = arf_values(os.path.join(ws.run, out))
        for threads in counts:
            ulps = [float_ulps(a, b) for a, b in zip(values["1"], values[threads])]
            worst_ulps = max(ulps) if ulps else 0
            differing = sum(1 for u in ulps if u != 0)
            print("  %-8s %2s threads, %5d values: largest distance %s ulp, %d values differ" %
                  (name, threads, len(ulps), worst_ulps, differing))
            figures["%s-%s" % (name, threads)] = {"values": len(ulps), "max_ulps": worst_ulps,
                                                  "differing": differing}
    return figures


def callgrind_instructions(ws, argv, env, stdin_text, cpus):
    """The instructions a run of argv executes, all threads together, under
    valgrind --tool=callgrind."""
    out = os.path.join(ws.root, "callgrind.out")
    with tempfile.TemporaryFile() as stdin_file:
        stdin_file.write(stdin_text.encode())
        stdin_file.seek(0)
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                              cwd=ws.run, env=env, stdin=stdin_file, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, preexec_fn=pinned(cpus))
    if done.returncode != 0:
        die("under callgrind, " + " ".join(argv) + " failed:\n" + done.stdout.decode(errors="replace"))
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    die(out + " holds no summary line")


def instructions(ws, prepared, all_cases, worst):
    """Instruction counts of every prepared case's task and floor, and the
    cost of one energy bin of the typical case."""
    if shutil.which("valgrind") is None:
        die("valgrind is needed for --instructions (apt-get install valgrind)")
    print("\ninstructions executed (valgrind --tool=callgrind), millions")
    print("  %-10s %10s %10s %7s" % ("case", "zormkarf", "I/O floor", "ratio"))
    figures = {}
    for name, p in prepared.items():
        ws.clear_logs()
        task = callgrind_instructions(ws, p["task"], p["env"], p["position"], p["cpus"])
        floor = callgrind_instructions(ws, p["floor"], p["env"], "", p["cpus"])
        print("  %-10s %10.1f %10.1f %7.2f" % (name, task / 1e6, floor / 1e6, task / floor))
        figures[name] = {"task": task, "floor": floor}

    # Per bin: the typical case with two response matrices of the same range.
    case = all_cases["typical"]
    counts = []
    for rmf, bins in PER_BIN_RMFS:
        with_rmf = dict(case, params=dict(case["params"], rmffile=os.path.join(worst, rmf)))
        p = prepare_case(ws, "typical with " + rmf, with_rmf)
        ws.clear_logs()
        counts.append((bins, callgrind_instructions(ws, p["task"], p["env"], p["position"], p["cpus"]),
                       callgrind_instructions(ws, p["floor"], p["env"], "", p["cpus"])))
    (bins_a, task_a, floor_a), (bins_b, task_b, floor_b) = counts
    per_task = (task_b - task_a) / (bins_b - bins_a)
    per_floor = (floor_b - floor_a) / (bins_b - bins_a)
    print("\nper energy bin, typical case (%d against %d bins): zormkarf %.0f, I/O floor %.0f instructions"
          % (bins_b, bins_a, per_task, per_floor))
    figures["per_bin"] = {"task": per_task, "floor": per_floor}
    return figures


def keep_arfs(ws, prepared, all_cases, directory):
    """Each case's ARF copied to DIRECTORY/CASE.arf, and as written with
    ZORMKARF_THREADS=1 and =2 to CASE-t1.arf and CASE-t2.arf."""
    os.makedirs(directory, exist_ok=True)
    for name, p in prepared.items():
        case = all_cases[name]
        for suffix, env in (("", p["env"]), ("-t1", ws.env(case["caldb"], "1")),
                            ("-t2", ws.env(case["caldb"], "2"))):
            ws.clear_logs()
            r = measure(ws, p["task"], env, p["position"], p["cpus"])
            if r["status"] != 0:
                die("%s: zormkarf failed:\n%s" % (name, r["out"]))
            shutil.copy(os.path.join(ws.run, "task.arf"), os.path.join(directory, name + suffix + ".arf"))
    print("\nARFs of the cases kept in " + directory)


def report(name, results, arf_bytes):
    t, f = results["task"], results["floor"]
    tw, tw_lo, tw_hi = summarize([r["wall"] for r in t])
    fw, fw_lo, fw_hi = summarize([r["wall"] for r in f])
    tc, tc_lo, tc_hi = summarize([r["cpu"] for r in t])
    fc, fc_lo, fc_hi = summarize([r["cpu"] for r in f])
    tm = max(r["rss"] for r in t)
    fm = max(r["rss"] for r in f)
    print("%s (%d runs each, ARF of %d bytes)" % (name, len(t), arf_bytes))
    print("  %-10s %-28s %-28s %s" % ("", "wall ms: median [min-max]", "cpu ms: median [min-max]", "peak memory"))
    print("  %-10s %7.1f [%6.1f-%6.1f]         %7.1f [%6.1f-%6.1f]         %6.1f MB" %
          ("zormkarf", tw * 1e3, tw_lo * 1e3, tw_hi * 1e3, tc * 1e3, tc_lo * 1e3, tc_hi * 1e3, tm / 1024))
    print("  %-10s %7.1f [%6.1f-%6.1f]         %7.1f [%6.1f-%6.1f]         %6.1f MB" %
          ("I/O floor", fw * 1e3, fw_lo * 1e3, fw_hi * 1e3, fc * 1e3, fc_lo * 1e3, fc_hi * 1e3, fm / 1024))
    print("  %-10s %7.2f x %27.2f x %25.2f x" % ("ratio", tw / fw, tc / fc, tm / fm))
    return {"wall": tw, "floor_wall": fw, "cpu": tc, "floor_cpu": fc, "rss_kb": tm, "floor_rss_kb": fm,
            "wall_range": [tw_lo, tw_hi], "floor_wall_range": [fw_lo, fw_hi]}


def step_shares(ws, data_dir, whole_wall, whole_cpu, runs):
    """Median time of each worst-case step, each run once in a fresh process
    (zormkarf-bench --once=worst), as a share of the whole run."""
    bench = os.path.join(ws.build, "zormkarf-bench")
    if not os.access(bench, os.X_OK):
        print("\n(no zormkarf-bench in %s: step shares skipped)" % ws.build)
        return None
    env = dict(os.environ, ZORMKARF_BENCH_DATA=data_dir, ZORMKARF_THREADS="2")
    times = {}
    order = []
    for _ in range(runs):
        done = subprocess.run([bench, "--once=worst"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            die("zormkarf-bench --once=worst failed:\n" + done.stderr.decode(errors="replace"))
        for line in done.stdout.decode().splitlines():
            step, wall, cpu = line.split()
            if step not in times:
                times[step] = ([], [])
                order.append(step)
            times[step][0].append(float(wall) / 1e3)
            times[step][1].append(float(cpu) / 1e3)
    steps = [(step, statistics.median(times[step][0]), statistics.median(times[step][1])) for step in order]
    wall_total = sum(s[1] for s in steps)
    cpu_total = sum(s[2] for s in steps)
    print("\nworst case (2 threads): share of each step in the whole run (whole-run medians: wall %.1f ms, cpu %.1f ms)"
          % (whole_wall * 1e3, whole_cpu * 1e3))
    print("  %-46s %9s %9s %10s" % ("step (median of %d fresh processes)" % runs, "wall ms", "cpu ms",
                                     "cpu share"))
    for step, wall, cpu in steps:
        print("  %-46s %9.2f %9.2f %9.1f%%" % (step, wall * 1e3, cpu * 1e3, 100 * cpu / whole_cpu))
    print("  %-46s %9.2f %9.2f %9.1f%%" % ("rest: start-up, parameters, logging set-up",
                                          (whole_wall - wall_total) * 1e3, (whole_cpu - cpu_total) * 1e3,
                                          100 * (whole_cpu - cpu_total) / whole_cpu))
    return {s[0]: {"wall": s[1], "cpu": s[2]} for s in steps}


def load_average(when):
    try:
        print("load average %s: %.2f %.2f %.2f" % ((when,) + os.getloadavg()))
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(REPO, "build-bench"),
                        help="build directory with zormkarf and the bench programs (default: build-bench)")
    parser.add_argument("--runs", type=int, default=15, help="runs of each program per case (default 15)")
    parser.add_argument("--work", help="working directory (default: a temporary one, removed afterwards)")
    parser.add_argument("--cases", default="typical,example,worst,worst-2,worst-1,extended,ext-counts,ext-flat,ext-image",
                        help="comma-separated cases")
    parser.add_argument("--no-steps", action="store_true", help="skip the step shares of the worst case")
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions under callgrind instead of timing runs")
    parser.add_argument("--keep-arfs", metavar="DIR", help="keep the ARF of every case in DIR")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    root = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="zormkarf-bench-")
    os.makedirs(root, exist_ok=True)
    try:
        ws = Workspace(root, build)
        example, worst = write_data(ws)
        all_cases = cases(ws, example, worst)
        print("zormkarf whole-run benchmark: %d cores (nproc), %d usable, build %s" %
              (os.cpu_count(), len(os.sched_getaffinity(0)), build))
        load_average("before")
        figures = {}
        prepared = {}
        for name in args.cases.split(","):
            if name not in all_cases:
                die("unknown case " + name)
            prepared[name] = prepare_case(ws, name, all_cases[name])
        if args.instructions:
            figures["instructions"] = instructions(ws, prepared, all_cases, worst)
        else:
            results = bench_cases(ws, prepared, args.runs)
            for name in prepared:
                print()
                figures[name] = report(name, results[name], prepared[name]["bytes"])
            if "worst-2" in figures and not args.no_steps:
                figures["worst_steps"] = step_shares(ws, ws.data, figures["worst-2"]["wall"],
                                                     figures["worst-2"]["cpu"], args.runs)
            figures["ulps"] = compare_threads(ws, all_cases)
            load_average("after")
        if args.keep_arfs:
            keep_arfs(ws, prepared, all_cases, os.path.abspath(args.keep_arfs))
        if args.json:
            with open(args.json, "w") as f:
                json.dump(figures, f, indent=2)
    finally:
        if not args.work:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
