# meetings: meeting notes and their store.
add_library(talvex_meetings STATIC
  src/meetings/MeetingNote.cpp
  src/meetings/MeetingNoteStore.cpp
)
target_link_libraries(talvex_meetings PUBLIC talvex_config talvex_platform talvex_core ICU::uc ICU::i18n)

# The stores' tests: history, statistics, vocabulary profile, meeting notes and
# the diagnostics export that bundles them.
talvex_add_test(NAME test_stores LABEL unit
  SOURCES
    tests/unit/stores/test_store_files.cpp
    tests/unit/stores/test_history_store.cpp
    tests/unit/stores/test_stats_store.cpp
    tests/unit/stores/test_profile_store.cpp
    tests/unit/stores/test_meeting_notes.cpp
    tests/unit/stores/test_diagnostics.cpp
    tests/unit/stores/test_hostile_files.cpp
    tests/unit/stores/test_history_processes.cpp
  LIBS talvex_meetings)
if(TARGET test_stores)
  add_dependencies(test_stores history_append_helper)
  target_compile_definitions(test_stores PRIVATE HISTORY_APPEND_HELPER="$<TARGET_FILE:history_append_helper>")
endif()

# The first byte of an input picks the format: history, statistics, profile, meeting notes.
talvex_add_fuzz_target(NAME store_decoders_fuzz SOURCE tests/fuzz/store_decoders_fuzz.cpp
  CORPUS tests/fuzz/corpus/store_decoders LIBS talvex_meetings)

talvex_add_benchmark(NAME bench_stores SOURCES tests/bench/bench_stores.cpp LIBS talvex_meetings)

# Another process writing the history, for the test of two writers at once.
if(NOT TALVEX_FUZZ)
  add_executable(history_append_helper tests/support/history_append_helper.cpp)
  target_link_libraries(history_append_helper PRIVATE talvex_config)
endif()

# Meeting recording: the chunked recorder with its system-sound mix, the
# running meeting's note, meeting-app detection.
target_sources(talvex_meetings PRIVATE
  src/meetings/MeetingAudioMixer.cpp
  src/meetings/MeetingAppDetection.cpp
  src/meetings/MeetingRecorder.cpp
  src/meetings/MeetingRecovery.cpp
  src/meetings/MeetingSession.cpp
)

talvex_add_test(NAME meeting_unit_tests LABEL unit
  SOURCES
    tests/unit/meetings/test_meeting_recorder.cpp
    tests/unit/meetings/test_meeting_session.cpp
    tests/unit/meetings/test_meeting_recovery.cpp
  LIBS talvex_meetings)

talvex_add_benchmark(NAME bench_meetings SOURCES tests/bench/bench_meetings.cpp
  LIBS talvex_meetings talvex_backends
  DEFINES TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
