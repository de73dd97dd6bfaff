# The memory check: the real program under valgrind through a scripted
# session. valgrind brings its own checker and cannot run a program built
# with AddressSanitizer, so it carries the label "nosan" and runs once.
find_program(VALGRIND_EXECUTABLE valgrind)
if(NOT VALGRIND_EXECUTABLE)
  set(VALGRIND_EXECUTABLE "") # the test then skips and says why
endif()

add_executable(test_memcheck test_memcheck.cpp)
target_link_libraries(test_memcheck PRIVATE quelta_testsupport GTest::gtest GTest::gtest_main)
target_compile_definitions(test_memcheck PRIVATE
  QUELTA_BIN="$<TARGET_FILE:quelta>"
  QUELTA_CLASSIC_BIN="$<TARGET_FILE:quelta-classic>"
  RADIOSIM_BIN="$<TARGET_FILE:radiosim>"
  VALGRIND_BIN="${VALGRIND_EXECUTABLE}")
add_dependencies(test_memcheck quelta quelta-classic radiosim)
gtest_discover_tests(test_memcheck DISCOVERY_TIMEOUT 30
  PROPERTIES TIMEOUT 300 LABELS nosan)
