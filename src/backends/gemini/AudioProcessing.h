#pragma once
// Audio helpers for uploads to Gemini, and the size limits of the backends
// that upload a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace talvex::AudioProcessing {

// Pure; any thread. The inlineData MIME type of an uploaded audio file, by
// its extension.
std::string mimeType(const std::filesystem::path& file);

// Gemini takes audio inline only, in one request of at most 20 MB.
inline constexpr std::uint64_t kGeminiRequestLimitBytes = 20'000'000;
// What is sent to Gemini when the file itself is not AAC or does not fit:
// mono AAC-LC at 16 kHz and 32 kbit/s in an ADTS stream ("audio/aac").
inline constexpr int kUploadSampleRate = 16000;
inline constexpr int kUploadBitRate = 32000;
// OpenAI's audio transcription endpoint takes files of at most 25 MB (that
// backend is not part of this build yet).
inline constexpr std::uint64_t kOpenAIFileLimitBytes = 25ull * 1024 * 1024;

// Pure. The largest audio file that fits in one Gemini request next to a
// prompt of `promptBytes`: base64 turns 3 bytes into 4, and 64 KiB are kept
// for the JSON around them.
std::uint64_t maxInlineAudioBytes(std::size_t promptBytes);

// Pure. Bytes per second of audio encoded for upload, ADTS frame headers
// included.
double uploadBytesPerSecond();

// Pure. "1 h 05 min", "62 min", "45 s".
std::string formatDuration(double seconds);

// A file whose audio is too long to send to Gemini; the message says how long
// it is (when the container states it), what fits and what to do.
class UploadTooLarge : public std::runtime_error {
public:
    UploadTooLarge(const std::string& fileName, std::optional<double> audioSeconds, std::uint64_t limitBytes);
};

struct InlineAudio {
    std::string data;  // empty when the file holds no audio at all
    std::string mimeType;
    std::uint64_t samples = 0;  // samples encoded (0 when the file was sent as it is)
    bool encoded = false;       // re-encoded to AAC
};

// Worker thread. The audio of `file` as Gemini takes it inline: an AAC file
// (.m4a, .mp4, .aac) without video that fits is sent as it is; anything else
// (a video's sound track too) is first
// encoded to mono AAC (kUploadBitRate) in Talvex's temporary folder, piece
// by piece, and the encoded file is read. When the encoded audio grows past
// `limitBytes` the encoding stops and the file is refused with
// UploadTooLarge, never read whole. Other failures throw std::runtime_error
// with a message for the user.
InlineAudio prepareInlineAudio(const std::filesystem::path& file, std::uint64_t limitBytes);

}  // namespace talvex::AudioProcessing
