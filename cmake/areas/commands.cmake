# commands: what voice workflows do on the desktop, and the selection reading
# and rules of command mode and the AI utilities.
add_library(talvex_commands STATIC
  src/commands/VoiceWorkflowActions.cpp
  src/commands/SelectionCopy.cpp
)
target_link_libraries(talvex_commands PUBLIC talvex_input talvex_backends talvex_text talvex_config talvex_platform
                                             talvex_core Qt6::Core)

talvex_add_test(NAME commands_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/commands/workflow_test.cpp
          tests/unit/commands/child_process_test.cpp
          tests/unit/commands/command_rules_test.cpp
  LIBS talvex_commands)
