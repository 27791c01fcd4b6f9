# commands: what voice workflows do on the desktop, and the selection reading
# and rules of command mode and the AI utilities.
add_library(talvex_commands STATIC
  src/commands/VoiceWorkflowActions.cpp
  src/commands/SelectionCopy.cpp
  src/commands/DesktopActions.cpp
)
target_link_libraries(talvex_commands PUBLIC talvex_input talvex_backends talvex_text talvex_config talvex_platform
                                             talvex_core Qt6::Core)

talvex_add_test(NAME commands_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/commands/workflow_test.cpp
          tests/unit/commands/child_process_test.cpp
          tests/unit/commands/command_rules_test.cpp
          tests/unit/commands/desktop_actions_test.cpp
  LIBS talvex_commands)

# A stand-in application window for the closing workflows.
if(NOT TALVEX_FUZZ AND NOT TALVEX_UNIT_TESTS_ONLY)
  add_executable(x_app_window tests/integration/commands/x_app_window.cpp)
  target_link_libraries(x_app_window PRIVATE PkgConfig::TALVEX_X11)
endif()

talvex_add_test(NAME commands_integration_tests LABEL integration QT_MAIN
  SOURCES tests/integration/commands/desktop_actions_desktop_test.cpp
  LIBS talvex_commands)
if(TARGET commands_integration_tests)
  add_dependencies(commands_integration_tests x_app_window)
  target_compile_definitions(commands_integration_tests PRIVATE X_APP_WINDOW="$<TARGET_FILE:x_app_window>")
endif()
