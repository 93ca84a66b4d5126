#!/bin/sh
# Installs every package needed to build, test and run zormkarf, from Debian's
# archive. Does nothing when all of them are present.
#
#   sh scripts/install-deps.sh         build, test and batch-run dependencies
#   sh scripts/install-deps.sh slurm   the one-node Slurm of make test-slurm
set -eu

packages="cmake g++ make pkg-config libcfitsio-dev liblog4cpp5-dev libgtest-dev \
libbenchmark-dev fitsverify clang libclang-rt-14-dev python3-matplotlib python3-astropy \
python3-numpy python3-pytest python3-setuptools python3-wheel python3-venv wcslib-dev parallel valgrind \
tcsh"
if [ "${1:-}" = slurm ]; then
    packages="slurm-wlm munge"
fi

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
        || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
# shellcheck disable=SC2086
$sudo apt-get install -y --no-install-recommends $missing
