#pragma once
// Reading any audio or video file the media libraries understand.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

class AudioFileError : public std::runtime_error {
public:
    enum class Kind { unreadable, noAudioTrack, writeFailed, tooLarge };
    AudioFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    [[nodiscard]] Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Local paths are read as files whatever their name looks like ("pipe:0.wav",
// "http:x.wav"); no other protocol is ever used.

// Any thread. The first audio track of `path` as mono 16-bit samples at
// `sampleRate`. Throws AudioFileError.
std::vector<std::int16_t> decodeAudioFile(const std::filesystem::path& path, int sampleRate);

// Receives decoded samples; may throw to stop the decoding (the exception
// passes through).
using AudioSampleSink = std::function<void(const std::int16_t* samples, std::size_t count)>;

// Any thread. The same samples as decodeAudioFile, handed to `sink` piece by
// piece (each at most a few thousand samples) as they are decoded, so memory
// does not grow with the length of the file. An empty track calls it never.
void decodeAudioFileInChunks(const std::filesystem::path& path, int sampleRate, const AudioSampleSink& sink);

struct AudioFileInfo {
    std::optional<double> durationSeconds;  // when the container states it
    bool isAac = false;                     // the first audio track is AAC
    bool hasVideo = false;                  // a video track (not cover art) comes with it
};

// Any thread. Opens `path` and looks at its first audio track without
// decoding it. Throws AudioFileError (noAudioTrack when there is none).
AudioFileInfo probeAudioFile(const std::filesystem::path& path);

// Any thread. Decodes the first audio track of `input` and writes it to
// `output` as mono AAC-LC at `sampleRate` and `bitRate` bits per second in an
// ADTS stream (.aac), piece by piece. Returns the number of samples encoded.
// Throws AudioFileError: tooLarge, as soon as the output passes `maxBytes`
// (the output file is then removed).
std::uint64_t encodeAacStream(const std::filesystem::path& input, const std::filesystem::path& output, int sampleRate,
                              int bitRate, std::uint64_t maxBytes = UINT64_MAX);

// Any thread. Writes the first audio track of `input` to `output` as AAC in an
// .m4a container; an AAC track is copied as it is, any other is encoded.
// Throws AudioFileError (noAudioTrack when the file has none).
void exportAudioTrack(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace talvex
