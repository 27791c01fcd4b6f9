#pragma once
// The sound track of a video file, written to a temporary .m4a for
// transcription.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace talvex {

class FileAudioExtractor {
public:
    class ExtractionError : public std::runtime_error {
    public:
        enum class Kind { unsupportedFormat, exportFailed, noAudioTrack };
        static ExtractionError unsupportedFormat(const std::string& extension);
        static ExtractionError exportFailed(const std::string& message);
        static ExtractionError noAudioTrack();
        [[nodiscard]] Kind kind() const { return kind_; }
        // The extension or the message.
        [[nodiscard]] const std::string& payload() const { return payload_; }
        [[nodiscard]] std::string description() const { return what(); }

    private:
        ExtractionError(Kind kind, std::string payload, const std::string& description)
            : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
        Kind kind_;
        std::string payload_;
    };

    struct ExtractedAudio {
        std::filesystem::path audioURL;              // the file to transcribe
        std::optional<std::filesystem::path> tempURL;  // delete when done
    };
    using Result = std::variant<ExtractedAudio, ExtractionError>;

    // Lower-case, in the order the open dialog offers them.
    static const std::vector<std::string>& supportedExtensions();
    // Transcribed in place, without extraction.
    static const std::vector<std::string>& directAudioExtensions();

    // Any thread; returns at once. Writes the first audio track of `from` to
    // "talvex_extract_<8 characters>.m4a" in Talvex's temporary folder and
    // calls `completion` on a background thread with (that file, that file),
    // or an ExtractionError: noAudioTrack for a file without sound,
    // exportFailed for anything else (unreadable file, full disk…).
    static void extractAudio(const std::filesystem::path& from, std::function<void(Result)> completion);

    // The same, blocking the calling thread.
    static Result extractAudioNow(const std::filesystem::path& from);
};

}  // namespace talvex
