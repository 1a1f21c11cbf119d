# vorlix_require_listed(DIR GLOB REGEX NAME...): the build files list what
# they build; this fails the configuration, loudly, when a file in DIR that
# GLOB matches (reduced to a name by REGEX's first group) is not among the
# NAMEs, so that nothing added is left out unseen.
function(vorlix_require_listed dir glob regex)
  file(GLOB _found RELATIVE ${dir} ${dir}/${glob})
  foreach(_file ${_found})
    string(REGEX REPLACE "${regex}" "\\1" _name "${_file}")
    if(NOT _name IN_LIST ARGN)
      message(FATAL_ERROR "${dir}/${_file} is not built: add ${_name} to the list in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()
