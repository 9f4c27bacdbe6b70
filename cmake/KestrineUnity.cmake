# Unity builds: most of a file's compile time is the Qt, QCoro, Asio, googletest and standard headers
# every file parses and the templates every file emits again, so CI compiles a target's sources in
# batches of one translation unit each.
# Off by default: a developer's edit then recompiles one file, not its whole batch.
option(KESTRINE_UNITY_BUILD "Compile the heavy targets' sources in batches (unity build)" OFF)
set(KESTRINE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch when KESTRINE_UNITY_BUILD is ON")

# kestrine_unity_build(<target>...): batch the targets' sources when the option is ON. A source that
# cannot share a translation unit sets SKIP_UNITY_BUILD_INCLUSION itself, beside its own target.
function(kestrine_unity_build)
  if(NOT KESTRINE_UNITY_BUILD)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_MODE BATCH
                                               UNITY_BUILD_BATCH_SIZE ${KESTRINE_UNITY_BATCH_SIZE})
    # Batched, each source is included into another file, so GCC holds the types defined in it to
    # its rule for types of headers (-Wsubobject-linkage): every coroutine frame that keeps one of
    # Qt's logging holders (a type of an anonymous namespace) across a wait is reported, though the
    # frame belongs to a function defined once. Sources compiled on their own keep the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()
