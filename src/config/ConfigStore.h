#pragma once
// Reads and writes ~/.talvex/config.json. Holds no copy of the configuration.
// Main thread only (no lock).
#include "config/FlowConfig.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace talvex {

// A configuration file that cannot be read or decoded. The message names the
// file, the key and what was expected.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConfigStore {
public:
    // ~/.talvex/config.json; no file access.
    ConfigStore();
    explicit ConfigStore(std::filesystem::path configURL);

    [[nodiscard]] const std::filesystem::path& configURL() const { return configURL_; }
    // The directory of config.json: base of the other stores and the logs.
    [[nodiscard]] std::filesystem::path configDirectory() const { return configURL_.parent_path(); }

    // Creates the file with defaults when missing; otherwise reads and decodes it.
    FlowConfig loadOrCreate() const;
    // Encodes and replaces the file atomically.
    void save(const FlowConfig& config) const;

    // Exposed for tests and the diagnostics export.
    static std::string encode(const FlowConfig& config);
    // `fileName` only labels error messages.
    static FlowConfig decode(const std::string& json, const std::string& fileName = "config.json");

private:
    void ensureDirectory() const;
    std::filesystem::path configURL_;
};

// The user's home directory ($HOME, else the password database).
std::filesystem::path homeDirectory();

}  // namespace talvex
