#!/usr/bin/env bash
# Installs the Debian packages a task needs, when they are missing and we are
# root; otherwise names what is missing and goes on.
#   scripts/deps.sh build|test|cross
# build: what building the library, the tools and the example takes (the
# example script's); test: that and every peer and tool of the test suite;
# cross: the aarch64 cross toolchain and qemu-user (the test script's
# aarch64 stage).
set -euo pipefail
build_pkgs=(cmake g++ make)
test_pkgs=(pkg-config libgtest-dev libgmock-dev libaec-dev libaec-tools clang-14 libclang-rt-14-dev
           valgrind python3 python3-dev python3-numpy python3-dask python3-distributed alsa-utils
           libsz2 python3-h5py hdf5-tools netcdf-bin python3-netcdf4 python3-eccodes
           python3-zarr python3-numcodecs python3-entrypoints python3-pytest python3-scipy
           python3-mypy git python3-venv python3-setuptools python3-wheel)
# python3-eccodes finds libeccodes by running dpkg-architecture (dpkg-dev)
# without depending on it: without dpkg-dev, "import eccodes" fails.
test_pkgs+=(dpkg-dev)
cross_pkgs=(g++-aarch64-linux-gnu qemu-user)
case "${1:-build}" in
  build) want=("${build_pkgs[@]}") ;;
  test) want=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  cross) want=("${build_pkgs[@]}" "${cross_pkgs[@]}") ;;
  *) echo "usage: $0 build|test|cross" >&2; exit 2 ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages (install them as root): ${missing[*]}" >&2
fi
