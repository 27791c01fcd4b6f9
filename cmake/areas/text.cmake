# Transcript post-processing: the deterministic text pipeline, spoken lists,
# entity normalisers, language-mode enforcement, and `talvex --post-process`.
add_library(talvex_text STATIC
  src/text/TextRegex.cpp
  src/text/TranscriptPostProcessor.cpp
  src/text/SpokenLists.cpp
  src/text/EntityNormalizers.cpp
  src/text/LanguageMode.cpp
  src/app/PostProcessCommand.cpp
)
target_include_directories(talvex_text PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(talvex_text PUBLIC talvex_foundation ICU::uc ICU::i18n)

talvex_add_test(NAME text_tests LABEL unit
  SOURCES
    tests/unit/text/TranscriptPostProcessorTest.cpp
    tests/unit/text/SpokenListsTest.cpp
    tests/unit/text/EntityNormalizersTest.cpp
    tests/unit/text/LanguageModeTest.cpp
    tests/unit/text/PostProcessCommandTest.cpp
    tests/unit/text/RobustnessTest.cpp
  LIBS talvex_text)

if(TALVEX_FUZZ)
  # libFuzzer target: CC=clang CXX=clang++ cmake -DTALVEX_FUZZ=ON ...
  add_executable(text_fuzz tests/fuzz/text_fuzz.cpp)
  target_link_libraries(text_fuzz PRIVATE talvex_text)
  target_include_directories(text_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_options(text_fuzz PRIVATE -fsanitize=fuzzer)
else()
  # The same entry point fed every corpus file, so CI replays the corpus
  # (under the sanitizers when TALVEX_SANITIZE is on) without libFuzzer.
  add_executable(text_fuzz_replay tests/fuzz/text_fuzz.cpp tests/fuzz/text_fuzz_replay_main.cpp)
  target_link_libraries(text_fuzz_replay PRIVATE talvex_text)
  target_include_directories(text_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  add_test(NAME text_fuzz_replay COMMAND text_fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/text)
  set_tests_properties(text_fuzz_replay PROPERTIES LABELS unit TIMEOUT 300)
endif()

if(TALVEX_BENCH AND NOT TALVEX_FUZZ)
  find_package(benchmark REQUIRED)
  add_executable(bench_text tests/bench/bench_text.cpp)
  target_link_libraries(bench_text PRIVATE talvex_text benchmark::benchmark)
endif()
