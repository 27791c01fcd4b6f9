#pragma once
// The microphone file recorder of a dictation: one recording at a time, into
// Talvex's temporary folder, with a level meter.
#include "platform/AudioCapture.h"
#include "platform/CaptureSession.h"
#include "platform/AudioLevel.h"
#include "platform/AudioFileWriter.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace talvex {

class DictationRecorder {
public:
    enum class RecordingFormat { wav, m4a };
    // "wav" or "m4a".
    static std::string_view fileExtension(RecordingFormat format);
    static constexpr int kSampleRate = 16000;
    static constexpr int kM4aBitRate = 32000;

    DictationRecorder() = default;
    ~DictationRecorder();
    DictationRecorder(const DictationRecorder&) = delete;
    DictationRecorder& operator=(const DictationRecorder&) = delete;

    // Main thread. Starts recording into "dictation-<UUID>.<ext>" in the
    // temporary folder and returns that path once audio flows to it. While a
    // recording runs, returns its path and starts nothing. Throws
    // std::runtime_error when the folder or file cannot be made, and
    // VantorError::failedToStartRecording when the microphone cannot record
    // (the reason is printed).
    std::filesystem::path start(RecordingFormat format);
    // Main thread. The same, writing the audio of a session that is already
    // open (a dictation's, holding the audio since the key-down) from position
    // `from` (absent: the ring's oldest sample). The session stays the
    // caller's: stop() ends this recording's part in it, nothing more. A
    // session that is not running throws VantorError::failedToStartRecording.
    std::filesystem::path start(RecordingFormat format, std::shared_ptr<CaptureSession> session,
                                std::optional<std::uint64_t> from = std::nullopt);

    // Main thread. Stops, completes the file and returns its path; nothing
    // when no recording runs.
    std::optional<std::filesystem::path> stop();

    // Any thread. Average level in dBFS of the audio captured since the last
    // call (the previous value when none arrived); -160 for digital silence
    // or when not recording.
    [[nodiscard]] float averagePowerDb();

    // Main thread.
    [[nodiscard]] bool isRecording() const { return session_ != nullptr; }
    // Samples written to the current recording's file, or the last one's once
    // it stopped. Any thread.
    [[nodiscard]] std::uint64_t samplesWritten() const { return samplesWritten_.load(); }
    [[nodiscard]] std::optional<std::filesystem::path> currentFileURL() const { return currentFileURL_; }

private:
    std::filesystem::path begin(RecordingFormat format, std::shared_ptr<CaptureSession> session,
                                std::optional<std::uint64_t> from, bool ownSession);
    void onSamples(const std::int16_t* samples, std::size_t count);  // capture thread

    std::shared_ptr<CaptureSession> session_;
    bool ownsSession_ = false;  // opened by start(format), closed by stop()
    CaptureSession::SubscriptionId subscription_ = 0;
    std::atomic<std::uint64_t> samplesWritten_{0};
    std::unique_ptr<AudioFileWriter> writer_;  // written on the capture thread until unsubscribed
    std::optional<std::filesystem::path> currentFileURL_;

    std::mutex meterMutex_;
    double meterSumSquares_ = 0;
    std::size_t meterCount_ = 0;
    float lastLevelDb_ = -160.0f;
};

}  // namespace talvex
