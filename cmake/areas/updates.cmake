# updates: the release-feed checker behind "Check for Updates…" (version
# comparison, the feed, the updater with its daily background check).
add_library(talvex_updates STATIC
  src/updates/ReleaseVersion.cpp
  src/updates/ReleaseFeed.cpp
  src/updates/TalvexUpdater.cpp
)
target_link_libraries(talvex_updates PUBLIC talvex_backends talvex_core Qt6::Core
                                     PRIVATE nlohmann_json::nlohmann_json)

talvex_add_test(NAME updates_test LABEL unit QT_MAIN
  SOURCES tests/unit/updates/ReleaseVersionTest.cpp tests/unit/updates/ReleaseFeedTest.cpp
          tests/unit/updates/TalvexUpdaterTest.cpp
  LIBS talvex_updates talvex_loopback_server)
