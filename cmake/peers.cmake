# What the tests and benchmarks need beyond a compiler, found in one place:
#
# - GoogleTest: Debian's libgtest-dev, or failing that its sources
#   (VORLIX_GTEST_SOURCE_DIR, /usr/src/googletest from the same package)
#   compiled here, which is how a cross build gets one for its target.
#   Without either the tests are left out.
# - libaec (libaec-dev), the black-box peer the tests and benchmarks compare
#   with: VORLIX_HAVE_LIBAEC says whether it was found for the target, and
#   every test, benchmark and fuzz target that needs it is guarded by it.
#   Target vorlix_aec_peer; vorlix_szip_peer for libaec's szip library
#   (libsz.so, also from libaec-dev) where that is found too. It links into
#   those programs only, never into the libraries. cmake/FindLibaec.cmake
#   finds it; -DCMAKE_DISABLE_FIND_PACKAGE_Libaec=ON configures as though
#   it were missing.
#
# - The Python modules of the tests a host interpreter runs (h5py, netCDF4,
#   eccodes, numcodecs, zarr, dask): vorlix_python_modules below. The test
#   folders name their other peers (Python itself, its headers, libaec's
#   aec command, valgrind) by vorlix_peer_missing.
#
# A missing one is named in one message and leaves out only what needs it.
# VORLIX_REQUIRE_PEERS (the test script sets it) makes that an error, so
# that a run meant to be whole cannot quietly be partial.
option(VORLIX_REQUIRE_PEERS "Fail the configuration when a peer of the tests is missing" OFF)
set(VORLIX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built when no installed GoogleTest is found (cross builds)")

# vorlix_peer_missing(TEXT...): says what a missing peer leaves out; an
# error under VORLIX_REQUIRE_PEERS. For every peer of the tests, here and in
# the test folders.
function(vorlix_peer_missing)
  string(JOIN "" _what ${ARGV})
  if(VORLIX_REQUIRE_PEERS)
    message(FATAL_ERROR "${_what} (VORLIX_REQUIRE_PEERS is ON)")
  endif()
  message(WARNING "${_what}")
endfunction()

if(VORLIX_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND AND EXISTS ${VORLIX_GTEST_SOURCE_DIR}/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "GoogleTest's: build googlemock")
    set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest's: install its files")
    add_subdirectory(${VORLIX_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(GTest_FOUND TRUE)
  endif()
  if(NOT GTest_FOUND)
    vorlix_peer_missing("GoogleTest not found (Debian: libgtest-dev): the tests are left out")
    # Shadows the option for this configuration only: the next one looks again.
    set(VORLIX_BUILD_TESTS OFF)
  endif()
endif()

set(VORLIX_HAVE_LIBAEC OFF)
if(VORLIX_BUILD_TESTS OR VORLIX_BUILD_BENCH)
  list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
  find_package(Libaec MODULE QUIET)
  if(Libaec_FOUND)
    set(VORLIX_HAVE_LIBAEC ON)
    add_library(vorlix_aec_peer INTERFACE)
    target_link_libraries(vorlix_aec_peer INTERFACE Libaec::aec vorlix_test_support)
    target_compile_definitions(vorlix_aec_peer INTERFACE VORLIX_HAVE_LIBAEC)
    # For the block sizes that only the szip interface takes.
    if(TARGET Libaec::sz)
      add_library(vorlix_szip_peer INTERFACE)
      target_link_libraries(vorlix_szip_peer INTERFACE Libaec::sz)
      target_compile_definitions(vorlix_szip_peer INTERFACE VORLIX_HAVE_SZIP_PEER)
    endif()
  else()
    if(CMAKE_CROSSCOMPILING)
      set(_where "for ${CMAKE_SYSTEM_PROCESSOR} under ${CMAKE_FIND_ROOT_PATH}")
    else()
      set(_where "(Debian: libaec-dev)")
    endif()
    vorlix_peer_missing("libaec not found ${_where}: the tests and benchmarks that compare with it "
                    "are left out (VORLIX_HAVE_LIBAEC is OFF)")
    # A target that links the peer regardless would only fail to build:
    # say which, at the end of the configuration.
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vorlix_no_peer_links ${PROJECT_SOURCE_DIR})
  endif()
endif()

function(_vorlix_no_peer_links dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target ${_targets})
    get_target_property(_links ${_target} LINK_LIBRARIES)
    get_target_property(_interface ${_target} INTERFACE_LINK_LIBRARIES)
    foreach(_peer vorlix_aec_peer vorlix_szip_peer)
      if(_peer IN_LIST _links OR _peer IN_LIST _interface)
        message(FATAL_ERROR "${_target} (${dir}) links ${_peer}, but libaec was not found: "
                            "guard it by VORLIX_HAVE_LIBAEC")
      endif()
    endforeach()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdir ${_subdirs})
    _vorlix_no_peer_links(${_subdir})
  endforeach()
endfunction()

# vorlix_python_modules(VAR WHAT MODULE...): VAR is TRUE when ${VORLIX_PYTHON}
# imports every MODULE (Debian's python3-<module>: h5py, netCDF4, eccodes,
# numcodecs, zarr, dask, distributed, mypy, setuptools, wheel; ensurepip is
# python3-venv's); otherwise FALSE and one message names the missing
# modules and WHAT is left out. Each module is tried once per configuration.
set(_vorlix_debian_ensurepip python3-venv)
function(vorlix_python_modules var what)
  set(_missing "")
  foreach(_module ${ARGN})
    get_property(_known GLOBAL PROPERTY _vorlix_python_has_${_module} SET)
    if(NOT _known)
      execute_process(COMMAND ${VORLIX_PYTHON} -c "import ${_module}" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
      if(_rc EQUAL 0)
        set_property(GLOBAL PROPERTY _vorlix_python_has_${_module} TRUE)
      else()
        set_property(GLOBAL PROPERTY _vorlix_python_has_${_module} FALSE)
      endif()
    endif()
    get_property(_has GLOBAL PROPERTY _vorlix_python_has_${_module})
    if(NOT _has)
      list(APPEND _missing ${_module})
    endif()
  endforeach()
  if(_missing)
    set(_packages "")
    foreach(_module ${_missing})
      string(TOLOWER "python3-${_module}" _package)
      if(DEFINED _vorlix_debian_${_module})
        set(_package ${_vorlix_debian_${_module}})
      endif()
      list(APPEND _packages ${_package})
    endforeach()
    string(REPLACE ";" ", " _missing "${_missing}")
    string(REPLACE ";" ", " _packages "${_packages}")
    vorlix_peer_missing("No Python module ${_missing} for ${VORLIX_PYTHON} (Debian: ${_packages}): ${what} left out")
    set(${var} FALSE PARENT_SCOPE)
  else()
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()
