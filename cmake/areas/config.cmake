# config: the configuration and its store, the catalogues, shared records
# (dictation context, voice workflows), the history, statistics and vocabulary
# stores, the keychain policy and the diagnostics export.
pkg_check_modules(TALVEX_LIBZIP REQUIRED IMPORTED_TARGET libzip)

add_library(talvex_config STATIC
  src/config/Catalogues.cpp
  src/config/ConfigStore.cpp
  src/config/ConfigurationOwner.cpp
  src/config/DictationHistoryStore.cpp
  src/config/FlowConfig.cpp
  src/config/JSONDecoding.cpp
  src/config/KeychainStore.cpp
  src/config/StoreFiles.cpp
  src/config/TalvexDiagnostics.cpp
  src/config/TalvexStats.cpp
  src/config/UserProfileStore.cpp
  src/config/VoiceWorkflow.cpp
  src/config/VoiceWorkflowCatalogue.cpp
)
target_link_libraries(talvex_config PUBLIC talvex_platform talvex_core nlohmann_json::nlohmann_json ICU::uc ICU::i18n
                                    PRIVATE PkgConfig::TALVEX_LIBZIP)

talvex_add_test(NAME foundation_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/foundation/threading_test.cpp
          tests/unit/foundation/config_store_test.cpp
          tests/unit/foundation/configuration_owner_test.cpp
          tests/unit/foundation/catalogues_test.cpp
          tests/unit/foundation/logger_test.cpp
          tests/unit/foundation/errors_test.cpp
          tests/unit/foundation/used_ranges_test.cpp
  LIBS talvex_config)

talvex_add_test(NAME keyring_integration_tests LABEL integration
  SOURCES tests/integration/foundation/keyring_test.cpp
  LIBS talvex_config PkgConfig::LIBSECRET)

talvex_add_fuzz_target(NAME config_decoder_fuzz SOURCE tests/fuzz/config_decoder_fuzz.cpp
  CORPUS tests/fuzz/corpus/config_decoder LIBS talvex_config)
