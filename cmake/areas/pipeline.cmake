# pipeline: recording (capture, endpointing, sound cues, input devices), the
# dictation job, context capture and file transcription's audio extraction.
add_library(talvex_pipeline STATIC
  src/pipeline/AudioInputDeviceManager.cpp
  src/pipeline/DictationCapture.cpp
  src/pipeline/DictationContextCapture.cpp
  src/pipeline/DictationPipeline.cpp
  src/pipeline/DictationRecorder.cpp
  src/pipeline/Endpointing.cpp
  src/pipeline/FileAudioExtractor.cpp
  src/pipeline/TalvexTone.cpp
)
target_link_libraries(talvex_pipeline PUBLIC talvex_input talvex_backends talvex_hud talvex_text talvex_config
                                             talvex_platform talvex_core ICU::uc ICU::i18n)

talvex_add_test(NAME pipeline_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/pipeline/dictation_pipeline_test.cpp
          tests/unit/pipeline/endpointing_test.cpp
          tests/unit/pipeline/parakeet_branch_test.cpp
          tests/unit/insertion/DictationContextTest.cpp
          tests/unit/pipeline/DictationCaptureTest.cpp
  LIBS talvex_pipeline)

talvex_add_test(NAME whisper_branch_test LABEL unit
  SOURCES tests/unit/pipeline/whisper_branch_test.cpp
  LIBS talvex_pipeline Qt6::Core)

talvex_add_test(NAME audio_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/audio/TalvexToneTest.cpp
          tests/unit/audio/AudioFilesTest.cpp
          tests/unit/audio/SpeechRecognizerTest.cpp
          tests/unit/audio/LiveDictationStreamerTest.cpp
          tests/unit/audio/FileRecognitionTest.cpp
          tests/unit/audio/NoSoundServerTest.cpp
  LIBS talvex_pipeline)
if(TARGET audio_unit_tests)
  target_compile_definitions(audio_unit_tests PRIVATE TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
endif()

talvex_add_test(NAME audio_integration_tests LABEL integration QT_MAIN
  SOURCES tests/integration/audio/MicFeeder.cpp
          tests/integration/audio/RecorderIntegrationTest.cpp
          tests/integration/audio/KeyDownCaptureIntegrationTest.cpp
          tests/integration/audio/InputDeviceIntegrationTest.cpp
          tests/integration/audio/LiveStreamerIntegrationTest.cpp
          tests/integration/audio/ToneIntegrationTest.cpp
  LIBS talvex_pipeline)
if(TARGET audio_integration_tests)
  target_compile_definitions(audio_integration_tests PRIVATE TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
endif()

talvex_add_benchmark(NAME bench_audio
  SOURCES tests/bench/bench_audio.cpp tests/integration/audio/MicFeeder.cpp
  INCLUDES tests/integration/audio
  LIBS talvex_pipeline Qt6::Core
  DEFINES TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
talvex_add_benchmark(NAME bench_pipeline SOURCES tests/bench/bench_pipeline.cpp LIBS talvex_pipeline)

# Insertion on the desktop, with the dictation context captured from the focused application.
talvex_add_test(NAME insertion_integration_tests LABEL integration GUI_MAIN
  SOURCES tests/integration/insertion/InsertionDesktopTest.cpp
          tests/integration/insertion/PermissionGateTest.cpp
          tests/integration/insertion/TestAppDriver.cpp
  LIBS talvex_pipeline)
if(TARGET insertion_integration_tests)
  target_compile_definitions(insertion_integration_tests PRIVATE
    TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
  add_dependencies(insertion_integration_tests talvex_test_app)
endif()

# Insertion in a Wayland session: focus through the accessibility tree, the
# stand-in portal's remote keyboard, and the clipboard when nothing can type.
talvex_add_test(NAME wayland_insertion_integration_tests LABEL integration GUI_MAIN
  SOURCES tests/integration/wayland/wayland_insertion_test.cpp
          tests/integration/wayland/wayland_weston_test.cpp
          tests/integration/insertion/TestAppDriver.cpp
  LIBS talvex_pipeline Qt6::DBus)
if(TARGET wayland_insertion_integration_tests)
  target_include_directories(wayland_insertion_integration_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration/insertion)
  target_compile_definitions(wayland_insertion_integration_tests PRIVATE
    TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>")
  add_dependencies(wayland_insertion_integration_tests talvex_test_app)
endif()

talvex_add_benchmark(NAME bench_insertion
  SOURCES tests/bench/bench_insertion.cpp tests/integration/insertion/TestAppDriver.cpp
  INCLUDES tests/integration/insertion
  LIBS talvex_pipeline Qt6::Widgets
  DEFINES TALVEX_TEST_APP="$<TARGET_FILE:talvex_test_app>"
  DEPENDS talvex_test_app)
