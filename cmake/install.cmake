# Installation: the header, the shared library with its SONAME links, a CMake
# package (find_package(Vorlix) -> Vorlix::Vorlix), a pkg-config file and the
# Python package. Everything is relocatable: the CMake and pkg-config files
# find the prefix from their own location, so `cmake --install --prefix` and
# DESTDIR staging both give a working tree.
include(CMakePackageConfigHelpers)

set(VORLIX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vorlix" CACHE STRING
    "Where the CMake package files go, relative to the prefix")
set(VORLIX_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Where vorlix.pc goes, relative to the prefix")
option(VORLIX_INSTALL_PYTHON "Install the Python package" ON)
set(VORLIX_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Where the Python package vorlix goes, relative to the prefix")

install(TARGETS Vorlix EXPORT VorlixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT VorlixTargets NAMESPACE Vorlix:: DESTINATION ${VORLIX_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VorlixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/VorlixConfig.cmake
  INSTALL_DESTINATION ${VORLIX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/VorlixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/VorlixConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/VorlixConfigVersion.cmake
  DESTINATION ${VORLIX_INSTALL_CMAKEDIR} COMPONENT Development)

# Paths as seen from the installed vorlix.pc and Python package, so that the
# installed tree can move.
function(_vorlix_relative out from to)
  if(IS_ABSOLUTE "${to}")
    set(${out} "${to}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH _rel "/_prefix/${from}" "/_prefix/${to}")
    string(REGEX REPLACE "/$" "" _rel "${_rel}")
    if(_rel STREQUAL "")
      set(_rel ".")
    endif()
    set(${out} "${_rel}" PARENT_SCOPE)
  endif()
endfunction()

_vorlix_relative(_pc_prefix "${VORLIX_INSTALL_PKGCONFIGDIR}" "")
if(IS_ABSOLUTE "${VORLIX_INSTALL_PKGCONFIGDIR}")
  set(VORLIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(VORLIX_PC_PREFIX "\${pcfiledir}/${_pc_prefix}")
endif()
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(VORLIX_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(VORLIX_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorlix.pc.in ${PROJECT_BINARY_DIR}/cmake/vorlix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vorlix.pc DESTINATION ${VORLIX_INSTALL_PKGCONFIGDIR}
  COMPONENT Development)

# The package needs its extension module, which sanitized builds and
# machines without the Python headers do not build.
if(VORLIX_INSTALL_PYTHON AND NOT TARGET vorlix_python_ext)
  set(VORLIX_INSTALL_PYTHON OFF)
endif()
if(VORLIX_INSTALL_PYTHON)
  install(TARGETS vorlix_python_ext LIBRARY DESTINATION ${VORLIX_INSTALL_PYTHONDIR}/vorlix
    COMPONENT Python)
  _vorlix_relative(VORLIX_PY_LIBDIR "${VORLIX_INSTALL_PYTHONDIR}/vorlix" "${CMAKE_INSTALL_LIBDIR}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vorlix_install.py.in
    ${PROJECT_BINARY_DIR}/cmake/python/_install.py @ONLY)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vorlix DESTINATION ${VORLIX_INSTALL_PYTHONDIR}
    COMPONENT Python FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed"
    PATTERN "__pycache__" EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/python/_install.py
    DESTINATION ${VORLIX_INSTALL_PYTHONDIR}/vorlix COMPONENT Python)
  # Its metadata: the entry point by which numcodecs finds the codec.
  install(DIRECTORY ${VORLIX_PYTHON_DIST_INFO} DESTINATION ${VORLIX_INSTALL_PYTHONDIR}
    COMPONENT Python)
endif()

# The szip library, in a folder of its own below the library folder: HDF5
# and netCDF-4 take it for libsz.so.2 only where that folder is put first on
# the loader's path, never by default. It holds the core itself and needs no
# other library of ours.
if(TARGET vorlix_sz)
  set(VORLIX_INSTALL_SZDIR "${CMAKE_INSTALL_LIBDIR}/vorlix-sz" CACHE STRING
      "Where libvorlix-sz.so and its libsz.so.2 link go, relative to the prefix")
  install(TARGETS vorlix_sz LIBRARY DESTINATION ${VORLIX_INSTALL_SZDIR} COMPONENT Runtime)
  install(FILES ${VORLIX_SZ_LINK} DESTINATION ${VORLIX_INSTALL_SZDIR} COMPONENT Runtime)
endif()

# libaec's interface, the same way: ecCodes, cdo, libsz and the aec tool
# take it for libaec.so.0 only where its folder leads the loader's path.
if(TARGET vorlix_aec)
  set(VORLIX_INSTALL_AECDIR "${CMAKE_INSTALL_LIBDIR}/vorlix-aec" CACHE STRING
      "Where libvorlix-aec.so and its libaec.so.0 link go, relative to the prefix")
  install(TARGETS vorlix_aec LIBRARY DESTINATION ${VORLIX_INSTALL_AECDIR} COMPONENT Runtime)
  install(FILES ${VORLIX_AEC_LINK} DESTINATION ${VORLIX_INSTALL_AECDIR} COMPONENT Runtime)
endif()

# The layout, for the test that installs the build tree and uses it.
set(_layout "set(LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")\nset(INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")\n")
string(APPEND _layout "set(VERSION \"${PROJECT_VERSION}\")\n")
if(TARGET vorlix_sz)
  string(APPEND _layout "set(SZDIR \"${VORLIX_INSTALL_SZDIR}\")\n")
endif()
if(TARGET vorlix_aec)
  string(APPEND _layout "set(AECDIR \"${VORLIX_INSTALL_AECDIR}\")\n")
endif()
if(VORLIX_INSTALL_PYTHON)
  string(APPEND _layout "set(PYTHONDIR \"${VORLIX_INSTALL_PYTHONDIR}\")\n")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/cmake/install-layout.cmake CONTENT "${_layout}")
