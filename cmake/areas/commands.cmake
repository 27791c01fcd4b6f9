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

# The dictation pipeline job.
add_library(talvex_pipeline STATIC
  src/pipeline/DictationPipeline.cpp
  src/pipeline/Endpointing.cpp
)
target_link_libraries(talvex_pipeline PUBLIC talvex_foundation talvex_commands talvex_text talvex_gemini talvex_stores talvex_hud)

talvex_add_test(NAME pipeline_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/pipeline/dictation_pipeline_test.cpp
          tests/unit/pipeline/endpointing_test.cpp
  LIBS talvex_pipeline)

if(TALVEX_BENCH AND NOT TALVEX_FUZZ)
  find_package(benchmark REQUIRED)
  add_executable(bench_pipeline tests/bench/bench_pipeline.cpp)
  target_link_libraries(bench_pipeline PRIVATE talvex_pipeline benchmark::benchmark)
endif()
