#pragma once
// The structural check run before every whisper.cpp model load. whisper.cpp
// trusts its file: a cut download, a damaged header or an absurd token length
// would make it read past the end, allocate without bound or abort the whole
// program. This walks the file's layout (magic, hyper-parameters, mel
// filters, vocabulary, tensor records) with bounds on every count, and
// requires the tensor records to end exactly at the end of the file.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace talvex {

// Worded for the user: which file, what is wrong, what to do.
class WhisperModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WhisperModelShape {
    std::int32_t vocabulary = 0;
    std::int32_t audioState = 0;
    std::int32_t audioLayers = 0;
    std::int32_t textLayers = 0;
    std::int32_t mels = 0;
    std::int32_t tensors = 0;
    std::uint64_t weightBytes = 0;  // all weight records' data: what loading takes in memory
};

// Longest vocabulary entry accepted, in bytes (real vocabularies stay far below).
inline constexpr std::uint32_t kWhisperMaxTokenBytes = 1024;

// Any thread; reads the file once with a small buffer (no whole-file read).
// Throws WhisperModelError.
WhisperModelShape checkWhisperModelFile(const std::filesystem::path& path);

}  // namespace talvex
