#pragma once
// Version numbers of releases: "v1.10.0", "1.2", "1.2.0-rc1", "1.2.0+build.5".
// Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace talvex {

// <0 when a is older than b, 0 when they name the same version, >0 when newer.
// A leading "v"/"V" is ignored; dotted parts compare numerically and missing
// parts count 0 ("1.2" == "1.2.0"); a pre-release after "-" sorts before its
// release, and two pre-releases compare with their digit runs as numbers
// ("rc2" < "rc10"); build metadata after "+" is ignored.
int compareVersions(std::string_view a, std::string_view b);

// The tag without its leading "v"/"V" (and surrounding blanks); nothing when
// what remains does not start with a digit ("nightly", "release-1.0").
std::optional<std::string> normalizedVersion(std::string_view tag);

}  // namespace talvex
