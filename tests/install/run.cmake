# Installs the build tree into a fresh prefix, then builds and runs the
# consumer projects against it: the C one through find_package(Vorlix), the
# C++ one through pkg-config, and the Python package from the prefix. The
# prefix is then moved and everything is done again, since the installed
# files must not depend on where the tree lies.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DLAYOUT=... -DC_COMPILER=...
#       -DCXX_COMPILER=... -DPYTHON=... [-DEMULATOR=... -DTOOLCHAIN=...] -P run.cmake
# LAYOUT (written by the build's install rules) sets LIBDIR, INCLUDEDIR,
# VERSION and, when the Python package is installed, PYTHONDIR. A cross
# build gives its emulator, which runs the consumers, and its toolchain file.
cmake_minimum_required(VERSION 3.20)
include("${LAYOUT}")
set(cross_args "")
if(TOOLCHAIN)
  # The prefix lies outside the target's root: let the package be found there.
  set(cross_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

function(expect_link link target)
  if(NOT IS_SYMLINK "${link}")
    message(FATAL_ERROR "not a symbolic link: ${link}")
  endif()
  file(READ_SYMLINK "${link}" got)
  if(NOT got STREQUAL target)
    message(FATAL_ERROR "${link} points to ${got}, not ${target}")
  endif()
endfunction()

function(expect_output pattern)
  if(NOT run_output MATCHES "${pattern}")
    message(FATAL_ERROR "output does not match '${pattern}':\n${run_output}")
  endif()
endfunction()

function(check_prefix prefix tag)
  set(lib "${prefix}/${LIBDIR}")
  expect_file("${prefix}/${INCLUDEDIR}/vorlix.h")
  expect_file("${prefix}/${INCLUDEDIR}/vorlix_host.h")
  expect_file("${lib}/libVorlix.so.${VERSION}")
  expect_link("${lib}/libVorlix.so.1" "libVorlix.so.${VERSION}")
  expect_link("${lib}/libVorlix.so" "libVorlix.so.1")
  foreach(f VorlixConfig.cmake VorlixConfigVersion.cmake VorlixTargets.cmake)
    expect_file("${lib}/cmake/Vorlix/${f}")
  endforeach()
  expect_file("${lib}/pkgconfig/vorlix.pc")
  find_program(READELF readelf)
  if(READELF)
    run(${READELF} -d "${lib}/libVorlix.so.${VERSION}")
    expect_output("\\(SONAME\\)[^\n]*\\[libVorlix\\.so\\.1\\]")
    # The peer used by the tests stays out of the library.
    if(run_output MATCHES "NEEDED[^\n]*libaec")
      message(FATAL_ERROR "the installed library needs libaec:\n${run_output}")
    endif()
  endif()
  # Only the shared library is for users; the white-box core is not.
  file(GLOB_RECURSE archives "${prefix}/*.a")
  if(archives)
    message(FATAL_ERROR "static archives installed: ${archives}")
  endif()

  # C through the CMake package. No package registry, so only this prefix can supply it.
  set(c_build "${WORK_DIR}/${tag}-c")
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/consumer_c" -B "${c_build}"
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release ${cross_args})
  run(${CMAKE_COMMAND} --build "${c_build}")
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} "${c_build}/consumer_c")
  expect_output("consumer_c: 3000 samples")

  # C++ through pkg-config, with a plain Makefile; only this prefix's .pc is visible.
  set(cpp_build "${WORK_DIR}/${tag}-cpp")
  file(COPY "${SOURCE_DIR}/consumer_cpp/" DESTINATION "${cpp_build}")
  set(pc_env PKG_CONFIG_LIBDIR=${lib}/pkgconfig --unset=PKG_CONFIG_PATH)
  run(${CMAKE_COMMAND} -E env ${pc_env} pkg-config --modversion vorlix)
  expect_output("^${VERSION}")
  run(${CMAKE_COMMAND} -E env ${pc_env} pkg-config --variable=libdir vorlix)
  string(STRIP "${run_output}" pc_libdir)
  run(${CMAKE_COMMAND} -E env ${pc_env} make -s -C "${cpp_build}" CXX=${CXX_COMPILER})
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${pc_libdir} ${EMULATOR} "${cpp_build}/consumer_cpp")
  expect_output("consumer_cpp: 4096 samples")

  # The szip library in its own folder, taken by HDF5 for libsz.so.2 when
  # that folder leads the loader's path. It holds the core itself: it needs
  # no libVorlix, and no path to find one.
  if(DEFINED SZDIR)
    set(sz "${prefix}/${SZDIR}")
    expect_file("${sz}/libvorlix-sz.so")
    expect_link("${sz}/libsz.so.2" "libvorlix-sz.so")
    if(READELF)
      run(${READELF} -d "${sz}/libvorlix-sz.so")
      expect_output("\\(SONAME\\)[^\n]*\\[libsz\\.so\\.2\\]")
      if(run_output MATCHES "NEEDED[^\n]*lib(Vorlix|aec|sz)" OR run_output MATCHES "R(UN)?PATH")
        message(FATAL_ERROR "the installed szip library needs another library of ours or a path:\n${run_output}")
      endif()
    endif()
    if(PYTHON)
      execute_process(COMMAND ${PYTHON} -c "import h5py" RESULT_VARIABLE no_h5py OUTPUT_QUIET ERROR_QUIET)
      if(no_h5py)
        message(STATUS "no h5py for ${PYTHON}: HDF5 through the installed szip library not tried")
      else()
        run(${CMAKE_COMMAND} -E env --unset=VORLIX_LIBRARY LD_LIBRARY_PATH=${sz} ${PYTHON} -c
            "import os, tempfile, h5py, numpy as np
x = (np.arange(64 * 300) % 977).astype(np.uint16).reshape(64, 300)
with tempfile.TemporaryDirectory() as d:
    with h5py.File(os.path.join(d, 'f.h5'), 'w') as f:
        f.create_dataset('x', data=x, chunks=(16, 300), compression='szip', compression_opts=('nn', 16))
    with h5py.File(os.path.join(d, 'f.h5'), 'r') as f:
        assert f['x'].id.read_direct_chunk((0, 0))[0] == 0, 'the chunk was not compressed'
        assert (f['x'][...] == x).all()
maps = open('/proc/self/maps').read().split()
print(sorted({os.path.realpath(p) for p in maps if 'libsz' in p or 'vorlix-sz' in p}))")
        file(REAL_PATH "${sz}" real_sz)
        expect_output("'${real_sz}/libvorlix-sz\\.so'")
      endif()
    endif()
  endif()

  # libaec's interface in its own folder, standing alone as the szip one.
  if(DEFINED AECDIR)
    set(aecdir "${prefix}/${AECDIR}")
    expect_file("${aecdir}/libvorlix-aec.so")
    expect_link("${aecdir}/libaec.so.0" "libvorlix-aec.so")
    if(READELF)
      run(${READELF} -d "${aecdir}/libvorlix-aec.so")
      expect_output("\\(SONAME\\)[^\n]*\\[libaec\\.so\\.0\\]")
      if(run_output MATCHES "NEEDED[^\n]*lib(Vorlix|aec|sz)" OR run_output MATCHES "R(UN)?PATH")
        message(FATAL_ERROR "the installed libaec interface needs another library of ours or a path:\n${run_output}")
      endif()
    endif()
  endif()

  # Python, found in the prefix without any hint but the module path; its
  # extension module is installed beside it.
  if(PYTHON AND DEFINED PYTHONDIR)
    file(GLOB extension "${prefix}/${PYTHONDIR}/vorlix/_vorlix.*.so")
    if(NOT extension)
      message(FATAL_ERROR "not installed: ${prefix}/${PYTHONDIR}/vorlix/_vorlix.*.so")
    endif()
    run(${CMAKE_COMMAND} -E env --unset=VORLIX_LIBRARY --unset=LD_LIBRARY_PATH
        PYTHONPATH=${prefix}/${PYTHONDIR} ${PYTHON} -c
        "import os, numpy as np, vorlix
x = np.arange(5000, dtype=np.uint16) * 7
packet = vorlix.encode(x, 0x22)
assert (vorlix.decode(packet, 0x22, samples=x.size) == x).all()
try:
    vorlix.decode(packet[:-1], 0x22, samples=x.size)
    raise SystemExit('a cut packet passed as whole')
except vorlix.VorlixError as e:
    assert e.status == vorlix.ERR_DAMAGED and e.sample < x.size, e
print(os.path.realpath(vorlix.library_path))")
    file(REAL_PATH "${lib}" real_lib)
    expect_output("^${real_lib}/libVorlix\\.so")

    # The codec, found by numcodecs through the installed entry point alone.
    expect_file("${prefix}/${PYTHONDIR}/vorlix-${VERSION}.dist-info/entry_points.txt")
    execute_process(COMMAND ${PYTHON} -c "import numcodecs, entrypoints" RESULT_VARIABLE no_numcodecs
                    OUTPUT_QUIET ERROR_QUIET)
    if(no_numcodecs)
      message(STATUS "no numcodecs or entrypoints for ${PYTHON}: the installed codec not tried")
    else()
      run(${CMAKE_COMMAND} -E env --unset=VORLIX_LIBRARY --unset=LD_LIBRARY_PATH
          PYTHONPATH=${prefix}/${PYTHONDIR} ${PYTHON} -c
          "import numpy as np, numcodecs
c = numcodecs.get_codec({'id': 'vorlix', 'rsi': 32})
x = (np.arange(3000) % 97).astype('<i2')
assert (c.decode(c.encode(x)) == x).all()
print(type(c).__module__, c.rsi)")
      expect_output("^vorlix.numcodecs 32")
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
check_prefix("${prefix}" first)
file(RENAME "${prefix}" "${WORK_DIR}/moved")
check_prefix("${WORK_DIR}/moved" moved)
message(STATUS "installed tree and its consumers work, also after a move")
