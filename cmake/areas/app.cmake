# app: the service that composes everything, the command line and the program.
add_library(talvex_app STATIC
  src/app/CommandLine.cpp
  src/app/VantorService.cpp
  src/app/ServiceParts.cpp
  src/app/StartupProbe.cpp
  src/app/SignalBridge.cpp
  src/app/DictationController.cpp
  src/app/FileTranscriptionController.cpp
  src/app/UpdatesController.cpp
  src/app/VantorServiceMenu.cpp
  src/app/VantorServiceSettings.cpp
  src/app/WindowsController.cpp
  src/app/CommandsController.cpp
  src/app/MeetingsController.cpp
)
target_link_libraries(talvex_app PUBLIC talvex_ui talvex_updates talvex_commands talvex_meetings talvex_pipeline talvex_input talvex_backends
                                        talvex_hud talvex_text talvex_config talvex_platform talvex_core Qt6::Widgets)

add_executable(talvex src/app/main.cpp)
target_link_libraries(talvex PRIVATE talvex_app)

talvex_add_test(NAME app_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/app/command_line_test.cpp
          tests/unit/app/service_test.cpp
  LIBS talvex_app)

talvex_add_test(NAME whisper_cli_tests LABEL integration
  SOURCES tests/integration/app/whisper_cli_test.cpp
  LIBS talvex_config talvex_loopback_server Qt6::Core talvex_platform)
if(TARGET whisper_cli_tests)
  add_dependencies(whisper_cli_tests talvex)
  target_compile_definitions(whisper_cli_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>")
endif()

# The local recognisers on six real recordings through `talvex --transcribe`:
# PocketSphinx's word error rate against the value recorded beside the test,
# and the speed of both engines.
talvex_add_test(NAME recogniser_accuracy LABEL integration
  SOURCES tests/integration/accuracy/recogniser_accuracy_test.cpp
  LIBS talvex_platform Qt6::Core nlohmann_json::nlohmann_json)
if(TARGET recogniser_accuracy)
  add_dependencies(recogniser_accuracy talvex)
  target_compile_definitions(recogniser_accuracy PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                 TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                 TALVEX_WHISPER_SAMPLES="${TALVEX_WHISPER_CPP_DIR}/samples")
endif()

talvex_add_test(NAME cli_integration_tests LABEL integration
  SOURCES tests/integration/app/cli_test.cpp
  LIBS talvex_config talvex_gemini_mock)
if(TARGET cli_integration_tests)
  add_dependencies(cli_integration_tests talvex)
  target_compile_definitions(cli_integration_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>")
  # A keyring that never answers, for the key commands' deadline.
  pkg_check_modules(TALVEX_DBUS1 REQUIRED IMPORTED_TARGET dbus-1)
  add_executable(talvex_secret_standin tests/support/secret_service_standin.cpp)
  target_link_libraries(talvex_secret_standin PRIVATE PkgConfig::TALVEX_DBUS1)
  add_dependencies(cli_integration_tests talvex_secret_standin)
  target_compile_definitions(cli_integration_tests PRIVATE
                             TALVEX_SECRET_STANDIN="$<TARGET_FILE:talvex_secret_standin>")
endif()

# `--transcribe` with the Parakeet backends: the real server script and a stand-in recogniser.
talvex_add_test(NAME parakeet_cli_tests LABEL integration
  SOURCES tests/integration/app/parakeet_cli_test.cpp
  LIBS talvex_platform talvex_gemini_mock nlohmann_json::nlohmann_json)
if(TARGET parakeet_cli_tests)
  add_dependencies(parakeet_cli_tests talvex)
  target_compile_definitions(parakeet_cli_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>")
endif()

talvex_add_test(NAME dictation_e2e_tests LABEL e2e QT_MAIN TIMEOUT 900
  SOURCES tests/e2e/dictation_e2e_test.cpp
          tests/e2e/insertion_classes_e2e_test.cpp
          tests/e2e/key_down_capture_e2e_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_config talvex_gemini_mock Qt6::Core)
if(TARGET dictation_e2e_tests)
  add_dependencies(dictation_e2e_tests talvex talvex_test_app)
  target_compile_definitions(dictation_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                 TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                 TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
endif()

# Dictation in a Wayland session against the stand-in desktop portal.
talvex_add_test(NAME wayland_dictation_e2e_tests LABEL e2e QT_MAIN TIMEOUT 600
  SOURCES tests/e2e/wayland_dictation_e2e_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_config Qt6::Core Qt6::DBus)
if(TARGET wayland_dictation_e2e_tests)
  add_dependencies(wayland_dictation_e2e_tests talvex talvex_test_app)
  target_compile_definitions(wayland_dictation_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                         TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                         TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
endif()

talvex_add_test(NAME parakeet_e2e_tests LABEL e2e QT_MAIN TIMEOUT 600
  SOURCES tests/e2e/parakeet_e2e_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_platform talvex_loopback_server Qt6::Core nlohmann_json::nlohmann_json)
if(TARGET parakeet_e2e_tests)
  add_dependencies(parakeet_e2e_tests talvex talvex_test_app)
  target_compile_definitions(parakeet_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                 TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                 TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
endif()

talvex_add_test(NAME whisper_dictation_e2e_tests LABEL e2e QT_MAIN TIMEOUT 900
  SOURCES tests/e2e/whisper_dictation_e2e_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_config talvex_loopback_server talvex_platform Qt6::Core)
if(TARGET whisper_dictation_e2e_tests)
  add_dependencies(whisper_dictation_e2e_tests talvex talvex_test_app)
  target_compile_definitions(whisper_dictation_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                 TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                 TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
endif()

talvex_add_test(NAME wakeword_e2e_tests LABEL e2e QT_MAIN TIMEOUT 600
  SOURCES tests/e2e/wakeword_e2e_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_config Qt6::Core nlohmann_json::nlohmann_json)
if(TARGET wakeword_e2e_tests)
  add_dependencies(wakeword_e2e_tests talvex talvex_test_app)
  target_compile_definitions(wakeword_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
endif()

talvex_add_test(NAME service_dictation_tests LABEL integration GUI_MAIN TIMEOUT 300
  SOURCES tests/integration/app/service_dictation_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_app)
if(TARGET service_dictation_tests)
  add_dependencies(service_dictation_tests talvex_test_app)
  target_compile_definitions(service_dictation_tests PRIVATE TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>"
                                                     TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
endif()

talvex_add_test(NAME service_menu_tests LABEL integration GUI_MAIN TIMEOUT 300
  SOURCES tests/integration/app/service_menu_test.cpp
          tests/integration/app/service_commands_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_app talvex_loopback_server talvex_gemini_mock)
if(TARGET service_menu_tests)
  add_dependencies(service_menu_tests talvex_test_app)
  target_compile_definitions(service_menu_tests PRIVATE TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>"
                                                  TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
endif()

talvex_add_test(NAME service_parakeet_settings_tests LABEL integration GUI_MAIN TIMEOUT 300
  SOURCES tests/integration/app/service_parakeet_settings_test.cpp
  LIBS talvex_app talvex_loopback_server nlohmann_json::nlohmann_json)

talvex_add_test(NAME service_meeting_notes_tests LABEL integration GUI_MAIN TIMEOUT 300
  SOURCES tests/integration/app/service_meeting_notes_test.cpp
  LIBS talvex_app talvex_gemini_mock nlohmann_json::nlohmann_json)

talvex_add_test(NAME service_settings_tests LABEL integration GUI_MAIN TIMEOUT 300
  SOURCES tests/integration/app/service_settings_test.cpp
  LIBS talvex_app PkgConfig::TALVEX_X11 nlohmann_json::nlohmann_json)

if(TARGET talvex_tray_client)
  talvex_add_test(NAME tray_e2e_tests LABEL e2e QT_MAIN TIMEOUT 600
    SOURCES tests/e2e/tray_e2e_test.cpp
            tests/integration/insertion/TestAppDriver.cpp
            tests/integration/audio/MicFeeder.cpp
    LIBS talvex_tray_client nlohmann_json::nlohmann_json Qt6::Core)
  if(TARGET tray_e2e_tests)
    add_dependencies(tray_e2e_tests talvex talvex_test_app)
    target_compile_definitions(tray_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
  endif()
endif()

if(TARGET talvex_tray_client)
  talvex_add_test(NAME command_e2e_tests LABEL e2e QT_MAIN TIMEOUT 900
    SOURCES tests/e2e/command_mode_e2e_test.cpp
            tests/integration/insertion/TestAppDriver.cpp
            tests/integration/audio/MicFeeder.cpp
    LIBS talvex_tray_client talvex_gemini_mock nlohmann_json::nlohmann_json Qt6::Core)
  if(TARGET command_e2e_tests)
    add_dependencies(command_e2e_tests talvex talvex_test_app)
    target_compile_definitions(command_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                   TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                   TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
  endif()
endif()

# Figures of the running program in the tray (run by hand; see the file).
if(TALVEX_BENCH AND NOT TALVEX_FUZZ AND TARGET talvex_tray_client)
  add_executable(tray_figure tests/bench/tray_figure.cpp)
  target_include_directories(tray_figure PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(tray_figure PRIVATE talvex_tray_client nlohmann_json::nlohmann_json Qt6::Core)
  add_dependencies(tray_figure talvex)
endif()

talvex_add_test(NAME service_onboarding_tests LABEL integration GUI_MAIN TIMEOUT 300
  SOURCES tests/integration/app/service_onboarding_test.cpp
  LIBS talvex_app talvex_loopback_server)

# Meetings from the tray: chunks, summary, failed chunks kept, quit, system sound.
if(TARGET talvex_tray_client)
  talvex_add_test(NAME meeting_e2e_tests LABEL e2e QT_MAIN TIMEOUT 600
    SOURCES tests/e2e/meeting_e2e_test.cpp
            tests/integration/audio/MicFeeder.cpp
    LIBS talvex_tray_client talvex_gemini_mock nlohmann_json::nlohmann_json Qt6::Core)
  if(TARGET meeting_e2e_tests)
    add_dependencies(meeting_e2e_tests talvex)
    target_compile_definitions(meeting_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                   TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
  endif()
endif()

talvex_add_test(NAME service_meeting_tests LABEL integration GUI_MAIN TIMEOUT 300
  SOURCES tests/integration/app/service_meeting_test.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_app)
if(TARGET service_meeting_tests)
  target_compile_definitions(service_meeting_tests PRIVATE TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
endif()

# The first-start wizard through the accessibility tree, clicked with the pointer.
talvex_add_test(NAME onboarding_e2e_tests LABEL e2e QT_MAIN TIMEOUT 900
  SOURCES tests/e2e/onboarding_e2e_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
          tests/integration/audio/MicFeeder.cpp
  LIBS talvex_config talvex_loopback_server talvex_platform PkgConfig::TALVEX_ATSPI Qt6::Core Qt6::DBus)
if(TARGET onboarding_e2e_tests)
  add_dependencies(onboarding_e2e_tests talvex talvex_test_app)
  target_compile_definitions(onboarding_e2e_tests PRIVATE TALVEX_BINARY="$<TARGET_FILE:talvex>"
                                                 TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}"
                                                 TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
endif()
