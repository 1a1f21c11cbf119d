#!/bin/sh
# Runs an aarch64 program under qemu-user with the cross toolchain's loader
# and libraries (the CMake emulator of cmake/aarch64-linux-gnu.cmake):
#
#   cmake/qemu-aarch64.sh PROGRAM [ARGS...]
#
# VORLIX_AARCH64_ROOT names another root than /usr/aarch64-linux-gnu.
root=${VORLIX_AARCH64_ROOT:-/usr/aarch64-linux-gnu}
# With Debian's libc6:arm64 installed by multiarch, the cross loader would
# take that libc from /lib/aarch64-linux-gnu, which does not match it: every
# pthread_create then spins. Its own libraries come first.
if [ -e /lib/aarch64-linux-gnu/libc.so.6 ]; then
  export QEMU_SET_ENV="LD_LIBRARY_PATH=$root/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
exec qemu-aarch64 -L "$root" "$@"
