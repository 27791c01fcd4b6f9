# text: transcript post-processing — the deterministic text pipeline, spoken
# lists, entity normalisers, language-mode enforcement, `talvex --post-process`.
add_library(talvex_text STATIC
  src/text/TextRegex.cpp
  src/text/TranscriptPostProcessor.cpp
  src/text/SpokenLists.cpp
  src/text/EntityNormalizers.cpp
  src/text/LanguageMode.cpp
  src/text/PostProcessCommand.cpp
)
target_link_libraries(talvex_text PUBLIC talvex_config ICU::uc ICU::i18n)

talvex_add_test(NAME text_tests LABEL unit
  SOURCES
    tests/unit/text/TranscriptPostProcessorTest.cpp
    tests/unit/text/SpokenListsTest.cpp
    tests/unit/text/EntityNormalizersTest.cpp
    tests/unit/text/LanguageModeTest.cpp
    tests/unit/text/PostProcessCommandTest.cpp
    tests/unit/text/RobustnessTest.cpp
  LIBS talvex_text)

talvex_add_fuzz_target(NAME text_fuzz SOURCE tests/fuzz/text_fuzz.cpp CORPUS tests/fuzz/corpus/text
  LIBS talvex_text)

talvex_add_benchmark(NAME bench_text SOURCES tests/bench/bench_text.cpp LIBS talvex_text)
