# Insertion and accessibility: putting text into other applications, reading
# their selection, sensitive-field detection, desktop checks, dictation context.
pkg_check_modules(TALVEX_INSERTION_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(TALVEX_INSERTION_X11 REQUIRED IMPORTED_TARGET x11 xtst xfixes xi)
pkg_check_modules(TALVEX_INSERTION_PULSE REQUIRED IMPORTED_TARGET libpulse)

add_library(talvex_insertion STATIC
  src/input/PasteInjector.cpp
  src/input/AccessibilityInspector.cpp
  src/input/PermissionGate.cpp
  src/pipeline/DictationContextCapture.cpp
  src/platform/linux/workspace/X11Connection.cpp
  src/platform/linux/workspace/DesktopEntries.cpp
  src/platform/linux/workspace/Workspace.cpp
  src/platform/linux/workspace/SystemChecks.cpp
  src/platform/linux/xtest/KeyCodeTable.cpp
  src/platform/linux/xtest/KeyPoster.cpp
  src/platform/linux/clipboard/Clipboard.cpp
  src/platform/linux/atspi/Accessibility.cpp
  src/platform/linux/atspi/AccessibilityBus.cpp
)
target_link_libraries(talvex_insertion
  PUBLIC talvex_foundation Qt6::Gui Qt6::DBus ICU::uc ICU::i18n
  PRIVATE PkgConfig::TALVEX_INSERTION_ATSPI PkgConfig::TALVEX_INSERTION_X11 PkgConfig::TALVEX_INSERTION_PULSE)

# A small Qt application that tests type into, select in and read back.
add_executable(talvex_test_app tests/support/test_app/TestApp.cpp)
target_link_libraries(talvex_test_app PRIVATE Qt6::Widgets)

talvex_add_test(NAME insertion_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/insertion/DesktopEntriesTest.cpp
          tests/unit/insertion/InsertionRulesTest.cpp
          tests/unit/insertion/DictationContextTest.cpp
  LIBS talvex_insertion)

talvex_add_test(NAME insertion_integration_tests LABEL integration GUI_MAIN
  SOURCES tests/integration/insertion/InsertionDesktopTest.cpp
          tests/integration/insertion/PermissionGateTest.cpp
          tests/integration/insertion/TestAppDriver.cpp
  LIBS talvex_insertion)
if(TARGET insertion_integration_tests)
  target_compile_definitions(insertion_integration_tests PRIVATE
    TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
  add_dependencies(insertion_integration_tests talvex_test_app)
endif()

if(TALVEX_BENCH AND NOT TALVEX_FUZZ)
  find_package(benchmark REQUIRED)
  add_executable(bench_insertion tests/bench/bench_insertion.cpp tests/integration/insertion/TestAppDriver.cpp)
  target_include_directories(bench_insertion PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/integration/insertion)
  target_link_libraries(bench_insertion PRIVATE talvex_insertion Qt6::Widgets benchmark::benchmark)
  target_compile_definitions(bench_insertion PRIVATE TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
  add_dependencies(bench_insertion talvex_test_app)
endif()
