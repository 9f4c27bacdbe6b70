# kestrine_caller_check(<name>
#     PROGRAM <target>          the program whose paths count
#     OBJECTS <target>...       targets whose every object is linked in (the program's own included)
#     [LIBRARIES <item>...]     what else that link needs (system and Qt libraries)
#     [ROOTS <symbol>...]       entry points beside main and the static initialisers
#     LAYERS <dir>...           source folders, relative to the project, whose code must be reached
#     [READER_LAYERS <dir>...]  widget folders whose const members may serve tests only
#     [ALLOWED <file>])         known exceptions, each block with its reason
#
# Links the objects once more as one executable with --gc-sections and adds the test
# <name>.every_function_reached that names each function or class of the layers the link dropped
# (scripts/check_callers.py). The objects are the build's own, compiled with one section per
# function; only an unoptimized build keeps every call a call, so the check exists in Debug trees
# alone. Functions compiled only for tests (KESTRINE_TEST_HOOKS) are excepted by rule.
function(kestrine_caller_check name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PROGRAM;ALLOWED" "OBJECTS;LIBRARIES;ROOTS;LAYERS;READER_LAYERS")
  if(NOT KESTRINE_BUILD_TESTS OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(objects)
  foreach(target IN LISTS ARG_OBJECTS)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    list(APPEND objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  add_executable(${name}_reach ${objects})
  set_target_properties(${name}_reach PROPERTIES LINKER_LANGUAGE CXX)
  # Exported symbols are all roots: a library that asks for --export-dynamic (gmodule does) would keep
  # everything. The flag goes with the libraries, so that it comes after theirs.
  target_link_libraries(${name}_reach PRIVATE ${ARG_LIBRARIES} -Wl,--no-export-dynamic)
  target_link_options(${name}_reach PRIVATE -Wl,--gc-sections)
  foreach(root IN LISTS ARG_ROOTS)
    target_link_options(${name}_reach PRIVATE -Wl,--undefined=${root})
  endforeach()
  add_dependencies(${name}_reach ${ARG_PROGRAM})

  set(inputs ${CMAKE_CURRENT_BINARY_DIR}/${name}_inputs.txt)
  file(GENERATE OUTPUT ${inputs} CONTENT "$<JOIN:${objects},\n>\n")
  # A tree without the UI has no KESTRINE_PYTHON.
  set(python ${KESTRINE_PYTHON})
  if(NOT python)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(python ${Python3_EXECUTABLE})
  endif()
  set(command ${python} ${PROJECT_SOURCE_DIR}/scripts/check_callers.py
      --program $<TARGET_FILE:${name}_reach> --inputs ${inputs} --root ${PROJECT_SOURCE_DIR}
      --build-dir ${CMAKE_BINARY_DIR} --test-only-macro KESTRINE_TEST_HOOKS)
  foreach(layer IN LISTS ARG_LAYERS)
    list(APPEND command --layer ${layer})
  endforeach()
  foreach(layer IN LISTS ARG_READER_LAYERS)
    list(APPEND command --reader-layer ${layer})
  endforeach()
  if(ARG_ALLOWED)
    list(APPEND command --allowed ${ARG_ALLOWED})
  endif()
  add_test(NAME ${name}.every_function_reached COMMAND ${command})
endfunction()
