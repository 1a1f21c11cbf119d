# Configures the source tree with a peer hidden, one case at a time, and
# checks the outcome: the configuration goes through with one message and
# leaves out only what needs the missing part, or, with
# VORLIX_REQUIRE_PEERS, stops and names it.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#       -DCXX_COMPILER=... -P configure.cmake
cmake_minimum_required(VERSION 3.20)

# name | extra arguments (comma-separated) | expected status | output pattern |
# targets that must be there | targets that must not | tests that must not
# be registered. "h5py hidden" runs with a PYTHONPATH whose h5py fails to
# import, as when python3-h5py is not installed.
set(no_libaec -DCMAKE_DISABLE_FIND_PACKAGE_Libaec=ON)
set(no_gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
set(cases
  "libaec missing|${no_libaec}|0|libaec not found[^.]*left out|conformance_tests,conformance_format,differential_test,vorlix_sz,vorlix_aec,vorlix_aec_tests,replay_aec|decode_bench,encode_bench,ratio_bench,vorlix_aec_peer_program|ecosystems.aec,ecosystems.aec_programs,bench_aec_runs"
  "libaec missing, peers required|${no_libaec},-DVORLIX_REQUIRE_PEERS=ON|1|libaec not found.*VORLIX_REQUIRE_PEERS|||"
  "GoogleTest built from its sources|${no_gtest}|0||gtest,gtest_main,conformance_tests||"
  "GoogleTest missing|${no_gtest},-DVORLIX_GTEST_SOURCE_DIR=${WORK_DIR}/none|0|GoogleTest not found[^.]*left out|Vorlix,vorlix,vorlix_host,decode_bench|conformance_tests,vorlix_unit_tests|"
  "GoogleTest missing, peers required|${no_gtest},-DVORLIX_GTEST_SOURCE_DIR=${WORK_DIR}/none,-DVORLIX_REQUIRE_PEERS=ON|1|GoogleTest not found.*VORLIX_REQUIRE_PEERS|||"
  "h5py hidden||0|No Python module h5py[^.]*ecosystems.hdf5 left out|vorlix_szip_tests,vorlix_aec_tests||ecosystems.szip,ecosystems.hdf5,ecosystems.netcdf,bench_hdf5_szip_runs,ecosystems.aec_programs,bench_aec_runs"
  "h5py hidden, peers required|-DVORLIX_REQUIRE_PEERS=ON|1|No Python module h5py.*VORLIX_REQUIRE_PEERS|||")

file(REMOVE_RECURSE "${WORK_DIR}")
set(hide "${WORK_DIR}/hide")
file(WRITE "${hide}/h5py/__init__.py" "raise ImportError('hidden by the configuration test')\n")
set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 extra)
  list(GET fields 2 want_status)
  list(GET fields 3 pattern)
  list(GET fields 4 present)
  list(GET fields 5 absent)
  list(GET fields 6 absent_tests)
  string(REPLACE "," ";" extra "${extra}")
  string(REPLACE "," ";" present "${present}")
  string(REPLACE "," ";" absent "${absent}")
  string(REPLACE "," ";" absent_tests "${absent_tests}")
  math(EXPR index "${index} + 1")
  set(build "${WORK_DIR}/${index}")
  set(env "")
  if(name MATCHES "^h5py hidden")
    set(env ${CMAKE_COMMAND} -E env PYTHONPATH=${hide})
  endif()

  execute_process(COMMAND ${env} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
                          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${extra}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(NOT rc EQUAL 0)
    set(rc 1)
  endif()
  set(why "")
  if(NOT rc EQUAL want_status)
    set(why "status ${rc}, not ${want_status}")
  elseif(pattern AND NOT text MATCHES "${pattern}")
    set(why "no message matching '${pattern}'")
  elseif(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target help
                    RESULT_VARIABLE help_rc OUTPUT_VARIABLE targets ERROR_QUIET)
    foreach(t IN LISTS present)
      if(NOT targets MATCHES "(^|[ \n.])${t}(\n|$)")
        string(APPEND why "target ${t} is missing; ")
      endif()
    endforeach()
    foreach(t IN LISTS absent)
      if(targets MATCHES "(^|[ \n.])${t}(\n|$)")
        string(APPEND why "target ${t} is there; ")
      endif()
    endforeach()
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -N
                    OUTPUT_VARIABLE tests ERROR_QUIET)
    foreach(t IN LISTS absent_tests)
      string(REPLACE "." "[.]" t_re "${t}")
      if(tests MATCHES ": ${t_re}\n")
        string(APPEND why "test ${t} is registered; ")
      endif()
    endforeach()
  endif()
  if(why)
    string(APPEND failures "${name}: ${why}\n${text}\n")
  else()
    message(STATUS "${name}: as expected")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
