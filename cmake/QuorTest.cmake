include(GoogleTest)

# gtest's and gmock's headers, parsed once for every test: they were a fifth of a test file's compile time. The
# test files' own switches (the -O0 below, their QUOR_* paths, which these headers never read) are the
# header's too, so that every test can take it as it is.
set(QUOR_TEST_PCH_HEADERS <gmock/gmock.h> <gtest/gtest.h> <algorithm> <atomic> <chrono> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <string> <thread> <vector>)
function(quor_test_pch_target)
  if(TARGET quor_test_pch)
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/quor_test_pch.cpp "// The precompiled header of the tests is made with this file.\n")
  add_library(quor_test_pch OBJECT ${PROJECT_BINARY_DIR}/quor_test_pch.cpp)
  target_link_libraries(quor_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  target_compile_options(quor_test_pch PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)
  # Compiled as the test programs are (position-independent executables), not as a library's code.
  set_target_properties(quor_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(quor_test_pch PRIVATE -fPIE -pthread)
  target_precompile_headers(quor_test_pch PRIVATE ${QUOR_TEST_PCH_HEADERS})
endfunction()

# quor_add_test(name SOURCES a.cpp b.cpp LIBS lib... [LABELS label...] [SERIAL] [COST seconds] [TIMEOUT seconds])
# One gtest executable per call; every TEST becomes its own CTest case. SERIAL: its cases run alone (they
# share something machine-wide with every other test). COST: about how long one of its cases takes. CTest
# starts the costliest cases first, so that the long ones do not end a parallel run alone; it goes by the
# times it measured once it has them, and by this in a tree that has run nothing yet (a clean clone), where
# it would otherwise start the cases in the order they were listed. TIMEOUT: the bound of one case (300 s).
# Tests find the source tree (tools, fixtures) through QUOR_SOURCE_DIR, the build tree through
# QUOR_BINARY_DIR and the interpreter of the Python helpers through QUOR_PYTHON.
#
# Several people build this tree at once, so while a part is half-written its tests may name sources or
# libraries that do not exist yet. A working build skips such a test with a warning; ./test.sh builds with
# QUOR_STRICT=ON, where the same thing is an error.
function(quor_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "COST;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  set(missing "")
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      list(APPEND missing ${src})
    endif()
  endforeach()
  foreach(lib IN LISTS ARG_LIBS)
    if(lib MATCHES "^quor_|^newvqk" AND NOT TARGET ${lib})
      list(APPEND missing ${lib})
    endif()
  endforeach()
  if(missing)
    if(QUOR_STRICT)
      message(FATAL_ERROR "test ${name}: missing ${missing}")
    endif()
    message(WARNING "test ${name} skipped: missing ${missing}")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QUOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUOR_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QUOR_PYTHON="${QUOR_TEST_PYTHON}")
  # The test's own code is not optimised: the optimiser's time on gtest's macros and templates was most of
  # an optimised tree's build, and the libraries under test keep the build type's flags.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)
  quor_test_pch_target()
  target_precompile_headers(${name} REUSE_FROM quor_test_pch)
  # As the header was made: some tests take it from the libraries they use (GLib's flags), so all do.
  target_compile_options(${name} PRIVATE -pthread)
  # An empty LABELS value would vanish from the forwarded list and shift TIMEOUT into the label slot.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_COST)
    list(APPEND props COST ${ARG_COST})
  endif()
  # Listed when ctest starts rather than when built: ./test.sh builds a tree at low priority beside a test
  # run, where a listing could be starved past its time-out.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
