# cmake -P build_time_test.cmake: the build time the launcher shows, with and without a given setting.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/build_time.cmake)

set(passed 0)
set(failed 0)
function(expect what actual expected)
  if(actual STREQUAL expected)
    math(EXPR n "${passed} + 1")
    set(passed ${n} PARENT_SCOPE)
  else()
    message(SEND_ERROR "${what}: got '${actual}', expected '${expected}'")
    math(EXPR n "${failed} + 1")
    set(failed ${n} PARENT_SCOPE)
  endif()
endfunction()

# A given setting wins over everything.
set(ENV{SOURCE_DATE_EPOCH} 86400)
launcher_build_time(given "2030-01-02 03:04")
expect("given setting" "${given}" "2030-01-02 03:04")

# Reproducible builds: SOURCE_DATE_EPOCH decides, in UTC.
launcher_build_time(epoch "")
expect("SOURCE_DATE_EPOCH 86400" "${epoch}" "1970-01-02 00:00")
set(ENV{SOURCE_DATE_EPOCH} 1781234567)
launcher_build_time(epoch "")
expect("SOURCE_DATE_EPOCH 1781234567" "${epoch}" "2026-06-12 03:22")

# Otherwise the time of the build: today, not a fixed date.
unset(ENV{SOURCE_DATE_EPOCH})
string(TIMESTAMP before "%Y-%m-%d" UTC)
launcher_build_time(now "")
string(TIMESTAMP after "%Y-%m-%d" UTC)
string(SUBSTRING "${now}" 0 10 now_day)
if(now_day STREQUAL after)
  set(before "${after}")  # the day changed while the test ran
endif()
expect("no setting, no SOURCE_DATE_EPOCH" "${now_day}" "${before}")
if(NOT now MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]$")
  message(SEND_ERROR "build time '${now}' is not YYYY-MM-DD HH:MM")
  math(EXPR failed "${failed} + 1")
endif()

message("${passed} passed, ${failed} failed")
