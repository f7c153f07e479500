# GoogleTest built by this build's own compiler (-m32 with the sanitizers natively, mingw for
# win32), and pemrax_add_gtest for everyone's test programs.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# pemrax_add_gtest(name SOURCES a.cpp ... [LIBRARIES lib ...])
# A GoogleTest program linked with the whole machine of this build (modules, core, host) and
# registered with ctest test by test. Discovery runs when ctest starts (PRE_TEST), never during
# the build, so the Windows build needs Wine only while testing.
function(pemrax_add_gtest name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} pemrax GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${PEMRAX_TEST_PROGRAM_OPTIONS})
  # gtest.h parsed once per program instead of once per file
  target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")
  set(environment "")
  if(PEMRAX_SANITIZE)
    set(environment ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${PEMRAX_HOST} TIMEOUT 300 ${environment})
endfunction()
