#pragma once
// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace talvex::testing {

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "talvex-test") {
        std::string pattern = "/tmp/" + prefix + ".XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace talvex::testing
