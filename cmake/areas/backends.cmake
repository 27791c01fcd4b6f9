# backends: the Gemini client (transport, prompts, reply reading, the service's
# client cache), the recognisers (PocketSphinx, live recognition) and the
# small HTTP pieces every client shares (address rules, a GET for small answers).
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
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
set(TALVEX_SPHINX_TESTDATA "/usr/share/pocketsphinx/test/data")

add_library(talvex_backends STATIC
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
  src/backends/speech/SpeechRecognizer.cpp
  src/backends/speech/PocketSphinxRecognizer.cpp
  src/backends/speech/KeywordSpotter.cpp
  src/backends/speech/LiveDictationStreamer.cpp
  src/backends/speech/AppleSpeechClient.cpp
  src/backends/net/CurlSupport.cpp
  src/backends/net/FileDownload.cpp
  src/backends/net/HttpFetch.cpp
  src/backends/net/URLRules.cpp
  src/backends/parakeet/ParakeetInstaller.cpp
  src/backends/parakeet/ParakeetServerClient.cpp
  src/backends/parakeet/ParakeetServerScripts.cpp
  src/backends/openai/OpenAIWhisperClient.cpp
  src/backends/whisper/WhisperModelCheck.cpp
  src/backends/whisper/WhisperEngine.cpp
  src/backends/whisper/OnDeviceWhisperClient.cpp
  src/backends/whisper/WhisperModelCatalogue.cpp
  src/backends/engines/TranscriptionEngine.cpp
  src/backends/engines/EngineRegistry.cpp
  src/backends/engines/GeminiEngine.cpp
  src/backends/engines/OpenAIWhisperEngine.cpp
  src/backends/engines/PocketSphinxEngine.cpp
  src/backends/engines/ParakeetEngines.cpp
  src/backends/engines/WhisperCppEngine.cpp
)
target_compile_definitions(talvex_backends PRIVATE
  TALVEX_POCKETSPHINX_MODEL_DIR="${TALVEX_POCKETSPHINX_MODEL_DIR}")
target_link_libraries(talvex_backends PUBLIC talvex_text talvex_config talvex_platform talvex_core
                                             nlohmann_json::nlohmann_json Qt6::Core
                                      PRIVATE PkgConfig::LIBCURL talvex_sphinx ICU::uc ICU::i18n whisper)

# A loopback stand-in for the generateContent API, shared by the Gemini tests.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(talvex_gemini_mock STATIC tests/support/gemini_mock/GeminiMock.cpp)
target_include_directories(talvex_gemini_mock PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(talvex_gemini_mock PUBLIC PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json Threads::Threads)

# A general loopback HTTP server for the tests of every client (routes with
# scripted replies, recorded requests).
add_library(talvex_loopback_server STATIC tests/support/LoopbackHttpServer.cpp)
target_include_directories(talvex_loopback_server PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(talvex_loopback_server PUBLIC PkgConfig::CPPHTTPLIB Threads::Threads)

talvex_add_test(NAME http_fetch_test LABEL unit
  SOURCES tests/unit/net/HttpFetchTest.cpp tests/unit/net/LoopbackHttpServerTest.cpp
          tests/unit/net/FileDownloadTest.cpp
  LIBS talvex_backends talvex_loopback_server)

talvex_add_test(NAME openai_whisper_client_test LABEL unit
  SOURCES tests/unit/openai/OpenAIWhisperClientTest.cpp
  LIBS talvex_backends talvex_loopback_server)

talvex_add_test(NAME on_device_whisper_test LABEL unit
  SOURCES tests/unit/whisper/WhisperModelCheckTest.cpp tests/unit/whisper/OnDeviceWhisperClientTest.cpp
          tests/unit/whisper/WhisperModelCatalogueTest.cpp
  LIBS talvex_backends talvex_loopback_server Qt6::Core)

talvex_add_test(NAME gemini_reply_test LABEL unit
  SOURCES tests/unit/gemini/GeminiReplyTest.cpp tests/unit/gemini/CommandResultCheckTest.cpp
          tests/unit/gemini/GeminiTextTest.cpp
  LIBS talvex_backends)
talvex_add_test(NAME gemini_prompts_test LABEL unit
  SOURCES tests/unit/gemini/GeminiPromptsTest.cpp tests/unit/gemini/GeminiRequestsTest.cpp
          tests/unit/gemini/InlineAudioTest.cpp
  LIBS talvex_backends)
talvex_add_test(NAME gemini_client_test LABEL unit
  SOURCES tests/unit/gemini/GeminiClientTest.cpp tests/unit/gemini/GeminiOperationsTest.cpp
  LIBS talvex_backends talvex_gemini_mock)
# The text pipeline's language enforcement with the real client (loopback only).
talvex_add_test(NAME gemini_language_enforcement_test LABEL unit
  SOURCES tests/unit/gemini/LanguageEnforcementTest.cpp
  LIBS talvex_backends talvex_gemini_mock)
talvex_add_test(NAME gemini_client_cache_test LABEL unit QT_MAIN
  SOURCES tests/unit/gemini/GeminiClientCacheTest.cpp
  LIBS talvex_backends talvex_gemini_mock)
talvex_add_test(NAME gemini_keyring_test LABEL integration
  SOURCES tests/integration/gemini/GeminiKeyringTest.cpp
  LIBS talvex_backends talvex_gemini_mock)

# The Parakeet server script under the real client, with a stand-in recogniser module.
talvex_add_test(NAME parakeet_server_test LABEL unit
  SOURCES tests/unit/parakeet/ParakeetServerClientTest.cpp
  LIBS talvex_backends)
# The installer and the settings downloader against a loopback download host;
# a real virtual environment installs a stand-in wheel (PIP_NO_INDEX).
talvex_add_test(NAME parakeet_installer_test LABEL unit
  SOURCES tests/unit/parakeet/ParakeetInstallerTest.cpp
  LIBS talvex_backends talvex_loopback_server)

# The PocketSphinx dictation settings against the test recordings (word error rate, speed).
talvex_add_benchmark(NAME sphinx_grid SOURCES tests/bench/sphinx_grid.cpp LIBS talvex_backends talvex_sphinx
  DEFINES TALVEX_SPHINX_TESTDATA="${TALVEX_SPHINX_TESTDATA}")

talvex_add_benchmark(NAME bench_parakeet SOURCES tests/bench/bench_parakeet.cpp LIBS talvex_backends
  DEFINES TALVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

talvex_add_benchmark(NAME bench_gemini SOURCES tests/bench/bench_gemini.cpp LIBS talvex_backends talvex_gemini_mock)

talvex_add_fuzz_target(NAME gemini_reply_fuzz SOURCE tests/fuzz/gemini_reply_fuzz.cpp
  CORPUS tests/fuzz/corpus/gemini_reply LIBS talvex_backends)
