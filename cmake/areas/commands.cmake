# Voice workflows: matching, query extraction and the Linux actions.
add_library(talvex_commands STATIC
  src/commands/VoiceWorkflow.cpp
  src/commands/VoiceWorkflowActions.cpp
)
target_link_libraries(talvex_commands PUBLIC talvex_foundation Qt6::Core)

talvex_add_test(NAME commands_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/commands/workflow_test.cpp
          tests/unit/commands/child_process_test.cpp
  LIBS talvex_commands)
