# Helpers that give every module the same shape:
#   daw_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     a library with its public headers under include/; "daw-mixer" is aliased as
#     daw::mixer, "korvanel-project" as korvanel::project.
#   daw_module(<target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_RESOURCE_LOCK name])
#     the usual module: the library from src/*.cpp, its tests from tests/*.cpp and
#     its concurrency tests from tests/concurrency/*.cpp.
#   daw_test(<target> SOURCES ... [DEPS ...] [LABEL label] [CONCURRENCY] [RESOURCE_LOCK name])
#     a GoogleTest executable whose tests carry the CTest label of the module folder;
#     CONCURRENCY makes it "<folder>-concurrency" and adds the target to the
#     ThreadSanitizer set. RESOURCE_LOCK keeps its tests from running at the same
#     time as any other test holding that lock ("jack-server": tests that open
#     clients on the shared JACK server, whose libjack deadlocks in
#     jack_client_close when many processes open and close clients at once).
#   daw_benchmark(<target> SOURCES ... [DEPS ...])

function(daw_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  string(REGEX MATCH "^([a-z0-9]+)-(.+)$" matched "${target}")
  add_library(${CMAKE_MATCH_1}::${CMAKE_MATCH_2} ALIAS ${target})
endfunction()

function(daw_module target)
  cmake_parse_arguments(ARG "" "TEST_RESOURCE_LOCK" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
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
  cmake_parse_arguments(ARG "CONCURRENCY" "LABEL;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    get_filename_component(ARG_LABEL "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} daw::testing GTest::gtest GTest::gmock)
  # Test discovery cannot carry a list of labels, so concurrency tests get one
  # label that both `ctest -L <module>` and `ctest -L concurrency` match.
  set(label ${ARG_LABEL})
  if(ARG_CONCURRENCY)
    set(label ${ARG_LABEL}-concurrency)
    set_property(GLOBAL APPEND PROPERTY DAW_CONCURRENCY_TESTS ${target})
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${label} TIMEOUT 300 ${lock})
endfunction()

function(daw_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY DAW_BENCHMARKS ${target})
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
