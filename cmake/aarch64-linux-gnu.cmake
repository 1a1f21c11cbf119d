# Cross build for 64-bit Arm Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu); the tests run under qemu-user (qemu-user):
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-aarch64 && ctest --test-dir build-aarch64
#
# The cross toolchain's own tree (/usr/aarch64-linux-gnu: its C and C++
# libraries and loader) is the target's root: libraries and headers are
# looked for there only, programs on the host. VORLIX_AARCH64_ROOT names
# another tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT VORLIX_AARCH64_ROOT)
  set(VORLIX_AARCH64_ROOT /usr/aarch64-linux-gnu)
endif()
set(VORLIX_AARCH64_ROOT ${VORLIX_AARCH64_ROOT} CACHE PATH "Root of the aarch64 libraries (the cross toolchain's)")
set(CMAKE_FIND_ROOT_PATH ${VORLIX_AARCH64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A consumer of an installed tree outside the root may ask for BOTH.
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_PACKAGE)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

# Every aarch64 program that CMake or CTest starts (tests, test discovery)
# goes through qemu-user, by the wrapper beside this file.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-aarch64.sh)
