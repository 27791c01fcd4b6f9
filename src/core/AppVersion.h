#pragma once
// The version baked in at build time.
#include <string>

namespace talvex::AppVersion {
// Trimmed; "0.0.0-dev" when missing or empty.
std::string shortVersion();
// Trimmed; "0" when missing or empty.
std::string buildNumber();
// The fallback rule, exposed for tests.
std::string versionOr(const char* value, const char* fallback);
}  // namespace talvex::AppVersion
