# Helpers shared by the module CMakeLists files.
find_package(GTest REQUIRED)
include(GoogleTest)

# pnappt_test(NAME SOURCES src... LIBS lib...)
# One test executable per module, registered with ctest under NAME.
function(pnappt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "PNAPPT_TESTDATA=${PROJECT_SOURCE_DIR}/../shared/testdata;PNAPPT_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 900)
endfunction()

# pnappt_bench(NAME SOURCES src... LIBS lib...)
function(pnappt_bench name)
  if(NOT PNAPPT_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
