# cmake -DPROGRAMS=a;b -P CheckNoGuiLibraries.cmake: fails when one of the
# programs loads, directly or through another library, a library of the GUI
# stack (Qt's Gui and Widgets and what they bring, X11, GL, libmtp).
# The dynamic loader itself lists what a program loads (ldd). CMake's
# file(GET_RUNTIME_DEPENDENCIES) runs `ldconfig -v` for every library it
# resolves, which reads every library of the system where ldconfig's cache
# is closed to the caller (any account but root): minutes on a busy machine.
set(gui_pattern "libQt6(Gui|Widgets|PrintSupport|Svg|XcbQpa|OpenGL)|libX11|libxcb|libGL|libEGL|libOpenGL|libmtp")
find_program(ldd ldd REQUIRED)
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${ldd} ${program} OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${program} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(count 0)
  foreach(line ${lines})
    # "\tlibz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x...)", "\tlibfoo.so => not found"
    if(NOT line MATCHES "^[ \t]*([^ \t]+)")
      continue()
    endif()
    get_filename_component(name "${CMAKE_MATCH_1}" NAME)
    if(name MATCHES "^(linux-vdso|ld-linux)")
      continue()
    endif()
    if(line MATCHES "not found")
      message(FATAL_ERROR "${program} loads ${name}, which is not found")
    endif()
    if(name MATCHES "^(${gui_pattern})")
      message(FATAL_ERROR "${program} loads ${name}")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  message(STATUS "${program}: ${count} libraries, none of the GUI stack")
endforeach()
