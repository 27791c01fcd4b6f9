# core: threads and queues, the error type, the event log, the version, the
# steady clock and Unicode helpers. Depends on nothing of Talvex.
add_library(talvex_core STATIC
  src/core/AppVersion.cpp
  src/core/GlobalPool.cpp
  src/core/SerialQueue.cpp
  src/core/SteadyClock.cpp
  src/core/TalvexLogger.cpp
  src/core/Threading.cpp
  src/core/UnicodeText.cpp
  src/core/VantorError.cpp
)
target_include_directories(talvex_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(talvex_core PRIVATE
  TALVEX_SHORT_VERSION="${TALVEX_SHORT_VERSION}" TALVEX_BUILD_NUMBER="${TALVEX_BUILD_NUMBER}")
target_link_libraries(talvex_core PUBLIC Qt6::Core fmt::fmt Threads::Threads ICU::uc ICU::i18n)

talvex_add_test(NAME core_unit_tests LABEL unit SOURCES tests/unit/core/UnicodeTextTest.cpp LIBS talvex_core)
