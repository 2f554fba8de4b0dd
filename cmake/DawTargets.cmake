# Helpers that give every module the same shape:
#   daw_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     a library with its public headers under include/; "daw-mixer" is aliased as
#     daw::mixer, "korvanel-project" as korvanel::project.
#   daw_module(<target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_RESOURCE_LOCK name ...])
#     the usual module: the library from src/*.cpp, its tests from tests/*.cpp and
#     its concurrency tests from tests/concurrency/*.cpp.
#   daw_test(<target> SOURCES ... [DEPS ...] [LABEL label] [CONCURRENCY] [RESOURCE_LOCK name ...])
#     a GoogleTest executable whose tests carry the CTest label of the module folder;
#     CONCURRENCY makes it "<folder>-concurrency" and adds the target to the
#     ThreadSanitizer set. RESOURCE_LOCK keeps its tests from running at the same
#     time as any other test holding one of those locks ("jack-server": tests that
#     open clients on the shared JACK server, whose libjack deadlocks in
#     jack_client_close when many processes open and close clients at once;
#     "pulse-server": tests that play to the shared PulseAudio server's sink, record
#     its monitor or add sinks to it).
#   daw_add_test_shards(<target> SOURCES ... LABEL label [RESOURCE_LOCK name ...])
#     registers a GoogleTest executable as CTest tests, a shard of its cases each.
#   daw_benchmark(<target> SOURCES ... [DEPS ...])
#   daw_unity_sources(<target>)
#     with DAW_UNITY_BUILD, compiles the target's C++ sources DAW_UNITY_BATCH to a unit;
#     a source with SKIP_UNITY_BUILD_INCLUSION set stays a unit of its own.

# A unit includes its sources by their path below the source tree, so that it is
# the same text in every checkout and the compiler cache knows it from any clone
# (CMake's own unity build writes absolute paths).
function(daw_unity_sources target)
  if(NOT DAW_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(kept)
  set(batched)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${path}")
    get_source_file_property(alone "${source}" SKIP_UNITY_BUILD_INCLUSION)
    if(source MATCHES "\\.cpp$" AND NOT relative MATCHES "^\\.\\." AND NOT alone)
      list(APPEND batched "${relative}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(units)
  set(content "")
  set(in_unit 0)
  foreach(relative IN LISTS batched)
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_unit "${in_unit} + 1")
    list(LENGTH batched left)
    list(REMOVE_AT batched 0)
    if(in_unit EQUAL DAW_UNITY_BATCH OR left EQUAL 1)
      list(LENGTH units index)
      set(unit "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}-${index}.cpp")
      file(GENERATE OUTPUT "${unit}" CONTENT "${content}")
      list(APPEND units "${unit}")
      set(content "")
      set(in_unit 0)
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

function(daw_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    daw_unity_sources(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  string(REGEX MATCH "^([a-z0-9]+)-(.+)$" matched "${target}")
  add_library(${CMAKE_MATCH_1}::${CMAKE_MATCH_2} ALIAS ${target})
endfunction()

function(daw_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_RESOURCE_LOCK" ${ARGN})
  set(lock)
  if(ARG_TEST_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_TEST_RESOURCE_LOCK})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  daw_library(${target} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    daw_test(${target}-tests SOURCES ${tests} DEPS ${target} ${ARG_TEST_DEPS} ${lock})
  endif()
  file(GLOB concurrency_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/concurrency/*.cpp)
  if(concurrency_tests)
    daw_test(${target}-concurrency-tests SOURCES ${concurrency_tests} DEPS ${target} ${ARG_TEST_DEPS} CONCURRENCY ${lock})
  endif()
endfunction()

function(daw_test target)
  if(NOT DAW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "CONCURRENCY" "LABEL" "SOURCES;DEPS;RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_LABEL)
    get_filename_component(ARG_LABEL "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} daw::testing GTest::gtest GTest::gmock)
  daw_unity_sources(${target})
  # Concurrency tests get one label that both `ctest -L <module>` and
  # `ctest -L concurrency` match.
  set(label ${ARG_LABEL})
  if(ARG_CONCURRENCY)
    set(label ${ARG_LABEL}-concurrency)
    set_property(GLOBAL APPEND PROPERTY DAW_CONCURRENCY_TESTS ${target})
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  daw_add_test_shards(${target} SOURCES ${ARG_SOURCES} LABEL ${label} ${lock})
endfunction()

# Registers a GoogleTest executable as CTest tests "<target>.<index>", each running
# one shard of its cases (GoogleTest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX),
# about twenty cases a shard: a sanitized process costs more to start and end
# than most cases take, and shards still spread over the cores. The case count
# is read from the sources when the build is configured; a stale or rough count
# (parameterised cases count once) only changes how the cases are split, never
# which of them run. A death test's child ignores the variables (GoogleTest's
# own rule), so it still runs its one case.
function(daw_add_test_shards target)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;RESOURCE_LOCK" ${ARGN})
  set(cases 0)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(STRINGS "${path}" found REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH found count)
    math(EXPR cases "${cases} + ${count}")
  endforeach()
  math(EXPR shards "(${cases} + 19) / 20")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${target}.${index} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target}.${index} PROPERTIES
      LABELS ${ARG_LABEL} TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    if(ARG_RESOURCE_LOCK)
      set_tests_properties(${target}.${index} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
  endforeach()
endfunction()

function(daw_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY DAW_BENCHMARKS ${target})
endfunction()

# One target that builds every benchmark program, so a check build cannot
# leave one behind.
function(daw_finish_benchmark_target)
  get_property(targets GLOBAL PROPERTY DAW_BENCHMARKS)
  add_custom_target(benchmarks)
  if(targets)
    add_dependencies(benchmarks ${targets})
  endif()
endfunction()

# One target that builds every executable holding concurrency tests, for the
# ThreadSanitizer run.
function(daw_finish_concurrency_target)
  get_property(targets GLOBAL PROPERTY DAW_CONCURRENCY_TESTS)
  add_custom_target(concurrency-tests)
  if(targets)
    add_dependencies(concurrency-tests ${targets})
  endif()
endfunction()
