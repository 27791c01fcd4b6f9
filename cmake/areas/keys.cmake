# Keys: hotkey and command-key listeners, their timers, and the X11 key source.
pkg_check_modules(TALVEX_KEYS_X11 REQUIRED IMPORTED_TARGET x11 xi xcb)

add_library(talvex_keys STATIC
  src/input/ListenerScheduler.cpp
  src/input/HotkeyFormat.cpp
  src/input/HotkeyListener.cpp
  src/input/CommandModeListener.cpp
  src/input/HotkeyListenerSupervisor.cpp
  src/platform/linux/X11KeyTable.cpp
  src/platform/linux/X11KeySource.cpp
)
target_link_libraries(talvex_keys PUBLIC talvex_foundation PRIVATE PkgConfig::TALVEX_KEYS_X11)

talvex_add_test(NAME keys_unit_tests LABEL unit
  SOURCES tests/unit/keys/HotkeyListenerTest.cpp
          tests/unit/keys/CommandModeListenerTest.cpp
          tests/unit/keys/HotkeyFormatTest.cpp
          tests/unit/keys/HotkeyListenerSupervisorTest.cpp
          tests/unit/keys/X11KeyTableTest.cpp
  LIBS talvex_keys)

pkg_check_modules(TALVEX_KEYS_XTEST IMPORTED_TARGET x11 xtst)
if(TALVEX_KEYS_XTEST_FOUND)
  talvex_add_test(NAME keys_x11_integration_tests LABEL integration GUI_MAIN
    SOURCES tests/integration/keys/X11KeySourceTest.cpp
    LIBS talvex_keys PkgConfig::TALVEX_KEYS_XTEST)
endif()

if(TALVEX_BENCH AND TALVEX_KEYS_XTEST_FOUND)
  find_package(benchmark REQUIRED)
  add_executable(bench_keys tests/bench/bench_keys.cpp)
  target_include_directories(bench_keys PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(bench_keys PRIVATE talvex_keys PkgConfig::TALVEX_KEYS_XTEST benchmark::benchmark)
endif()
