# Gemini client: transport, prompts, reply reading, the service's client cache.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
add_library(talvex_gemini STATIC
  src/backends/gemini/AudioProcessing.cpp
  src/backends/gemini/CommandResultCheck.cpp
  src/backends/gemini/GeminiClient.cpp
  src/backends/gemini/GeminiClientCache.cpp
  src/backends/gemini/GeminiEndpoint.cpp
  src/backends/gemini/GeminiPrompts.cpp
  src/backends/gemini/GeminiReply.cpp
  src/backends/gemini/GeminiRequests.cpp
  src/backends/gemini/GeminiText.cpp
  src/backends/gemini/GeminiTransport.cpp
  src/backends/gemini/SpeculativeGeminiBox.cpp
)
target_link_libraries(talvex_gemini PUBLIC talvex_foundation nlohmann_json::nlohmann_json Qt6::Core
                                    PRIVATE PkgConfig::LIBCURL ICU::uc ICU::i18n)

# A loopback stand-in for the generateContent API, shared by the Gemini tests.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(talvex_gemini_mock STATIC tests/support/gemini_mock/GeminiMock.cpp)
target_include_directories(talvex_gemini_mock PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(talvex_gemini_mock PUBLIC PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json Threads::Threads)

talvex_add_test(NAME gemini_reply_test LABEL unit
  SOURCES tests/unit/gemini/GeminiReplyTest.cpp tests/unit/gemini/CommandResultCheckTest.cpp
          tests/unit/gemini/GeminiTextTest.cpp
  LIBS talvex_gemini)
talvex_add_test(NAME gemini_prompts_test LABEL unit
  SOURCES tests/unit/gemini/GeminiPromptsTest.cpp tests/unit/gemini/GeminiRequestsTest.cpp
  LIBS talvex_gemini)
talvex_add_test(NAME gemini_client_test LABEL unit
  SOURCES tests/unit/gemini/GeminiClientTest.cpp tests/unit/gemini/GeminiOperationsTest.cpp
  LIBS talvex_gemini talvex_gemini_mock)
# The text pipeline's language enforcement with the real client (loopback only).
talvex_add_test(NAME gemini_language_enforcement_test LABEL unit
  SOURCES tests/unit/gemini/LanguageEnforcementTest.cpp
  LIBS talvex_gemini talvex_text talvex_gemini_mock)
talvex_add_test(NAME gemini_client_cache_test LABEL unit QT_MAIN
  SOURCES tests/unit/gemini/GeminiClientCacheTest.cpp
  LIBS talvex_gemini talvex_gemini_mock)
talvex_add_test(NAME gemini_keyring_test LABEL integration
  SOURCES tests/integration/gemini/GeminiKeyringTest.cpp
  LIBS talvex_gemini talvex_gemini_mock)

if(TALVEX_BENCH AND NOT TALVEX_FUZZ)
  find_package(benchmark REQUIRED)
  add_executable(bench_gemini tests/bench/bench_gemini.cpp)
  target_link_libraries(bench_gemini PRIVATE talvex_gemini talvex_gemini_mock benchmark::benchmark)
endif()
