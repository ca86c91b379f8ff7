# cmake -DNINJA=ninja -DBUILD=dir -DSOURCE=dir -DPROGRAMS=a;b -DTASK_PROGRAMS=a;b
#       -P CheckRunDependencies.cmake
# Fails when building one program target (as scripts/run.sh does) would not
# build what that program needs at run time: every catalog of every language
# and the help pages; for the programs that register tasks, the task runner
# those tasks start. Asks the build's own dependency graph, builds nothing.
cmake_minimum_required(VERSION 3.25)
file(GLOB catalogs RELATIVE ${SOURCE}/locale ${SOURCE}/locale/*/LC_MESSAGES/*.po)
file(GLOB pages RELATIVE ${SOURCE} ${SOURCE}/help/*)
set(failures)
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${NINJA} -C ${BUILD} -t inputs ${program}
    OUTPUT_VARIABLE inputs ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NINJA} -t inputs ${program} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" inputs "${inputs}")
  set(needed)
  foreach(catalog ${catalogs})
    list(APPEND needed ${SOURCE}/locale/${catalog})
  endforeach()
  foreach(page ${pages})
    list(APPEND needed ${SOURCE}/${page})
  endforeach()
  if(program IN_LIST TASK_PROGRAMS)
    list(APPEND needed bin/lvtaskrunner bin/lvtaskrunner-core)
  endif()
  foreach(file ${needed})
    if(NOT file IN_LIST inputs)
      list(APPEND failures "${program} does not build ${file}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH PROGRAMS count)
message(STATUS "${count} programs build their catalogs, help pages and task runner")
