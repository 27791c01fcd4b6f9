# Stores: dictation history, statistics, vocabulary profile, meeting notes, and
# the diagnostics export that bundles them.
pkg_check_modules(TALVEX_STORES_LIBZIP REQUIRED IMPORTED_TARGET libzip)

add_library(talvex_stores STATIC
  src/config/StoreFiles.cpp
  src/config/DictationHistoryStore.cpp
  src/config/TalvexStats.cpp
  src/config/UserProfileStore.cpp
  src/meetings/MeetingNote.cpp
  src/meetings/MeetingNoteStore.cpp
  src/app/TalvexDiagnostics.cpp
)
target_include_directories(talvex_stores PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(talvex_stores PUBLIC talvex_foundation ICU::uc ICU::i18n
                                    PRIVATE PkgConfig::TALVEX_STORES_LIBZIP)

talvex_add_test(NAME test_stores LABEL unit
  SOURCES
    tests/unit/stores/test_store_files.cpp
    tests/unit/stores/test_history_store.cpp
    tests/unit/stores/test_stats_store.cpp
    tests/unit/stores/test_profile_store.cpp
    tests/unit/stores/test_meeting_notes.cpp
    tests/unit/stores/test_diagnostics.cpp
  LIBS talvex_stores)

if(TALVEX_BENCH AND NOT TALVEX_FUZZ)
  find_package(benchmark REQUIRED)
  add_executable(bench_stores tests/bench/bench_stores.cpp)
  target_link_libraries(bench_stores PRIVATE talvex_stores benchmark::benchmark)
endif()
