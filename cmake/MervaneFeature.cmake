# mervane_feature(<name> DIR <dir relative to src> [DEPS <targets...>])
#
# One static library per feature folder. Sources are the *.cpp files directly in
# the folder (sub-folders are features of their own), picked up again on every
# build so a new file needs no CMake edit. The DEPS line is the layering rule:
# a feature may only use what it links.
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
endfunction()

function(mervane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# mervane_feature_tests(<feature> DIR <dir relative to tests> [DEPS <extra targets...>])
#
# One test executable per feature: every *_test.cpp in the folder.
function(mervane_feature_tests feature)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/tests/${T_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${feature}_tests)
  add_executable(${exe} ${sources})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${exe} PRIVATE ${feature} mervane_testing ${T_DEPS} GTest::gmock_main)
  mervane_warnings(${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES LABELS unit)
endfunction()
