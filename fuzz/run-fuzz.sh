#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each for a bounded time, starting from the seed corpus
# in tests/fuzz-corpus/<target>/. Fails when any target reports a finding
# (crash, sanitizer report, broken promise of its entry point, timeout, or
# memory beyond the limits); the input is kept in $FUZZ_BUILD/findings/.
#
#   FUZZ_SECONDS  total fuzzing time, split across the targets (default 120)
#   FUZZ_BUILD    build directory (default build-fuzz)
#   JOBS          parallel build jobs (default: number of processors)
#   FUZZ_TARGETS  targets to run (default: all)
#   FUZZ_SEED     libFuzzer's random seed (default 1, so that a run can be repeated)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build="$root/$build" ;; esac
total=${FUZZ_SECONDS:-120}
jobs=${JOBS:-$(nproc)}

# target:share of the time:maximum input length. The FITS targets need room
# for a few 2880-byte blocks; the spectrum has three HDUs and is the slowest.
plan="parline:2:2100 parfile:2:6000 cmdline:2:4096 spectrum:3:24000 rmf:2:12000 mirror:2:12000 \
inarf:2:12000 vignetting:2:12000 psf:2:12000 caldb:2:12000 position:1:256 request:2:4096 wcs:2:12000"
targets=${FUZZ_TARGETS:-$(for p in $plan; do printf '%s ' "${p%%:*}"; done)}

cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all

shares=0
for p in $plan; do
    name=${p%%:*}; rest=${p#*:}
    case " $targets " in *" $name "*) shares=$((shares + ${rest%%:*})) ;; esac
done

mkdir -p "$build/logs" "$build/findings"
failed=""
summary=""
for p in $plan; do
    name=${p%%:*}; rest=${p#*:}; share=${rest%%:*}; maxlen=${rest#*:}
    case " $targets " in *" $name "*) ;; *) continue ;; esac
    seconds=$((total * share / shares))
    [ "$seconds" -ge 1 ] || seconds=1
    case $name in parline|parfile|cmdline) dict=fuzz/pil.dict ;; position) dict=fuzz/position.dict ;;
        request) dict=fuzz/request.dict ;;
        *) dict=fuzz/fits.dict ;; esac
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    log="$build/logs/$name.log"
    echo "fuzz_$name: ${seconds}s"
    status=0
    "$build/fuzz_$name" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
        -max_len="$maxlen" -dict="$dict" -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" \
        "$corpus" "tests/fuzz-corpus/$name" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    summary="$summary$(printf '%-12s %5ss %10s executions' "$name" "$seconds" "${runs:-?}")
"
    if [ "$status" -ne 0 ]; then
        failed="$failed $name"
        echo "fuzz_$name FAILED (exit $status); end of $log:"
        tail -n 60 "$log"
    fi
done

printf '\n%s' "$summary"
if [ -n "$failed" ]; then
    echo "fuzzing found problems in:$failed (inputs in $build/findings/)"
    exit 1
fi
echo "fuzzing: no findings"
