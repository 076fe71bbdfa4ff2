# tallywick_module(<name> SOURCES ... [DEPS ...] [TESTS ...] [TEST_DEPS ...])
# Makes the static library tw_<name> and, when TESTS are given, the GoogleTest
# executable <name>_test, registered with CTest as <name>.
function(tallywick_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(tw_${name} STATIC ${M_SOURCES})
  target_include_directories(tw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tw_${name} PUBLIC ${M_DEPS})
  if(M_TESTS)
    add_executable(${name}_test ${M_TESTS})
    target_link_libraries(${name}_test PRIVATE tw_${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      TALLYWICK_TESTDATA="${PROJECT_SOURCE_DIR}/testdata")
    add_test(NAME ${name} COMMAND ${name}_test --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# tallywick_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target, built only
# with TALLYWICK_FUZZ on a clang compiler. Fuzz targets link plain C++ only
# (clang 14 cannot build Asio's coroutines here); `cmake --build --preset fuzz`
# builds the target "fuzzers", which gathers them all.
function(tallywick_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TALLYWICK_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers fuzz_${name})
endfunction()
