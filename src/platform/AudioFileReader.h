#pragma once
// Reading any audio or video file the media libraries understand.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

class AudioFileError : public std::runtime_error {
public:
    enum class Kind { unreadable, noAudioTrack, writeFailed };
    AudioFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    [[nodiscard]] Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Any thread. The first audio track of `path` as mono 16-bit samples at
// `sampleRate`. Throws AudioFileError.
std::vector<std::int16_t> decodeAudioFile(const std::filesystem::path& path, int sampleRate);

// Any thread. Writes the first audio track of `input` to `output` as AAC in an
// .m4a container; an AAC track is copied as it is, any other is encoded.
// Throws AudioFileError (noAudioTrack when the file has none).
void exportAudioTrack(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace talvex
