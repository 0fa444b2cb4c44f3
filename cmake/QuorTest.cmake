include(GoogleTest)

# quor_add_test(name SOURCES a.cpp b.cpp LIBS lib... [LABELS label...])
# One gtest executable per call; every TEST becomes its own CTest case.
# Tests find the source tree (tools, fixtures) through QUOR_SOURCE_DIR and the build tree through
# QUOR_BINARY_DIR.
function(quor_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QUOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
