# commands: what voice workflows do on the desktop (and, next, command mode).
add_library(talvex_commands STATIC
  src/commands/VoiceWorkflowActions.cpp
)
target_link_libraries(talvex_commands PUBLIC talvex_config talvex_platform talvex_core Qt6::Core)

talvex_add_test(NAME commands_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/commands/workflow_test.cpp
          tests/unit/commands/child_process_test.cpp
  LIBS talvex_commands)
