/*
 * Prepares audio files for inline upload to Gemini and works out how much fits in one request.
 * mimeType maps an extension to a type. maxInlineAudioBytes and uploadBytesPerSecond give the byte
 * budget and the encoded rate, which tooLargeMessage turns into a duration the user can act on.
 * prepareInlineAudio probes the file, then either reads a fitting AAC file as it is or encodes it
 * to an ADTS AAC temporary file that is removed on every exit, refusing with UploadTooLarge when
 * the encoder passes the limit.
 */
#include "backends/gemini/AudioProcessing.h"

#include "core/UnicodeText.h"
#include "config/Catalogues.h"
#include "platform/AudioFileReader.h"
#include "platform/TempDirectory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace talvex::AudioProcessing {

std::string mimeType(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // The dot is stripped and the rest lowercased, so "Talk.M4A" gives "m4a" and then "audio/mp4".
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    extension = asciiLowercased(extension);
    if (extension == "m4a" || extension == "mp4") return "audio/mp4";
    if (extension == "aac") return "audio/aac";
    if (extension == "wav") return "audio/wav";
    if (extension == "caf") return "audio/x-caf";
    // An unknown extension gives octet-stream, which keeps prepareInlineAudio from sending that
    // file as it is.
    return "application/octet-stream";
}

std::uint64_t maxInlineAudioBytes(std::size_t promptBytes) {
    constexpr std::uint64_t envelope = 64 * 1024;
    const std::uint64_t used = envelope + promptBytes;
    // Returning 0 here avoids unsigned wrap-around when the prompt alone leaves no room.
    if (used >= kGeminiRequestLimitBytes) return 0;
    // Dividing before multiplying floors to whole base64 groups. With promptBytes 0: 20,000,000 −
    // 65,536 = 19,934,464, divided by 4 gives 4,983,616, times 3 gives 14,950,848 bytes.
    return (kGeminiRequestLimitBytes - used) / 4 * 3;
}

double uploadBytesPerSecond() {
    // AAC frames of 1024 samples, each with a 7-byte ADTS header.
    const double framesPerSecond = static_cast<double>(kUploadSampleRate) / 1024.0;
    // At 16 kHz there are 15.625 frames a second, so 4,000 bytes of audio plus 109.375 header
    // bytes gives 4,109.375 bytes/s.
    return kUploadBitRate / 8.0 + 7.0 * framesPerSecond;
}

std::string formatDuration(double seconds) {
    // Negative input clamps to 0 and seconds are rounded. For example, 59.6 s becomes 60 and gives
    // "1 min", and 3,900 s gives "1 h 05 min". Minutes are truncated, so 119 s also gives "1 min".
    const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    if (total < 60) return std::to_string(total) + " s";
    const long long minutes = total / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    char text[32];
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
    return text;
}

namespace {

std::string megabytes(double bytes) {
    char text[32];
    // Decimal megabytes (1e6), the same unit as the 20,000,000-byte request limit.
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

std::string tooLargeMessage(const std::string& fileName, std::optional<double> audioSeconds, std::uint64_t limitBytes) {
    // For the 14,950,848-byte budget, 14,950,848 / 4,109.375 is about 3,638 s, which
    // formatDuration shows as "1 h 00 min".
    const double fits = static_cast<double>(limitBytes) / uploadBytesPerSecond();
    // The duration is included only when the probe found one in the container.
    const std::string audio = audioSeconds ? "its " + formatDuration(*audioSeconds) + " of audio" : "its audio";
    return "'" + fileName + "' is too long to send to Gemini: compressed, " + audio + " take more than the " +
           megabytes(static_cast<double>(limitBytes)) + " of audio one request carries (about " + formatDuration(fits) +
           "). Split the file into parts shorter than that, or set transcriptionBackend to the local recognizer "
           "(apple_builtin), which takes files of any length.";
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + file.string() + ".");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Removes the file when it goes out of scope.
struct TemporaryFile {
    std::filesystem::path path;
    // The error_code overload keeps the destructor from throwing, even when the encoder never
    // created the file.
    ~TemporaryFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

}  // namespace

UploadTooLarge::UploadTooLarge(const std::string& fileName, std::optional<double> audioSeconds, std::uint64_t limitBytes)
    : std::runtime_error(tooLargeMessage(fileName, audioSeconds, limitBytes)) {}

InlineAudio prepareInlineAudio(const std::filesystem::path& file, std::uint64_t limitBytes) {
    const std::string name = file.filename().string();
    const std::string advice = " Choose an audio file that plays in a media player.";
    AudioFileInfo info;
    try {
        info = probeAudioFile(file);
    } catch (const AudioFileError& e) {
        // A file with no audio track gets the probe's message alone, because advice to try a media
        // player would not help.
        throw std::runtime_error(std::string(e.what()) + (e.kind() == AudioFileError::Kind::noAudioTrack ? "" : advice));
    }
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    if (ec) throw std::runtime_error("Cannot read " + file.string() + ": " + ec.message() + ".");
    const std::string mime = mimeType(file);
    // The file goes out as it is only when all four hold: AAC audio, no video, an mp4/aac family
    // extension, and size within the limit. A .wav file, a .m4a with video, or a .m4a over the
    // limit is encoded instead.
    if (info.isAac && !info.hasVideo && (mime == "audio/mp4" || mime == "audio/aac") && size <= limitBytes) {
        return InlineAudio{readWhole(file), mime, 0, false};
    }
    const auto dir = ensureTalvexTemporaryDirectory();
    if (!dir) {
        throw std::runtime_error("Talvex's temporary folder " + talvexTemporaryDirectory().string() +
                                 " cannot be used. Check its owner and permissions.");
    }
    // An 8-character UUID prefix keeps concurrent uploads apart. The file is removed when this
    // function returns or throws, after readWhole has read it.
    const TemporaryFile encoded{*dir / ("talvex_upload_" + makeUUID().substr(0, 8) + ".aac")};
    InlineAudio audio;
    audio.mimeType = "audio/aac";
    audio.encoded = true;
    try {
        // The encoder is given the limit itself and reports passing it as a tooLarge error, so an
        // oversized file is never read into memory.
        audio.samples = encodeAacStream(file, encoded.path, kUploadSampleRate, kUploadBitRate, limitBytes);
    } catch (const AudioFileError& e) {
        // Rethrown with the probed duration, so the message can say how long the audio is.
        if (e.kind() == AudioFileError::Kind::tooLarge) throw UploadTooLarge(name, info.durationSeconds, limitBytes);
        if (e.kind() == AudioFileError::Kind::writeFailed) {
            throw std::runtime_error("Could not compress '" + name + "' for upload: " + e.what() +
                                     ". Check the free space in " + dir->string() + ".");
        }
        throw std::runtime_error(std::string(e.what()) + advice);
    }
    // Zero samples leaves data empty, which the header reserves for a file with no audio; the
    // encoded file is not read.
    if (audio.samples == 0) return audio;
    audio.data = readWhole(encoded.path);
    return audio;
}

}  // namespace talvex::AudioProcessing
