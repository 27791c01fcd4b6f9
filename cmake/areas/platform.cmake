# platform: interfaces to the operating system's services (src/platform/*.h) and
# their implementations: POSIX files and processes, and on Linux X11 (keys,
# synthetic keys, windows, clipboard), AT-SPI, PulseAudio, FFmpeg and the
# Secret Service. The only library that sees these system headers.
pkg_check_modules(TALVEX_X11 REQUIRED IMPORTED_TARGET x11 xi xtst xfixes xcb)
pkg_check_modules(TALVEX_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(TALVEX_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(TALVEX_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(TALVEX_EVDEV REQUIRED IMPORTED_TARGET libevdev)

add_library(talvex_platform STATIC
  src/platform/CaptureSession.cpp
  src/platform/posix/AtomicFile.cpp
  src/platform/posix/ChildProcess.cpp
  src/platform/posix/PipedProcess.cpp
  src/platform/posix/FileLock.cpp
  src/platform/posix/TempDirectory.cpp
  src/platform/posix/Privacy.cpp
  src/platform/posix/ProcessMemory.cpp
  src/platform/linux/x11/X11Connection.cpp
  src/platform/linux/x11/X11KeyTable.cpp
  src/platform/linux/x11/X11KeySource.cpp
  src/platform/linux/x11/KeyPoster.cpp
  src/platform/linux/x11/Workspace.cpp
  src/platform/linux/x11/Clipboard.cpp
  src/platform/linux/x11/SystemChecks.cpp
  src/platform/linux/wayland/PortalKeySourceChoice.cpp
  src/platform/linux/evdev/EvdevKeyTable.cpp
  src/platform/linux/evdev/EvdevReader.cpp
  src/platform/linux/evdev/EvdevDiscovery.cpp
  src/platform/linux/evdev/LogindSession.cpp
  src/platform/linux/evdev/EvdevKeySource.cpp
  src/platform/linux/wayland/PortalRequest.cpp
  src/platform/linux/wayland/PortalKeySource.cpp
  src/platform/linux/wayland/RemoteKeyboard.cpp
  src/platform/linux/wayland/WaylandClipboard.cpp
  src/platform/linux/desktop/DesktopEntries.cpp
  src/platform/linux/desktop/FileManager.cpp
  src/platform/linux/atspi/Accessibility.cpp
  src/platform/linux/atspi/AccessibilityBus.cpp
  src/platform/linux/pulse/PulseConnection.cpp
  src/platform/linux/pulse/PulseCapture.cpp
  src/platform/linux/pulse/PulseSources.cpp
  src/platform/linux/pulse/PulsePlayback.cpp
  src/platform/linux/pulse/MicrophoneProbe.cpp
  src/platform/linux/ffmpeg/FfmpegAudio.cpp
  src/platform/linux/secret/SecretStore.cpp
)
target_link_libraries(talvex_platform
  PUBLIC talvex_core Qt6::Core Qt6::Gui Qt6::DBus
  PRIVATE PkgConfig::TALVEX_X11 PkgConfig::TALVEX_ATSPI PkgConfig::TALVEX_PULSE PkgConfig::TALVEX_FFMPEG
          PkgConfig::LIBSECRET PkgConfig::TALVEX_EVDEV ICU::uc ICU::i18n)

talvex_add_test(NAME platform_unit_tests LABEL unit
  SOURCES tests/unit/platform/file_lock_test.cpp
          tests/unit/platform/temp_purge_test.cpp
          tests/unit/platform/privacy_test.cpp
          tests/unit/platform/session_type_test.cpp
          tests/unit/platform/CaptureSessionTest.cpp
  LIBS talvex_platform)

# Text to key symbols for the Wayland remote keyboard.
talvex_add_test(NAME wayland_unit_tests LABEL unit
  SOURCES tests/unit/platform/wayland_keysyms_test.cpp
  LIBS talvex_platform)

# The clipboard handed to the desktop's clipboard manager at quit: a stand-in
# manager and a program that owns the clipboard and quits as Talvex does.
if(NOT TALVEX_FUZZ AND NOT TALVEX_UNIT_TESTS_ONLY)
  add_executable(clipboard_manager_standin tests/integration/clipboard/clipboard_manager_standin.cpp)
  target_link_libraries(clipboard_manager_standin PRIVATE PkgConfig::TALVEX_X11)
  add_executable(clipboard_quitting_owner tests/integration/clipboard/quitting_owner.cpp)
  target_include_directories(clipboard_quitting_owner PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(clipboard_quitting_owner PRIVATE talvex_platform Qt6::Widgets)
endif()

talvex_add_test(NAME clipboard_handover_tests LABEL integration GUI_MAIN
  SOURCES tests/integration/clipboard/clipboard_handover_test.cpp
  LIBS talvex_platform)
if(TARGET clipboard_handover_tests)
  add_dependencies(clipboard_handover_tests clipboard_manager_standin clipboard_quitting_owner)
  target_compile_definitions(clipboard_handover_tests PRIVATE
    CLIPBOARD_MANAGER_STANDIN="$<TARGET_FILE:clipboard_manager_standin>"
    QUITTING_OWNER="$<TARGET_FILE:clipboard_quitting_owner>")
endif()
