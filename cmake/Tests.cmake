# How ctest judges a build tree's tests, in one place. Every test runs through tools/test-run, which
# fails a program that crashed, printed a heap error, or did not run to its end; every test has a
# TIMEOUT, so that a hang fails too; and every test needs the heap fixture (heap_arm before the
# first test, heap_disarm after the last), which arms the system heap's checks for the tree's
# programs and fails when a probe process does not read them back.
#
# A folder that adds tests calls quorlin_test_folder() once, before its first add_test: its tests
# then take these defaults when the folder is done. A test names what sets it apart in its own
# properties: TIMEOUT (seconds, fitted to its measured time), and in its ENVIRONMENT
#   QUORLIN_HEAP_FLAGS=FLAGS  heap checks other than the tree's for the test's own program
#                             (tools/test-run gives it a prefix of its own where it has them)
#   QUORLIN_TEST_END=REGEX    the closing line of a Windows program that is not a googletest program

# ctest starts every test whose command is a target of the build through this; a test whose command
# is a script names it first itself.
set(QUORLIN_TEST_RUN ${CMAKE_SOURCE_DIR}/tools/test-run ${CMAKE_BINARY_DIR})
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORLIN_TEST_RUN})

# The system heap's checks. QUORLIN_HEAP_CHECKS_ALL, the tree's in both trees: tail, free and
# parameter checks, and the whole heap validated at every heap call. QUORLIN_HEAP_CHECKS_BLOCK: the
# first three alone, for a test that names them. Wine 8 looks at a block's tail only when it
# validates the block, and without the whole-heap check nothing validates a block that is freed or
# resized: the per-block checks alone let a block overrun by one byte and then freed pass unseen.
set(QUORLIN_HEAP_CHECKS_ALL 0xF0)
set(QUORLIN_HEAP_CHECKS_BLOCK 0x70)
set(QUORLIN_TREE_HEAP_FLAGS ${QUORLIN_HEAP_CHECKS_ALL})

# Seconds a test that names no TIMEOUT may take: ten times what the slowest of the short programs
# takes on a two-core machine.
set(QUORLIN_TEST_TIMEOUT 60)

set(QUORLIN_HEAP_FIXTURE quorlin_heap_checks)

function(quorlin_test_folder)
  cmake_language(DEFER CALL quorlin_test_defaults)
endfunction()

# Gives each test of the folder what it does not name itself.
function(quorlin_test_defaults)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${QUORLIN_TEST_TIMEOUT})
    endif()
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment MATCHES "(^|;)QUORLIN_HEAP_FLAGS=")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT QUORLIN_HEAP_FLAGS=${QUORLIN_TREE_HEAP_FLAGS})
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      QUORLIN_TEST=${test} QUORLIN_TREE_HEAP_FLAGS=${QUORLIN_TREE_HEAP_FLAGS})
    get_property(probes GLOBAL PROPERTY QUORLIN_HEAP_PROBES)
    if(probes)
      list(JOIN probes ":" probes)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT QUORLIN_HEAP_PROBES=${probes})
    endif()
    get_test_property(${test} FIXTURES_SETUP setup)
    get_test_property(${test} FIXTURES_CLEANUP cleanup)
    if(NOT setup AND NOT cleanup)
      set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${QUORLIN_HEAP_FIXTURE})
    endif()
  endforeach()
endfunction()

# The heap fixture, and heap_probe, the program that reads the checks back in a process of its own
# (built from SOURCES); each of the further PROBES (another bitness's heap_probe.exe) does the same.
function(quorlin_heap_fixture sources probes)
  add_executable(heap_probe ${sources})
  # A test in a prefix of its own arms and reads the checks back there with the same probes.
  set_property(GLOBAL PROPERTY QUORLIN_HEAP_PROBES ${probes})
  add_test(NAME heap_arm
    COMMAND ${CMAKE_SOURCE_DIR}/tools/heap-check.sh arm ${CMAKE_BINARY_DIR} ${QUORLIN_TREE_HEAP_FLAGS} ${probes})
  add_test(NAME heap_disarm COMMAND ${CMAKE_SOURCE_DIR}/tools/heap-check.sh disarm ${CMAKE_BINARY_DIR})
  set_tests_properties(heap_arm PROPERTIES FIXTURES_SETUP ${QUORLIN_HEAP_FIXTURE})
  set_tests_properties(heap_disarm PROPERTIES FIXTURES_CLEANUP ${QUORLIN_HEAP_FIXTURE})
endfunction()
