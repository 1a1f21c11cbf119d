# Cross builds (cmake/aarch64-linux-gnu.cmake): CTest starts the target's
# programs through CMAKE_CROSSCOMPILING_EMULATOR by itself, but a host
# script (a Python test, a CMake script) that starts one needs a command it
# can run.
#
# vorlix_target_program(VAR TARGET): sets VAR to a file the host can execute
# that runs TARGET's program with its arguments: the program itself in a
# native build, a small script through the emulator in a cross build.
function(vorlix_target_program var target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(_script ${PROJECT_BINARY_DIR}/on-target/${target})
  set(${var} ${_script} PARENT_SCOPE)
  # One script per program, however many folders ask for it.
  get_property(_made GLOBAL PROPERTY _vorlix_on_target_${target} SET)
  if(_made)
    return()
  endif()
  set_property(GLOBAL PROPERTY _vorlix_on_target_${target} TRUE)
  string(REPLACE ";" "\" \"" _emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  file(GENERATE OUTPUT ${_script}
       CONTENT "#!/bin/sh\nexec \"${_emulator}\" \"$<TARGET_FILE:${target}>\" \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# What a host interpreter does with the target's libraries (the Python
# package, the HDF5, netCDF and GRIB2 tests through Python, the HDF5
# benchmark) cannot be done in a cross build, nor can the host's valgrind
# run the target's programs. (The variant reruns are left out on any
# processor but x86-64: tests/support.)
if(CMAKE_CROSSCOMPILING)
  message(STATUS "Cross build for ${CMAKE_SYSTEM_PROCESSOR}: the tests run through ${CMAKE_CROSSCOMPILING_EMULATOR}. "
                 "Left out: the Python package and the tests a host interpreter runs on the target's libraries, "
                 "and the valgrind test.")
endif()
