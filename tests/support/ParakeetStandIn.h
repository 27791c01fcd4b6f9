#pragma once
// The pieces a Parakeet test needs: the stand-in sherpa_onnx module on
// PYTHONPATH, a model folder with the two files the server script checks,
// and WAV files that carry the stand-in's answer in their samples.
#include "platform/AudioFileWriter.h"

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex::testing {

inline std::filesystem::path parakeetStandInDir() {
    return std::filesystem::path(TALVEX_SOURCE_DIR) / "tests/support/parakeet";
}

// Sets environment variables until the scope ends, then puts the old values back.
class EnvScope {
public:
    EnvScope() = default;
    explicit EnvScope(const std::map<std::string, std::string>& values) {
        for (const auto& [k, v] : values) set(k, v);
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    void remember(const std::string& name) {
        const char* old = ::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A model folder as the installer leaves it: model.int8.onnx, tokens.txt and
// the placeholder whose folder receives the server script.
struct StandInModel {
    std::filesystem::path dir, model, tokens, binary;
    explicit StandInModel(const std::filesystem::path& folder) : dir(folder) {
        std::filesystem::create_directories(dir);
        model = dir / "model.int8.onnx";
        tokens = dir / "tokens.txt";
        binary = dir / "nemo_asr_inference";
        // As large as the installer takes a model to be at least (1 MiB).
        std::ofstream(model, std::ios::binary) << "stand-in model\n" << std::string(1024 * 1024, '\0');
        std::ofstream(tokens) << "<blk> 0\n";
        std::ofstream(binary) << "#!/usr/bin/env python3\n";
    }
};

// 16 kHz mono WAV whose samples spell `answer` for the stand-in (see its
// module text), followed by a little silence.
inline void writeAnswerWav(const std::filesystem::path& path, const std::string& answer) {
    std::vector<std::int16_t> samples = {12345, -12345};
    for (unsigned char c : answer) samples.push_back(static_cast<std::int16_t>(c));
    samples.push_back(0);
    samples.resize(samples.size() + 1600, 0);
    std::string error;
    auto writer = AudioFileWriter::create(path, AudioFileKind::wav, 16000, 0, error);
    if (!writer) throw std::runtime_error("cannot write " + path.string() + ": " + error);
    writer->write(samples.data(), samples.size());
    writer->finish();
}

}  // namespace talvex::testing
