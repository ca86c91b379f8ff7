set(LV_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# lv_add_library(NAME DEPS... [EXCLUDE FILES...]): a static library of all
# .cpp files in the calling folder but the excluded ones; its headers are
# included by unit name ("StringUtils.h").
function(lv_add_library name)
  cmake_parse_arguments(L "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    list(REMOVE_ITEM headers ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_UNPARSED_ARGUMENTS})
endfunction()

# lv_add_unit_library(NAME UNITS unit... DEPS target...): a static library of
# the listed units (unit.cpp and unit.h) of the calling folder, for folders
# whose programs each link only part of them.
function(lv_add_unit_library name)
  cmake_parse_arguments(L "" "" "UNITS;DEPS" ${ARGN})
  set(sources)
  foreach(unit ${L_UNITS})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.h)
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# lv_add_test_suite(NAME DEPS... [EXCLUDE FILES...]): one GoogleTest program
# of all .cpp files in the calling folder but the excluded ones, each test
# registered with CTest.
function(lv_add_test_suite name)
  cmake_parse_arguments(T "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${T_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE lvtestsupport ${T_UNPARSED_ARGUMENTS})
  # Tests of translated texts read the catalogs beside the test program.
  if(TARGET lvcatalogs)
    add_dependencies(${name} lvcatalogs)
  endif()
  # The label is the program, so a build of some programs runs just those.
  lv_discover_tests(${name} TIMEOUT 120 LABELS ${name})
endfunction()

# lv_discover_tests(TARGET TIMEOUT seconds [LABELS label]): registers the
# GoogleTest program TARGET with CTest, one test for each of its suites (a
# suite's tests run in one process: starting a test program costs more than
# most tests, above all with the sanitizers), named after the suite. TIMEOUT
# is the limit for one test; a suite gets it once for each of its tests. The
# suites are read from the program when it is built. The test main pins time
# zone, locale and platform itself, so a test gives the same result under
# CTest, run alone or from a debugger.
function(lv_discover_tests target)
  cmake_parse_arguments(D "" "TIMEOUT;LABELS" "" ${ARGN})
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${suites}
      -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D TIMEOUT=${D_TIMEOUT} -D LABELS=${D_LABELS}
      -P ${LV_CMAKE_DIR}/AddTestSuites.cmake
    BYPRODUCTS ${suites}
    VERBATIM)
  # A program that was not built is one failing test, not a silent gap; it
  # has the program's label, so a run that leaves the label out leaves it.
  set(labels "")
  if(D_LABELS)
    set(labels "  set_tests_properties([==[${target}_NOT_BUILT]==] PROPERTIES LABELS [==[${D_LABELS}]==])\n")
  endif()
  file(WRITE ${include} "if(EXISTS [==[${suites}]==])\n"
    "  include([==[${suites}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "${labels}"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# lv_set_version_info(TARGET NAME name VERSION 1.2.3.4 [COPYRIGHT text]
#                     [DESCRIPTION text] [COMPANY text] [COMMENTS text]):
# compiles the program's version data into the executable TARGET (which links
# lvfoundation); ReadFileVersionInfo of the running program returns it.
# Programs without it have no version data.
function(lv_set_version_info target)
  cmake_parse_arguments(V "" "NAME;VERSION;COPYRIGHT;DESCRIPTION;COMPANY;COMMENTS" "" ${ARGN})
  foreach(field NAME VERSION COPYRIGHT DESCRIPTION COMPANY COMMENTS)
    set(value "${V_${field}}")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(LV_VERSION_${field} "${value}")
  endforeach()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_info.cpp)
  configure_file(${LV_CMAKE_DIR}/VersionInfo.cpp.in ${generated} @ONLY)
  target_sources(${target} PRIVATE ${generated})
endfunction()

# lv_check_core_only(TARGET...): fails the configuration when one of the
# targets links, directly or through its libraries, a part of the GUI stack.
# The cores, the lower layers and the widget-free programs stay so: a run
# that shows nothing loads no GUI library.
set(LV_GUI_LIBRARIES Qt6::Gui Qt6::Widgets Qt6::PrintSupport Qt6::Svg X11::X11 PkgConfig::LIBMTP lvdialogs)
function(lv_check_core_only)
  foreach(target ${ARGN})
    set(pending ${target})
    set(seen)
    while(pending)
      list(POP_FRONT pending current)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${current})
      if(current IN_LIST LV_GUI_LIBRARIES)
        message(FATAL_ERROR "${target} must not link ${current} (the GUI stack)")
      endif()
      if(NOT TARGET ${current})
        continue()
      endif()
      get_target_property(type ${current} TYPE)
      set(links)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${current} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      foreach(link ${links})
        # $<LINK_ONLY:x> and the like name x.
        string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
        if(NOT link MATCHES "^\\$<")
          list(APPEND pending ${link})
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()

# lv_precompile_headers(DIRECTORY): gives every program and library below
# DIRECTORY that compiles enough units of its own a precompiled header of the
# Qt and standard headers most units include, so they are parsed once per
# target and not once per unit. Which headers a target gets follows what it
# links: QtCore alone, the widgets, or the widgets and GoogleTest. Targets
# need nothing for it; a unit must still include what it uses (a build with
# LV_PCH=OFF shows what was forgotten).
set(LV_PCH_CORE <algorithm> <cstdint> <cstring> <functional> <memory> <optional> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QString>
  <QStringList> <QTimer>)
set(LV_PCH_WIDGETS ${LV_PCH_CORE} <QApplication> <QCheckBox> <QComboBox> <QGroupBox> <QHBoxLayout>
  <QLabel> <QLineEdit> <QListWidget> <QPushButton> <QRadioButton> <QStyle> <QToolButton> <QVBoxLayout>
  <QWidget>)
set(LV_PCH_TESTS ${LV_PCH_WIDGETS} <gtest/gtest.h>)
# Below this many units of its own a target is built faster without one.
set(LV_PCH_MIN_UNITS 4)

# The libraries whose headers TARGET sees: those it links and what they pass
# on to it (not what they link only).
function(lv_usage_libraries target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending)
  endif()
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR current MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND seen ${current})
    if(TARGET ${current})
      get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND pending ${interface})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(lv_precompile_headers directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources units)
    if(units LESS LV_PCH_MIN_UNITS)
      continue()
    endif()
    lv_usage_libraries(${target} linked)
    if("GTest::gtest" IN_LIST linked)
      target_precompile_headers(${target} PRIVATE ${LV_PCH_TESTS})
    elseif("Qt6::Widgets" IN_LIST linked)
      target_precompile_headers(${target} PRIVATE ${LV_PCH_WIDGETS})
    elseif("Qt6::Core" IN_LIST linked)
      target_precompile_headers(${target} PRIVATE ${LV_PCH_CORE})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    lv_precompile_headers(${subdirectory})
  endforeach()
endfunction()

# lv_fuzz_coverage(TARGET...): the fuzzer's coverage for code a fuzz target
# reads with, so the fuzzer sees which paths an input opened (LV_FUZZ only).
function(lv_fuzz_coverage)
  if(LV_FUZZ)
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()
