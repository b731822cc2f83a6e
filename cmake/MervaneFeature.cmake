# mervane_feature(<name> DIR <dir relative to src> [DEPS <targets...>])
#
# One static library per feature folder. Sources are the *.cpp files directly in
# the folder (sub-folders are features of their own), picked up again on every
# build so a new file needs no CMake edit. The DEPS line is the layering rule:
# a feature may only include headers of its own folder and of what it links
# (directly or through those); tools/layering checks that on every build.
function(mervane_feature name)
  cmake_parse_arguments(F "" "DIR" "DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/src/${F_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// placeholder until the feature has sources\n")
    endif()
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  add_library(mervane::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${F_DEPS})
  mervane_warnings(${name})
  mervane_library_flags(${name})
  list(JOIN F_DEPS " " links)
  set_property(GLOBAL APPEND PROPERTY MERVANE_LIBRARY_MAP "${name} ${F_DIR} ${links}")
endfunction()

# The extra compile flags of the server's libraries (MERVANE_LIBRARY_FLAGS), for a target whose code
# runs long in the tests or the build (the feature libraries, the layering check).
function(mervane_library_flags target)
  if(MERVANE_LIBRARY_FLAGS)
    separate_arguments(library_flags UNIX_COMMAND "${MERVANE_LIBRARY_FLAGS}")
    target_compile_options(${target} PRIVATE ${library_flags})
  endif()
endfunction()

# Writes the library map that tools/layering reads: "<target> <folder> <link line...>" a line.
function(mervane_write_library_map file)
  get_property(lines GLOBAL PROPERTY MERVANE_LIBRARY_MAP)
  list(JOIN lines "\n" text)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}\n" @ONLY)
endfunction()

# Every target of ours compiles with these warnings; with MERVANE_WERROR (on in the presets, so in
# CI) a warning fails the build. Turn it off for a quick experiment: -DMERVANE_WERROR=OFF.
function(mervane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12, once it inlines libstdc++'s string and vector code (-O2 and up), reports overlapping
  # copies and out-of-range accesses inside it that cannot happen (`"x" + std::to_string(n)`, a
  # vector insert, a vector <=>): known false positives of that version, fixed in later ones.
  # (Without optimisation they do not arise, so the Debug build keeps them on.)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict -Wno-array-bounds
                                             -Wno-stringop-overread -Wno-stringop-overflow>)
  endif()
  if(MERVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Tests are sorted by what they cost; each kind is a ctest label with its own time limit, so
# `ctest -L unit` is a quick run and a hung test ends instead of waiting for ctest's default.
#   unit     in memory, on temporary files or an in-memory database: no server, no child process
#   wired    starts a server in the test process (the HTTPS server, the whole composition or a
#            test double of a peer) and talks to it over the loopback address
#   process  starts the built program as a child process
#   long     runs for a fixed stretch of wall time (a soak against a server), whatever the build
#   fuzz     a fuzz harness replayed over its seeds and generated inputs (fuzz/)
# The limits hold for the sanitizer build too, which runs several times slower, on a machine that may
# be busy with other builds: they end a hung test, they do not time a healthy one.
set(MERVANE_TEST_TIMEOUT_unit 120)
set(MERVANE_TEST_TIMEOUT_wired 240)
set(MERVANE_TEST_TIMEOUT_process 300)
set(MERVANE_TEST_TIMEOUT_long 240)
set(MERVANE_TEST_TIMEOUT_fuzz 600)

# mervane_label_test(<ctest test name> <kind>)
#
# Label and time limit of a test added with add_test (the feature tests get theirs below).
function(mervane_label_test test kind)
  if(NOT DEFINED MERVANE_TEST_TIMEOUT_${kind})
    message(FATAL_ERROR "Test ${test}: unknown kind '${kind}' (unit, wired, process, long or fuzz)")
  endif()
  set_tests_properties(${test} PROPERTIES LABELS ${kind} TIMEOUT ${MERVANE_TEST_TIMEOUT_${kind}})
endfunction()

# mervane_test_program(<executable target>)
#
# The tests that run the target run it in a scratch space of its own (tests/testing/run_in_scratch:
# its own HOME and TMPDIR, removed afterwards; a test that leaves files in its TMPDIR fails).
# mervane_discover_tests calls it; call it for a target that add_test runs.
function(mervane_test_program target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/testing/run_in_scratch)
endfunction()

# mervane_discover_tests(<test executable> <kind>)
#
# The GoogleTest cases of an executable that is not a feature's (mervane_feature_tests calls it
# for those), with the label and time limit of the kind. A parameterised case is named as
# GoogleTest names it, by the name generator of its INSTANTIATE_TEST_SUITE_P: without
# NO_PRETTY_VALUES the printed parameter would be added, which for a struct is a dump of its
# bytes that changes from run to run.
function(mervane_discover_tests exe kind)
  if(NOT DEFINED MERVANE_TEST_TIMEOUT_${kind})
    message(FATAL_ERROR "Tests of ${exe}: unknown kind '${kind}' (unit, wired, process, long or fuzz)")
  endif()
  mervane_test_program(${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES LABELS ${kind} TIMEOUT ${MERVANE_TEST_TIMEOUT_${kind}})
endfunction()

# mervane_feature_tests(<feature> DIR <dir relative to tests> [DEPS <extra targets...>])
#
# The tests of one feature folder, one executable per kind, told apart by the file name:
#   *_process_test.cpp  -> <feature>_process_tests, label process
#   *_long_test.cpp     -> <feature>_long_tests,    label long
#   *_wired_test.cpp    -> <feature>_wired_tests,   label wired
#   any other *_test.cpp -> <feature>_tests,        label unit
# The folder's other *.cpp files (shared fixtures) are linked into each of them. The process
# tests know MERVANE_BINARY, the built program, which is built before them; the checked-out tree
# is testing::sourceTree().
function(mervane_feature_tests feature)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/tests/${T_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(unit_sources "")
  set(wired_sources "")
  set(process_sources "")
  set(long_sources "")
  set(support_sources "")
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME)
    if(name MATCHES "_process_test\\.cpp$")
      list(APPEND process_sources ${source})
    elseif(name MATCHES "_long_test\\.cpp$")
      list(APPEND long_sources ${source})
    elseif(name MATCHES "_wired_test\\.cpp$")
      list(APPEND wired_sources ${source})
    elseif(name MATCHES "_test\\.cpp$")
      list(APPEND unit_sources ${source})
    else()
      list(APPEND support_sources ${source})
    endif()
  endforeach()
  foreach(kind IN ITEMS unit wired process long)
    if(NOT ${kind}_sources)
      continue()
    endif()
    if(kind STREQUAL "unit")
      set(exe ${feature}_tests)
    else()
      set(exe ${feature}_${kind}_tests)
    endif()
    add_executable(${exe} ${${kind}_sources} ${support_sources})
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${exe} PRIVATE ${feature} mervane_testing ${T_DEPS} GTest::gmock_main)
    if(kind STREQUAL "process")
      target_compile_definitions(${exe} PRIVATE MERVANE_BINARY="$<TARGET_FILE:mervane>")
      add_dependencies(${exe} mervane)
    endif()
    mervane_warnings(${exe})
    mervane_test_precompiled_headers(${exe})
    mervane_discover_tests(${exe} ${kind})
  endforeach()
endfunction()

# mervane_test_precompiled_headers(<test executable>)
#
# The third-party and standard headers that nearly every test source includes (GoogleTest and
# GoogleMock, nlohmann-json, the standard library), parsed and their common templates instantiated
# once per test program instead of once per source (MERVANE_TEST_PCH). Only headers that never
# change with our sources: an edit of one of ours rebuilds no more than before. A test still
# includes what it uses. On by default with clang, where it halves the compile time of a test
# source for a 35 MB header a program; g++ saves about 2 s a source there for a 150 MB header a
# program (some 7 GB a build, and as much in the compile cache).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  option(MERVANE_TEST_PCH "Precompile the common third-party headers of each test program" ON)
else()
  option(MERVANE_TEST_PCH "Precompile the common third-party headers of each test program" OFF)
endif()
function(mervane_test_precompiled_headers target)
  if(MERVANE_TEST_PCH)
    target_precompile_headers(${target} PRIVATE
      <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>
      <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex>
      <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread> <vector>)
  endif()
endfunction()
