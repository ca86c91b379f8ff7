# cmake -DPROGRAMS=a;b -P CheckNoGuiLibraries.cmake: fails when one of the
# programs loads, directly or through another library, a library of the GUI
# stack (Qt's Gui and Widgets and what they bring, X11, GL, libmtp).
set(gui_pattern "libQt6(Gui|Widgets|PrintSupport|Svg|XcbQpa|OpenGL)|libX11|libxcb|libGL|libEGL|libOpenGL|libmtp")
foreach(program ${PROGRAMS})
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${program}
    RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved)
  foreach(library ${resolved} ${unresolved})
    get_filename_component(name ${library} NAME)
    if(name MATCHES "^(${gui_pattern})")
      message(FATAL_ERROR "${program} loads ${name}")
    endif()
  endforeach()
  list(LENGTH resolved count)
  message(STATUS "${program}: ${count} libraries, none of the GUI stack")
endforeach()
