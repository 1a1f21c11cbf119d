# Finds libaec, the black-box peer of the conformance tests and bench/ratio.
# Sets VORLIX_AEC_FOUND, VORLIX_AEC_INCLUDE and VORLIX_AEC_LIBRARY.
find_path(VORLIX_AEC_INCLUDE libaec.h)
find_library(VORLIX_AEC_LIBRARY aec)
if(VORLIX_AEC_INCLUDE AND VORLIX_AEC_LIBRARY)
  set(VORLIX_AEC_FOUND TRUE)
else()
  set(VORLIX_AEC_FOUND FALSE)
  message(WARNING "libaec not found (install libaec-dev): ${CMAKE_CURRENT_SOURCE_DIR} is not built")
endif()
