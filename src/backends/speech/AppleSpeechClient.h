#pragma once
// Transcription of a whole audio file with the local recogniser (the
// "platform speech" backend): used by file transcription and meeting chunks.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace talvex {

// An error with a domain, a small code and a description for the user.
class PlatformSpeechError : public std::runtime_error {
public:
    enum Code {
        permissionDenied = 1,  // never on Linux: recognition runs locally without a permission
        recognizerUnavailable = 2,
        timedOut = 3,
        unreadableAudio = 4,
        recognitionFailed = 5,
    };
    PlatformSpeechError(int code, const std::string& description);
    [[nodiscard]] const std::string& domain() const { return domain_; }
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] std::string description() const { return what(); }

private:
    std::string domain_;
    int code_;
};

// How long recognising a file may take: a fixed allowance plus a share of
// the audio's length, so a long recording is not cut off by a deadline made
// for short ones. The audio counted is what has been decoded so far: the
// deadline moves out while a file is read and ends at
// fixedSeconds + perAudioSecond × the file's duration.
struct RecognitionDeadline {
    double fixedSeconds = 90.0;
    double perAudioSecond = 2.0;  // twice real time: the local recogniser runs about at real time on a busy machine
    [[nodiscard]] double secondsFor(double audioSeconds) const { return fixedSeconds + perAudioSecond * audioSeconds; }
};

class AppleSpeechClient {
public:
    // Worker thread (blocks until done, at most the default deadline:
    // 90 s + 2 s per second of audio). Decodes any file the media libraries
    // read to 16 kHz mono and recognises it as it is decoded, holding only a
    // few seconds of audio at a time; the text comes back trimmed. Locale:
    // "hi-IN" for a hint starting with "hi", else "en-IN". Throws
    // PlatformSpeechError.
    static std::string transcribe(const std::filesystem::path& audioURL, const std::optional<std::string>& languageHint);

    // Same, with a chosen recognition deadline (for tests).
    static std::string transcribe(const std::filesystem::path& audioURL, const std::optional<std::string>& languageHint,
                                  RecognitionDeadline deadline);

    static std::string localeForHint(const std::optional<std::string>& languageHint);
};

}  // namespace talvex
