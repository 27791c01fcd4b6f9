# input: the hotkey and command-key listeners and their timers, text insertion,
# the accessibility inspector and the desktop permission checks.
add_library(talvex_input STATIC
  src/input/ListenerScheduler.cpp
  src/input/HotkeyFormat.cpp
  src/input/HotkeyListener.cpp
  src/input/CommandModeListener.cpp
  src/input/HotkeyListenerSupervisor.cpp
  src/input/KeySourceChooser.cpp
  src/input/PasteInjector.cpp
  src/input/AccessibilityInspector.cpp
  src/input/PermissionGate.cpp
  src/input/WakeWordListener.cpp
  src/input/WakeWordController.cpp
)
target_link_libraries(talvex_input PUBLIC talvex_backends talvex_hud talvex_config talvex_platform talvex_core Qt6::Core Qt6::Gui ICU::uc ICU::i18n)

talvex_add_test(NAME keys_unit_tests LABEL unit
  SOURCES tests/unit/keys/HotkeyListenerTest.cpp
          tests/unit/keys/CommandModeListenerTest.cpp
          tests/unit/keys/HotkeyFormatTest.cpp
          tests/unit/keys/HotkeyListenerSupervisorTest.cpp
          tests/unit/keys/X11KeyTableTest.cpp
          tests/unit/keys/KeySourceChooserTest.cpp
  LIBS talvex_input)

# The event-device keyboard on pipes and FIFOs standing in for /dev/input.
talvex_add_test(NAME evdev_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/keys/EvdevTest.cpp
  LIBS talvex_input)

# The wake-word listener, with a scripted recogniser and with the real spotter
# on the test recordings.
talvex_add_test(NAME wakeword_unit_tests LABEL unit
  SOURCES tests/unit/keys/WakeWordListenerTest.cpp
  LIBS talvex_input)
if(TARGET wakeword_unit_tests)
  target_compile_definitions(wakeword_unit_tests PRIVATE TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
endif()

# Following the login session through a stand-in logind on the test session bus.
talvex_add_test(NAME keys_logind_integration_tests LABEL integration QT_MAIN
  SOURCES tests/integration/keys/LogindSessionTest.cpp
  LIBS talvex_input Qt6::DBus)

talvex_add_test(NAME keys_x11_integration_tests LABEL integration GUI_MAIN
  SOURCES tests/integration/keys/X11KeySourceTest.cpp
  LIBS talvex_input PkgConfig::TALVEX_X11)

# A small Qt application that tests type into, select in and read back.
if(NOT TALVEX_FUZZ)
  add_executable(talvex_test_app tests/support/test_app/TestApp.cpp)
  target_link_libraries(talvex_test_app PRIVATE Qt6::Widgets)
endif()

talvex_add_test(NAME insertion_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/insertion/DesktopEntriesTest.cpp
          tests/unit/insertion/InsertionRulesTest.cpp
  LIBS talvex_input)

talvex_add_benchmark(NAME bench_keys SOURCES tests/bench/bench_keys.cpp LIBS talvex_input PkgConfig::TALVEX_X11)
talvex_add_benchmark(NAME bench_evdev SOURCES tests/bench/bench_evdev.cpp LIBS talvex_input)

# The Wayland paths against the stand-in portal on the test session bus.
talvex_add_test(NAME wayland_portal_integration_tests LABEL integration QT_MAIN
  SOURCES tests/integration/wayland/portal_key_source_test.cpp
          tests/integration/wayland/wayland_remote_keyboard_test.cpp
  LIBS talvex_input Qt6::DBus)
talvex_add_benchmark(NAME bench_portal SOURCES tests/bench/bench_portal.cpp LIBS talvex_input Qt6::DBus
  DEFINES TALVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
