# Two entry points for a fresh Debian machine:
#   make demo   install what is missing, build, run zormkarf on the bundled example
#   make test   install what is missing, build, run the whole test suite
# and one for the batch runs on a real one-node Slurm started on this machine
# (as root; installs slurm-wlm and munge):
#   make test-slurm
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test sanitize demo clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE slurm

# The Slurm batch test starts munged, slurmctld and slurmd itself and stops
# them again; only this target needs the Slurm packages.
.PHONY: deps-slurm test-slurm
deps-slurm: deps
	@sh scripts/install-deps.sh slurm

test-slurm: deps-slurm build
	ctest --test-dir $(BUILD) --output-on-failure -L slurm

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DZORMKARF_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS) -LE slurm

# The parameter library's thread test under ThreadSanitizer (not part of make test).
.PHONY: tsan
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Debug -DZORMKARF_TSAN=ON -DZORMKARF_BENCH=OFF
	cmake --build $(BUILD)-tsan -j $(JOBS) --target test_pil_access
	TSAN_OPTIONS=halt_on_error=1 $(BUILD)-tsan/tests/test_pil_access --gtest_filter='*Thread*'

# libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer,
# each run for a bounded time (FUZZ_SECONDS in all, see fuzz/run-fuzz.sh).
.PHONY: fuzz
fuzz: deps
	FUZZ_BUILD=$(BUILD)-fuzz JOBS=$(JOBS) sh fuzz/run-fuzz.sh

# Whole-run benchmark against the I/O floor, and the share of each step, on
# a Release build (bench/run-bench.py; BENCH_RUNS interleaved rounds of every case);
# then the map between two images' pixels (zormkarf-bench-wcs).
BENCH_RUNS ?= 15
.PHONY: bench
bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DZORMKARF_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS) --target zormkarf zormkarf-example zormkarf-io-floor zormkarf-bench-worst zormkarf-bench zormkarf-bench-launch zormkarf-bench-wcs
	/usr/bin/python3 bench/run-bench.py --build $(BUILD)-bench --runs $(BENCH_RUNS)
	$(BUILD)-bench/zormkarf-bench-wcs

# The same cases' instruction counts under valgrind --tool=callgrind, which
# the machine's load does not move, and the cost of one energy bin.
.PHONY: bench-instructions
bench-instructions: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DZORMKARF_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS) --target zormkarf zormkarf-example zormkarf-io-floor zormkarf-bench-worst zormkarf-bench zormkarf-bench-launch
	/usr/bin/python3 bench/run-bench.py --build $(BUILD)-bench --instructions

# zormkarf-batch and zormkarf.run against a loop of the bare task on the
# bundled example, and a 20 000-row manifest planned, collected and resumed
# (bench/batch-bench.py; BENCH_ROUNDS interleaved rounds).
BENCH_ROUNDS ?= 3
.PHONY: bench-batch
bench-batch: build
	/usr/bin/python3 bench/batch-bench.py --build $(BUILD) --rounds $(BENCH_ROUNDS)

demo: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target zormkarf zormkarf-example installable
	@sh example/run-demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-bench
