# What makes the build quicker without changing what it builds or tests. A
# new library or test needs no line here: the libraries get their settings
# at the end of the top folder, the test programs at the end of tests/ (its
# CMakeLists.txt defers quelmar_test_build_options there).
#
# Precompiled headers (QUELMAR_PCH, on by default): the standard, Qt and test
# headers that most files of a target include are parsed once per target
# instead of once per file.
#
# Each library gets the headers of what it links: the standard library and
# Qt Core, and Qt Widgets for the windows. The test programs share two
# precompiled headers, one for those on Qt Test (the windows' tests) and one
# for the others, each built once in a target of its own in tests/, so that
# Qt Test's definitions (the test folder's paths) are the tests' own.
#
# The headers are only a faster way to the same declarations: every file
# still includes what it uses (tests/layers.sh checks the includes).

option(QUELMAR_PCH "Precompile the standard, Qt and test headers" ON)

set(QUELMAR_PCH_CORE
  <algorithm> <array> <cstdint> <functional> <map> <memory> <optional> <string> <vector>
  <QByteArray> <QFile> <QObject> <QString> <QStringList>)
set(QUELMAR_PCH_WIDGETS ${QUELMAR_PCH_CORE}
  <QAbstractButton> <QAction> <QApplication> <QCheckBox> <QHeaderView> <QLabel> <QLineEdit> <QMenu>
  <QPainter> <QPushButton> <QTabBar> <QTableWidget> <QVBoxLayout> <QWidget>)

function(quelmar_precompile_libraries)
  if(NOT QUELMAR_PCH)
    return()
  endif()
  # The libraries with a few files or more.
  foreach(lib quelmar_base quelmar_hid quelmar_link quelmar_settings quelmar_scope quelmar_check quelmar_monitor
          quelmar_history quelmar_cli_core quelmar_sim)
    if(TARGET ${lib})
      target_precompile_headers(${lib} PRIVATE ${QUELMAR_PCH_CORE})
    endif()
  endforeach()
  foreach(lib quelmar_gui quelmar_scopepage quelmar_historypage quelmar_app)
    if(TARGET ${lib})
      target_precompile_headers(${lib} PRIVATE ${QUELMAR_PCH_WIDGETS})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quelmar_precompile_libraries)

# Called at the end of tests/, where every test program exists.
#
# In a RelWithDebInfo build the test programs' own code is compiled at -O1
# with line tables (-g1) instead of -O2 -g: their large test bodies then
# compile in less than half the time. The libraries and programs under test
# keep the build's flags; a failing test still shows its file and line.
function(quelmar_test_build_options)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(tests)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(links ${t} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND "GTest::gtest" IN_LIST links)
      list(APPEND tests ${t})
      target_compile_options(${t} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
    endif()
  endforeach()

  if(NOT QUELMAR_PCH)
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/quelmar_pch_host.cpp)
  file(WRITE ${source} "// The test programs' precompiled headers are built with this file.\n")
  add_library(quelmar_pch_test OBJECT ${source})
  target_compile_options(quelmar_pch_test PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
  target_link_libraries(quelmar_pch_test PRIVATE quelmar_core quelmar_sim GTest::gtest GTest::gmock)
  target_precompile_headers(quelmar_pch_test PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${QUELMAR_PCH_CORE}
                            <QTemporaryDir>)
  add_library(quelmar_pch_guitest OBJECT ${source})
  target_compile_options(quelmar_pch_guitest PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
  target_link_libraries(quelmar_pch_guitest PRIVATE quelmar_gui quelmar_sim Qt6::Test GTest::gtest GTest::gmock)
  target_precompile_headers(quelmar_pch_guitest PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${QUELMAR_PCH_WIDGETS}
                            <QTemporaryDir> <QTest>)

  foreach(t IN LISTS tests)
    get_target_property(links ${t} LINK_LIBRARIES)
    if("Qt6::Test" IN_LIST links)
      target_precompile_headers(${t} REUSE_FROM quelmar_pch_guitest)
    else()
      target_precompile_headers(${t} REUSE_FROM quelmar_pch_test)
    endif()
  endforeach()
endfunction()
