# How a build tree's tests are declared. A test's rules are the arguments of its one quorlin_test()
# call; tools/test-run, which ctest starts every test through, judges it by them. Every test runs in
# the tree's test prefix, BUILD/test-prefix, which the fixture below makes afresh for each run of
# the tests, apart from the prefix of the user's own runs; a test that changes what others would
# see there either takes a lock or has a prefix of its own.
#
#   quorlin_test(NAME
#     [SOURCES FILE...] [LIBRARIES LIB...] [TYPELIB] [DEPENDS TARGET...]
#         a googletest program NAME built from SOURCES, linked with the test support and LIBRARIES,
#         with the server's type library embedded (TYPELIB); the target NAME, where there is
#         one, is built after the DEPENDS targets
#     [PROGRAM TARGET] [COMMAND ARG...]
#         or another run of the program TARGET, or a command (a script, or a Windows program that
#         is not a target of the tree's compiler)
#     [ARGS ARG...] [ENVIRONMENT VAR=VALUE...]
#     [END REGEX]             the closing line of a Windows program that is not a googletest program
#     [HEAP_FLAGS FLAGS]      heap checks of its own for the program NAME.exe, where the tree's
#                             cost too much or misreport (every run of that program has them)
#     [LOCK NAME] [OWN_PREFIX]  registry: the test changes the test prefix's registration; or a
#                             Wine session of its own: a prefix made afresh from the tree's
#                             template, and a display, where its real input meets no other test
#     [TIMEOUT SECONDS]       fitted to its measured time (default QUORLIN_TEST_TIMEOUT)
#     [SHARDS N])             a googletest program split into N tests NAME.1 ... NAME.N that run
#                             side by side, each with a part of its cases

# ctest starts every test whose command is a target of the build through this; a test whose command
# is a script or another program names it first itself.
set(QUORLIN_TEST_RUN ${CMAKE_SOURCE_DIR}/tools/test-run ${CMAKE_BINARY_DIR})
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORLIN_TEST_RUN})

# The system heap's checks. QUORLIN_HEAP_CHECKS_ALL, the tree's in both trees: tail, free and
# parameter checks, and the whole heap validated at every heap call. QUORLIN_HEAP_CHECKS_BLOCK: the
# first three alone, for a program that names them. Wine 8 looks at a block's tail only when it
# validates the block, and without the whole-heap check nothing validates a block that is freed or
# resized: the per-block checks alone let a block overrun by one byte and then freed pass unseen.
set(QUORLIN_HEAP_CHECKS_ALL 0xF0)
set(QUORLIN_HEAP_CHECKS_BLOCK 0x70)
# Tail checking alone, for a program whose committed memory is measured: free checking holds freed
# blocks back from reuse.
set(QUORLIN_HEAP_CHECKS_TAIL 0x10)
set(QUORLIN_TREE_HEAP_FLAGS ${QUORLIN_HEAP_CHECKS_ALL})

# Seconds a test that names no TIMEOUT may take: ten times what the slowest of the short programs
# takes on a two-core machine. tools/test-run stops a test at its timeout; ctest's own, later, is
# only a backstop.
set(QUORLIN_TEST_TIMEOUT 60)
set(QUORLIN_TEST_TIMEOUT_BACKSTOP 60)

set(QUORLIN_TEST_FIXTURE quorlin_test_prefix)

function(quorlin_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TYPELIB;OWN_PREFIX"
    "PROGRAM;END;HEAP_FLAGS;LOCK;TIMEOUT;SHARDS" "SOURCES;LIBRARIES;DEPENDS;COMMAND;ARGS;ENVIRONMENT")
  if(arg_SOURCES)
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE quorlin_test_support ${arg_LIBRARIES})
    set(arg_PROGRAM ${name})
  endif()
  if(arg_TYPELIB)
    quorlin_embed_typelib(${name})
  endif()
  if(arg_DEPENDS AND TARGET ${name})
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(DEFINED arg_HEAP_FLAGS)
    set_property(GLOBAL APPEND PROPERTY QUORLIN_HEAP_PROGRAMS "program ${name} ${arg_HEAP_FLAGS}")
  endif()
  if(arg_PROGRAM)
    set(command ${arg_PROGRAM})
  else()
    set(command ${arg_COMMAND})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${QUORLIN_TEST_TIMEOUT})
  endif()
  set(environment ${arg_ENVIRONMENT} QUORLIN_TEST_TIMEOUT=${arg_TIMEOUT})
  if(arg_END)
    list(APPEND environment "QUORLIN_TEST_END=${arg_END}")
  endif()
  if(arg_OWN_PREFIX)
    list(APPEND environment QUORLIN_OWN_PREFIX=1)
  endif()
  if(NOT arg_SHARDS)
    quorlin_add_test(${name} "${environment}" ${command} ${arg_ARGS})
    return()
  endif()
  foreach(shard RANGE 1 ${arg_SHARDS})
    math(EXPR index "${shard} - 1")
    quorlin_add_test(${name}.${shard}
      "${environment};GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${index}" ${command} ${arg_ARGS})
  endforeach()
endfunction()

# One ctest test with the rules its quorlin_test() call gathered (arg_LOCK, arg_OWN_PREFIX, arg_TIMEOUT).
function(quorlin_add_test test environment)
  add_test(NAME ${test} COMMAND ${ARGN})
  math(EXPR backstop "${arg_TIMEOUT} + ${QUORLIN_TEST_TIMEOUT_BACKSTOP}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${backstop}
    ENVIRONMENT "${environment};QUORLIN_TEST=${test};WINEPREFIX_QUORLIN=${CMAKE_BINARY_DIR}/test-prefix")
  if(arg_LOCK)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK ${arg_LOCK})
  endif()
  if(NOT arg_OWN_PREFIX)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED ${QUORLIN_TEST_FIXTURE})
  endif()
endfunction()

# The test prefix's fixture, declared after the last test: test_prefix makes BUILD/test-prefix
# afresh from the tree's template and arms the heap's checks there (tools/heap-check.sh, from
# BUILD/heap-checks: the tree's flags, each program's own, and the PROBES, heap probes of the other
# bitness that read them back there too); test_prefix_end, after the last test, ends whatever is
# left running in it. heap_probe, built from SOURCES, reads the checks back in a process of its own.
function(quorlin_test_fixture sources probes)
  add_executable(heap_probe ${sources})
  get_property(programs GLOBAL PROPERTY QUORLIN_HEAP_PROGRAMS)
  set(checks "flags ${QUORLIN_TREE_HEAP_FLAGS}")
  foreach(line IN LISTS programs)
    string(APPEND checks "\n${line}")
  endforeach()
  foreach(probe IN LISTS probes)
    string(APPEND checks "\nprobe ${probe}")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/heap-checks CONTENT "${checks}\n")
  set(prefix ${CMAKE_BINARY_DIR}/test-prefix)
  add_test(NAME test_prefix COMMAND ${CMAKE_SOURCE_DIR}/tools/test-prefix.sh begin ${CMAKE_BINARY_DIR} ${prefix})
  add_test(NAME test_prefix_end COMMAND ${CMAKE_SOURCE_DIR}/tools/test-prefix.sh end ${CMAKE_BINARY_DIR} ${prefix})
  set_tests_properties(test_prefix PROPERTIES FIXTURES_SETUP ${QUORLIN_TEST_FIXTURE} TIMEOUT 300)
  set_tests_properties(test_prefix_end PROPERTIES FIXTURES_CLEANUP ${QUORLIN_TEST_FIXTURE} TIMEOUT 60)
endfunction()
