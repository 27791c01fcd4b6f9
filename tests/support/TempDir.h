#pragma once
// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#include <stdlib.h>

#include <filesystem>
#include <optional>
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

// A test folder that also holds Talvex's temporary folder: XDG_RUNTIME_DIR
// points at its "run" subfolder until the scope ends, then is put back.
struct RuntimeDirScope {
    TempDir dir;
    std::optional<std::string> previous;
    explicit RuntimeDirScope(const std::string& prefix = "talvex-test") : dir(prefix) {
        if (const char* old = ::getenv("XDG_RUNTIME_DIR")) previous = old;
        std::filesystem::create_directories(dir.path / "run");
        ::setenv("XDG_RUNTIME_DIR", (dir.path / "run").c_str(), 1);
    }
    ~RuntimeDirScope() {
        if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    RuntimeDirScope(const RuntimeDirScope&) = delete;
    RuntimeDirScope& operator=(const RuntimeDirScope&) = delete;
};

}  // namespace talvex::testing
