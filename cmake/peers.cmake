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
#   those programs only, never into the libraries.
#
# A missing one is named in one message and leaves out only what needs it.
# VORLIX_REQUIRE_PEERS (the test script sets it) makes that an error, so
# that a run meant to be whole cannot quietly be partial.
option(VORLIX_REQUIRE_PEERS "Fail the configuration when GoogleTest or libaec is missing" OFF)
set(VORLIX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built when no installed GoogleTest is found (cross builds)")

function(_vorlix_missing)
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
    _vorlix_missing("GoogleTest not found (Debian: libgtest-dev): the tests are left out")
    # Shadows the option for this configuration only: the next one looks again.
    set(VORLIX_BUILD_TESTS OFF)
  endif()
endif()

set(VORLIX_HAVE_LIBAEC OFF)
if(VORLIX_BUILD_TESTS OR VORLIX_BUILD_BENCH)
  find_path(VORLIX_AEC_INCLUDE libaec.h)
  find_library(VORLIX_AEC_LIBRARY aec)
  if(VORLIX_AEC_INCLUDE AND VORLIX_AEC_LIBRARY)
    set(VORLIX_HAVE_LIBAEC ON)
    add_library(vorlix_aec_peer INTERFACE)
    target_include_directories(vorlix_aec_peer INTERFACE ${VORLIX_AEC_INCLUDE})
    target_link_libraries(vorlix_aec_peer INTERFACE ${VORLIX_AEC_LIBRARY} vorlix_test_support)
    target_compile_definitions(vorlix_aec_peer INTERFACE VORLIX_HAVE_LIBAEC)
    # For the block sizes that only the szip interface takes.
    find_library(VORLIX_SZIP_PEER_LIBRARY sz)
    if(VORLIX_SZIP_PEER_LIBRARY)
      add_library(vorlix_szip_peer INTERFACE)
      target_link_libraries(vorlix_szip_peer INTERFACE ${VORLIX_SZIP_PEER_LIBRARY})
      target_compile_definitions(vorlix_szip_peer INTERFACE VORLIX_HAVE_SZIP_PEER)
    endif()
  else()
    if(CMAKE_CROSSCOMPILING)
      set(_where "for ${CMAKE_SYSTEM_PROCESSOR} under ${CMAKE_FIND_ROOT_PATH}")
    else()
      set(_where "(Debian: libaec-dev)")
    endif()
    _vorlix_missing("libaec not found ${_where}: the tests and benchmarks that compare with it "
                    "are left out (VORLIX_HAVE_LIBAEC is OFF)")
  endif()
endif()
