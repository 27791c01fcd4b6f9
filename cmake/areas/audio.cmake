# Audio and speech: capture, recording, input devices, sound cues, file
# decoding and extraction, the local speech recogniser and live recognition.
pkg_check_modules(TALVEX_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(TALVEX_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
# pocketsphinx.pc names an include directory that Debian does not ship; an
# imported target would refuse it, so keep only the directories that exist.
pkg_check_modules(TALVEX_SPHINX REQUIRED pocketsphinx sphinxbase)
set(talvex_sphinx_includes "")
foreach(dir ${TALVEX_SPHINX_INCLUDE_DIRS})
  if(EXISTS "${dir}")
    list(APPEND talvex_sphinx_includes "${dir}")
  endif()
endforeach()
add_library(talvex_sphinx INTERFACE)
target_include_directories(talvex_sphinx SYSTEM INTERFACE ${talvex_sphinx_includes})
target_link_directories(talvex_sphinx INTERFACE ${TALVEX_SPHINX_LIBRARY_DIRS})
target_link_libraries(talvex_sphinx INTERFACE ${TALVEX_SPHINX_LIBRARIES})

set(TALVEX_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model/en-us" CACHE PATH
    "Folder of the US-English PocketSphinx model (acoustic model, language model, dictionary)")

add_library(talvex_audio STATIC
  src/platform/linux/pulse/PulseConnection.cpp
  src/platform/linux/pulse/PulseCapture.cpp
  src/platform/linux/pulse/PulseSources.cpp
  src/platform/linux/pulse/PulsePlayback.cpp
  src/platform/linux/ffmpeg/FfmpegAudio.cpp
  src/pipeline/DictationRecorder.cpp
  src/pipeline/AudioInputDeviceManager.cpp
  src/pipeline/TalvexTone.cpp
  src/pipeline/FileAudioExtractor.cpp
  src/backends/speech/SpeechRecognizer.cpp
  src/backends/speech/PocketSphinxRecognizer.cpp
  src/backends/speech/LiveDictationStreamer.cpp
  src/backends/speech/AppleSpeechClient.cpp
)
target_compile_definitions(talvex_audio PRIVATE
  TALVEX_POCKETSPHINX_MODEL_DIR="${TALVEX_POCKETSPHINX_MODEL_DIR}")
target_link_libraries(talvex_audio PUBLIC talvex_foundation
                                   PRIVATE PkgConfig::TALVEX_PULSE PkgConfig::TALVEX_FFMPEG talvex_sphinx)

set(TALVEX_SPHINX_TESTDATA "/usr/share/pocketsphinx/test/data")

talvex_add_test(NAME audio_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/audio/TalvexToneTest.cpp
          tests/unit/audio/AudioFilesTest.cpp
          tests/unit/audio/SpeechRecognizerTest.cpp
          tests/unit/audio/LiveDictationStreamerTest.cpp
          tests/unit/audio/FileRecognitionTest.cpp
          tests/unit/audio/NoSoundServerTest.cpp
  LIBS talvex_audio)
target_compile_definitions(audio_unit_tests PRIVATE TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")

talvex_add_test(NAME audio_integration_tests LABEL integration QT_MAIN
  SOURCES tests/integration/audio/MicFeeder.cpp
          tests/integration/audio/RecorderIntegrationTest.cpp
          tests/integration/audio/InputDeviceIntegrationTest.cpp
          tests/integration/audio/LiveStreamerIntegrationTest.cpp
          tests/integration/audio/ToneIntegrationTest.cpp
  LIBS talvex_audio)
if(TARGET audio_integration_tests)
  target_compile_definitions(audio_integration_tests PRIVATE TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
endif()

if(TALVEX_BENCH AND NOT TALVEX_FUZZ)
  find_package(benchmark REQUIRED)
  add_executable(bench_audio tests/bench/bench_audio.cpp tests/integration/audio/MicFeeder.cpp)
  target_include_directories(bench_audio PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/integration/audio)
  target_compile_definitions(bench_audio PRIVATE TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")
  target_link_libraries(bench_audio PRIVATE talvex_audio benchmark::benchmark Qt6::Core)
endif()
