# Foundation: threading, configuration, catalogues, keyring, event log, service errors.
add_library(talvex_foundation STATIC
  src/app/Threading.cpp
  src/app/SerialQueue.cpp
  src/app/GlobalPool.cpp
  src/app/TalvexLogger.cpp
  src/app/VantorError.cpp
  src/app/AppVersion.cpp
  src/config/FlowConfig.cpp
  src/config/Catalogues.cpp
  src/config/ConfigStore.cpp
  src/config/KeychainStore.cpp
  src/commands/VoiceWorkflowCatalogue.cpp
  src/platform/linux/TempDirectory.cpp
  src/platform/linux/AtomicFile.cpp
  src/platform/linux/ChildProcess.cpp
)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_include_directories(talvex_foundation PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(talvex_foundation PRIVATE
  TALVEX_SHORT_VERSION="${TALVEX_SHORT_VERSION}" TALVEX_BUILD_NUMBER="${TALVEX_BUILD_NUMBER}")
target_link_libraries(talvex_foundation PUBLIC Qt6::Core nlohmann_json::nlohmann_json fmt::fmt Threads::Threads
                                        PRIVATE PkgConfig::LIBSECRET)



talvex_add_test(NAME foundation_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/foundation/threading_test.cpp
          tests/unit/foundation/config_store_test.cpp
          tests/unit/foundation/catalogues_test.cpp
          tests/unit/foundation/logger_test.cpp
          tests/unit/foundation/errors_test.cpp
  LIBS talvex_foundation)

talvex_add_test(NAME keyring_integration_tests LABEL integration
  SOURCES tests/integration/foundation/keyring_test.cpp
  LIBS talvex_foundation)
if(TARGET keyring_integration_tests)
  target_link_libraries(keyring_integration_tests PRIVATE PkgConfig::LIBSECRET)
endif()
