#!/bin/sh
# Runs zormkarf on the bundled synthetic example.
#
#   sh example/run-demo.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) holds zormkarf and zormkarf-example; a relative
# BUILD_DIR is taken from the repository root, so this works from any working
# directory. Everything the run needs is set up under BUILD_DIR/demo:
#   data/     the example observation and its CALDB tree (written anew)
#   run/      working directory of the run; the ARF and any error.txt land here
#   pfiles/   user parameter directory (the system one is the repository's par/)
#   logs/     the dated log file
#   logprop/  logging configuration, template in logprop/original/
# The exit status is the task's: 0 when the ARF was written.
set -eu

repo=$(CDPATH='' cd -- "$(dirname -- "$0")/.." && pwd)
build=${1:-build}
case $build in
    /*) ;;
    *) build=$repo/$build ;;
esac

# Detector position of the example source (RAW pixels), typed at the prompts.
raw_x=400
raw_y=350

fail() {
    echo "run-demo: $*" >&2
    exit 1
}

for program in zormkarf zormkarf-example; do
    [ -x "$build/$program" ] || fail "$build/$program not found; build first (make build)"
done
[ -f "$repo/par/zormkarf.par" ] || fail "$repo/par/zormkarf.par not found"
[ -f "$repo/etc/zormkarf.properties" ] || fail "$repo/etc/zormkarf.properties not found"

demo=$build/demo
rm -rf "$demo/data" "$demo/pfiles" "$demo/logs" "$demo/logprop" "$demo/run"
mkdir -p "$demo/run" "$demo/pfiles" "$demo/logs" "$demo/logprop/original"

"$build/zormkarf-example" "$demo/data" > /dev/null || fail "writing the example data failed"
echo "example data (synthetic): $demo/data"

cp "$repo/etc/zormkarf.properties" "$demo/logprop/original/zormkarf.properties"
PFILES="$demo/pfiles;$repo/par"
ZORLOGPATH=$demo/logs
ZORLOGPROPPATH=$demo/logprop
CALDB=$demo/data/caldb
export PFILES ZORLOGPATH ZORLOGPROPPATH CALDB

arf=$demo/run/example.arf
echo "running: $build/zormkarf (source at RAWX $raw_x, RAWY $raw_y)"
echo
status=0
(
    cd "$demo/run"
    printf '%s %s\n' "$raw_x" "$raw_y" | "$build/zormkarf" \
        phafile="$demo/data/spectrum.pha" outfile="$arf" \
        rmffile=CALDB mirfile=CALDB transmfile=CALDB vigfile=CALDB \
        inarffile=NONE expofile=NONE psfflag=N chatter=2 clobber=Y
) || status=$?
echo

size() {
    wc -c < "$1" | tr -d ' '
}

log=""
for file in "$demo"/logs/*; do
    [ -f "$file" ] && log=$file
done

if [ "$status" -ne 0 ]; then
    echo "run-demo: zormkarf failed (exit status $status)" >&2
    [ -f "$demo/run/error.txt" ] && echo "error markers: $demo/run/error.txt" >&2
    [ -n "$log" ] && echo "log: $log" >&2
    exit "$status"
fi
[ -f "$arf" ] || fail "zormkarf reported success but wrote no $arf"

# Three more runs on the same observation, their terminal output kept in
# files: with the PSF correction inside the extraction region weighted by the
# exposure map (chatter 3, so the log holds the per-bin table too), from the
# input ARF of the CALDB instead of the mirror and filter curves, and as an
# extended source, the vignetting averaged over the region map's counts
# around the optical axis that the pointing gives through the map's WCS
# (chatter 3 too), and once more as an extended source with every region pixel
# weighted alike and the losses of the exposure map with a bad column and a
# chip gap through the region.
quiet_run() {
    out=$1
    shift
    (
        cd "$demo/run"
        printf '%s %s\n' "$raw_x" "$raw_y" | ZORMKARF_RECORD="$record" ZORMKARF_RECORD_BINS=1 "$build/zormkarf" \
            phafile="$demo/data/spectrum.pha" rmffile=CALDB vigfile=CALDB clobber=Y "$@"
    ) > "$out" 2>&1 || fail "zormkarf failed, see $out"
}
# The runs below append to one run record with their per-bin columns.
record=$demo/run/example.record.jsonl
rm -f "$record"
psf_arf=$demo/run/example_psf.arf
inarf_arf=$demo/run/example_inarf.arf
extended_arf=$demo/run/example_extended.arf
flat_arf=$demo/run/example_extended_flat.arf
quiet_run "$demo/run/example_psf.out" outfile="$psf_arf" inarffile=NONE mirfile=CALDB \
    transmfile=CALDB psfflag=Y psffile=CALDB expofile="$demo/data/expmap.fits" chatter=3
quiet_run "$demo/run/example_inarf.out" outfile="$inarf_arf" inarffile=CALDB psfflag=N \
    expofile=NONE chatter=2
quiet_run "$demo/run/example_extended.out" outfile="$extended_arf" inarffile=NONE mirfile=CALDB \
    transmfile=CALDB psfflag=N expofile=NONE extended=Y chatter=3
quiet_run "$demo/run/example_extended_flat.out" outfile="$flat_arf" inarffile=NONE mirfile=CALDB \
    transmfile=CALDB psfflag=N expofile="$demo/data/expmap_gaps.fits" extended=Y weightmap=FLAT chatter=3

log=""
for file in "$demo"/logs/*; do
    [ -f "$file" ] && log=$file
done

echo "ARF:                  $arf ($(size "$arf") bytes)"
echo "ARF with PSF share:   $psf_arf ($(size "$psf_arf") bytes)"
echo "ARF from input ARF:   $inarf_arf ($(size "$inarf_arf") bytes)"
echo "ARF, extended source: $extended_arf ($(size "$extended_arf") bytes)"
echo "ARF, flat with gaps:  $flat_arf ($(size "$flat_arf") bytes)"
if [ -n "$log" ]; then
    echo "log:                  $log ($(size "$log") bytes)"
else
    echo "log: none written under $demo/logs"
fi

# Pictures, when Debian's matplotlib and astropy are there: the PSF-corrected
# ARF with its per-bin factors, the extended-source ARF with its factors
# beside the point-source ARF, and the flat-weighted ARF with the exposure
# map's losses beside the counts-weighted one.
if /usr/bin/python3 -c 'import matplotlib, astropy' 2>/dev/null; then
    png=$demo/run/example_psf.png
    "$build/zormkarf-plot" "$psf_arf" -o "$png" --record "$record" > /dev/null \
        || fail "plotting $psf_arf failed"
    echo "picture:              $png"
    png=$demo/run/example_extended.png
    "$build/zormkarf-plot" "$extended_arf" -o "$png" --record "$record" --compare "$arf" > /dev/null \
        || fail "plotting $extended_arf failed"
    echo "picture, extended:    $png"
    png=$demo/run/example_extended_flat.png
    "$build/zormkarf-plot" "$flat_arf" -o "$png" --record "$record" --compare "$extended_arf" > /dev/null \
        || fail "plotting $flat_arf failed"
    echo "picture, flat/counts: $png"
fi
