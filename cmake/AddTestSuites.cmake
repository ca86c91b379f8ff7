# Run after a test program is built (see lv_discover_tests): asks it for its
# tests and writes one CTest test for each of its suites, run in one process
# of the program with --gtest_filter=SUITE.*. Each suite's time limit is the
# limit of one test times the number of its tests.
#
#   cmake -D EXE=... -D OUT=... -D WORKDIR=... -D TIMEOUT=... -D LABELS=... -P AddTestSuites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests ended with ${result}:\n${listing}\n${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite)
foreach(line IN LISTS lines)
  # Disabled tests and suites are listed but never run.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(suite AND line MATCHES "^  [^ ]" AND NOT line MATCHES "^  DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  math(EXPR limit "${TIMEOUT} * ${count_${suite}}")
  string(APPEND text "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT ${limit}")
  if(LABELS)
    string(APPEND text " LABELS [==[${LABELS}]==]")
  endif()
  string(APPEND text ")\n")
endforeach()
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
