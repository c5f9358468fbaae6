# cp_add_test(<name> [SERIAL] SOURCES <files...> LIBS <targets...>)
# One GoogleTest program whose cases CTest discovers one by one. Tests run in the
# binary folder, next to the libraries and language files they load. SERIAL runs
# each case with no other test beside it (cases that compare costs).
function(cp_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE cp::common_cfg ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    CP_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    CP_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CP_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8" RUN_SERIAL ${ARG_SERIAL})
endfunction()
