# tvl_library(NAME [EXCLUDE FILE ...] [DEPS ...]): a static library of every
# .cpp in the current folder but the EXCLUDEd ones.
function(tvl_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# The tests a tree runs, and their names.  The sanitizer trees prefix their
# tests' names ("asan.", "tsan."), so that one ctest run can take the tests
# of every tree (tools/run-tests.sh) and tell them apart.  A tree configured
# with TVL_UNIT_TESTS=OFF (build/ as tools/build-config.sh configures it)
# builds the end-to-end tests only (label e2e): the unit tests run in the
# sanitizer trees.  The
# ThreadSanitizer tree builds only the tests of threads (TVL_THREAD_LABELS):
# the range tables, the platform layer, the simulator's waveforms and crash
# safety start no threads of the program's own, or one.  Neither sanitizer
# tree runs the load tests (their figures are the normal build's).
set(TVL_THREAD_LABELS channel meter can unit scpi json gui e2e)
if(TVL_SANITIZE)
  set(TVL_TEST_PREFIX "asan.")
elseif(TVL_TSAN)
  set(TVL_TEST_PREFIX "tsan.")
else()
  set(TVL_TEST_PREFIX "")
endif()

# How much of a core a test keeps busy, in ctest's slots: tools/run-tests.sh
# gives ctest four slots per core.  An end-to-end test mostly waits for the
# instrument (a quarter to a third of a core under ThreadSanitizer, less in
# the other trees) and takes one, two in the ThreadSanitizer tree, so that
# no more of its programs run at once than the timing tests bear there; a
# GoogleTest test takes two; a test that computes all along (an explorer, a
# fuzzer) a whole core.  On fewer than three cores ctest gets more slots
# than that (twelve), and the ThreadSanitizer tree's end-to-end tests each
# also take one "tsan_instruments" resource, of which tools/run-tests.sh
# gives two per core: never more of them at once than at four slots.
set(TVL_SLOTS_UNIT 2)
set(TVL_SLOTS_CORE 4)
if(TVL_TSAN)
  set(TVL_SLOTS_E2E 2)
  set(TVL_E2E_RESOURCES "tsan_instruments:1")
else()
  set(TVL_SLOTS_E2E 1)
  set(TVL_E2E_RESOURCES "")
endif()
# A test that keeps a core busy all along (an explorer, a fuzzer) starts
# before every other: ctest gives free slots to the first test in its order
# that fits them, so a test of a whole core waited behind the smaller ones
# until every other test had started, and the explorers then ran alone at
# the run's end.  First in the order (their COST over the costs file's
# times), each one's end frees its slots for the next.
set(TVL_COST_FIRST 1000)
# The ThreadSanitizer tree's order of each program's tests (gtest's seed).
set(TVL_TSAN_TEST_ORDER 4700)

# tvl_tests_wanted(RESULT LABELS ...): whether this tree builds and runs a
# test with these labels.
function(tvl_tests_wanted result)
  set(wanted TRUE)
  if((TVL_SANITIZE OR TVL_TSAN) AND "load" IN_LIST ARGN)
    set(wanted FALSE)
  endif()
  if(NOT TVL_UNIT_TESTS AND NOT "e2e" IN_LIST ARGN)
    set(wanted FALSE)
  endif()
  if(TVL_TSAN)
    set(threaded FALSE)
    foreach(label ${ARGN})
      if(label IN_LIST TVL_THREAD_LABELS)
        set(threaded TRUE)
      endif()
    endforeach()
    if(NOT threaded)
      set(wanted FALSE)
    endif()
  endif()
  set(${result} ${wanted} PARENT_SCOPE)
endfunction()

# tvl_gtest(NAME SOURCES ... LIBS ... LABELS ...):
# a GoogleTest executable registered with CTest, one test per GoogleTest test.
# ONE_PROCESS: the whole program is one CTest test (its tests share one process),
# for fixtures that start a whole instrument once.
# Both sanitizer trees run every program but the explorers whole, as one
# CTest test: most of a test's time there is its process starting (the
# sanitizer's start, a window, an instrument).  The ThreadSanitizer tree runs
# its tests in an order of their own, shuffled with a fixed seed, so that
# the two trees run each program's tests in two orders, each the same in
# every run; its programs forget the mutexes of a test's stack at the test's
# end (tests/support/ForgetStackMutexes.cpp: std::mutex ends without telling
# ThreadSanitizer, and a mutex of one test at the address of another's would
# make a lock order that no test has).
# EXPLORE "seed=S max_success=N ...": a RapidCheck program run with these
# RC_PARAMS, in PARTS CTest tests (default 1) that run side by side: part i
# takes seed S+i-1 and its share of the N sequences.
# Not built at all in a tree that does not run it (tvl_tests_wanted).
function(tvl_gtest name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "EXPLORE;PARTS" "SOURCES;LIBS;LABELS" ${ARGN})
  tvl_tests_wanted(wanted ${ARG_LABELS})
  if(NOT wanted)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tvl_testsupport tvl_directconsole
                        GTest::gtest GTest::gmock GTest::gtest_main)
  if(TVL_TSAN)
    target_link_libraries(${name} PRIVATE tvl_forgetstackmutexes)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_EXPLORE)
    if(NOT ARG_EXPLORE MATCHES "seed=([0-9]+)" )
      message(FATAL_ERROR "tvl_gtest(${name}): EXPLORE needs seed=N")
    endif()
    set(seed ${CMAKE_MATCH_1})
    if(NOT ARG_EXPLORE MATCHES "max_success=([0-9]+)")
      message(FATAL_ERROR "tvl_gtest(${name}): EXPLORE needs max_success=N")
    endif()
    set(sequences ${CMAKE_MATCH_1})
    if(NOT ARG_PARTS)
      set(ARG_PARTS 1)
    endif()
    math(EXPR share "(${sequences} + ${ARG_PARTS} - 1) / ${ARG_PARTS}")
    foreach(part RANGE 1 ${ARG_PARTS})
      math(EXPR part_seed "${seed} + ${part} - 1")
      string(REGEX REPLACE "seed=[0-9]+" "seed=${part_seed}" params "${ARG_EXPLORE}")
      string(REGEX REPLACE "max_success=[0-9]+" "max_success=${share}" params "${params}")
      set(test ${TVL_TEST_PREFIX}${name})
      if(ARG_PARTS GREATER 1)
        set(test ${test}.part${part})
      endif()
      add_test(NAME ${test} COMMAND ${name})
      set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600 PROCESSORS ${TVL_SLOTS_CORE}
                           COST ${TVL_COST_FIRST} ENVIRONMENT "RC_PARAMS=${params}")
    endforeach()
  elseif(ARG_ONE_PROCESS OR TVL_SANITIZE OR TVL_TSAN)
    set(order "")
    if(TVL_TSAN AND NOT ARG_ONE_PROCESS)
      set(order --gtest_shuffle --gtest_random_seed=${TVL_TSAN_TEST_ORDER})
    endif()
    add_test(NAME ${TVL_TEST_PREFIX}${name} COMMAND ${name} ${order})
    set_tests_properties(${TVL_TEST_PREFIX}${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600
                         PROCESSORS ${TVL_SLOTS_UNIT})
  else()
    # The discovered tests get their labels from a script run after the
    # discovery's own: a list passed through PROPERTIES loses all but its
    # first element (its other elements are read as property names).
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${TVL_TEST_PREFIX}" TEST_LIST ${name}_TESTS
                         PROPERTIES TIMEOUT 300)
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_script}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\" PROCESSORS ${TVL_SLOTS_UNIT})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  endif()
endfunction()
