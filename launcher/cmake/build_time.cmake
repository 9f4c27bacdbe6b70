# The build time the launcher shows ("YYYY-MM-DD HH:MM", UTC): the given setting when there is one,
# else CMake's timestamp, which is SOURCE_DATE_EPOCH when that is set (reproducible builds).
function(launcher_build_time out given)
  if(NOT given STREQUAL "")
    if(NOT given MATCHES "^[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]$")
      message(FATAL_ERROR "LAUNCHER_BUILD_TIME must read YYYY-MM-DD HH:MM, not '${given}'")
    endif()
    set(${out} "${given}" PARENT_SCOPE)
    return()
  endif()
  string(TIMESTAMP now "%Y-%m-%d %H:%M" UTC)
  set(${out} "${now}" PARENT_SCOPE)
endfunction()
