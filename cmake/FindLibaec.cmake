# libaec, the black-box peer of the tests and benchmarks (Debian's
# libaec-dev): find_package(Libaec MODULE) from cmake/peers.cmake.
#
# Gives Libaec_FOUND and the imported target Libaec::aec (libaec.h and
# libaec.so), and Libaec::sz where libaec's szip library (libsz.so, from the
# same package) is found too. -DCMAKE_DISABLE_FIND_PACKAGE_Libaec=ON
# configures as though it were not installed.
find_path(Libaec_INCLUDE_DIR libaec.h)
find_library(Libaec_LIBRARY aec)
find_library(Libaec_SZ_LIBRARY sz)
mark_as_advanced(Libaec_INCLUDE_DIR Libaec_LIBRARY Libaec_SZ_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libaec REQUIRED_VARS Libaec_LIBRARY Libaec_INCLUDE_DIR)

if(Libaec_FOUND AND NOT TARGET Libaec::aec)
  add_library(Libaec::aec UNKNOWN IMPORTED)
  set_target_properties(Libaec::aec PROPERTIES
    IMPORTED_LOCATION ${Libaec_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${Libaec_INCLUDE_DIR})
  if(Libaec_SZ_LIBRARY)
    add_library(Libaec::sz UNKNOWN IMPORTED)
    set_target_properties(Libaec::sz PROPERTIES IMPORTED_LOCATION ${Libaec_SZ_LIBRARY})
  endif()
endif()
