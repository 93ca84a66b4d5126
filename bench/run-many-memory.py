#!/usr/bin/python3
"""The memory a caller of zormkarf.run_many holds for its Results: ROWS runs
of the bundled example at chatter 3 (each log and terminal output about
350 kB, mostly the per-bin table), then the Python heap the Results keep,
the heap's peak while they ran, and the process's peak resident size.

    bench/run-many-memory.py --build build [--rows 1000] [--jobs 4]
"""

import argparse
import gc
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import tracemalloc

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), ".."))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import zormkarf

    work = tempfile.mkdtemp(prefix="zormkarf-memory-")
    try:
        subprocess.run([os.path.join(build, "zormkarf-example"), os.path.join(work, "data")],
                       check=True, stdout=subprocess.DEVNULL)
        os.makedirs(os.path.join(work, "pfiles"))
        os.makedirs(os.path.join(work, "logprop", "original"))
        shutil.copy(os.path.join(SOURCE, "etc", "zormkarf.properties"),
                    os.path.join(work, "logprop", "original"))
        os.environ.update(PFILES=f"{work}/pfiles;{SOURCE}/par", ZORLOGPROPPATH=f"{work}/logprop",
                          CALDB=f"{work}/data/caldb", ZORMKARF=os.path.join(build, "zormkarf"))
        os.chdir(work)
        os.mkdir("out")
        rows = [dict(phafile="data/spectrum.pha", outfile=f"out/m{n}.arf", rawx=300 + n % 300,
                     rawy=350, clobber=True, chatter=3) for n in range(args.rows)]
        gc.collect()
        tracemalloc.start()
        results = zormkarf.run_many(rows, jobs=args.jobs)
        gc.collect()
        held, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        written = sum(result.returncode == 0 for result in results)
        texts = sum(len(result.log) + len(result.output) for result in results[:10]) / 10
        print(f"{args.rows} rows at chatter 3 ({written} ARFs, log and output "
              f"{texts / 1e3:.0f} kB a row): Results hold {held / 1e6:.1f} MB, "
              f"heap peak {peak / 1e6:.1f} MB, process peak "
              f"{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB")
        return 0 if written == args.rows else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
