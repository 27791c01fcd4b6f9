#pragma once
// A meeting's audio as a series of chunk files. One capture stream on the
// microphone (and, with system sound, a second one on the default output's
// monitor, mixed in) runs for the whole meeting; the chunk files are cut from
// that one stream at exact sample positions, so nothing is lost or doubled at
// a roll. A chunk holds `chunkSeconds` of recorded audio: paused time is not
// recorded and does not count, so a roll never happens during a pause and the
// chunk after a pause simply continues. When the sound server ends the
// streams (it restarted), they are opened again within a second or so; the
// chunk so far is closed with the time not recorded after it.
//
// Threads: start, stop, pause, resume and the rolls run on the owner's thread
// (the main thread); the audio arrives on the capture threads. onChunkReady
// and onFailure run on the owner's thread; onAudio on a capture thread.
#include "platform/CaptureSession.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

class AudioFileWriter;
class MeetingAudioMixer;

class MeetingRecorderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One finished chunk: its place in the meeting and its file (16 kHz mono WAV).
struct MeetingChunkFile {
    int index = 0;              // 1, 2, 3 … in recording order
    std::filesystem::path file;
    double startSeconds = 0;    // recorded audio before it
    double seconds = 0;         // its own length
    // Meeting time right after this chunk that was not recorded (the disk
    // filled up…), and why, in words for the transcript: "the disk is full".
    double unrecordedSecondsAfter = 0;
    std::string unrecordedReason;
};

class MeetingRecorder {
public:
    struct Options {
        std::filesystem::path folder;  // chunk-0001.wav … go here (created)
        double chunkSeconds = 180;
        bool captureSystemSound = false;
        // Empty: the source Talvex records from.
        std::string microphoneSource;
        std::string systemSource = "@DEFAULT_MONITOR@";
        // Defaults: the sound server, the steady clock, runOnMain, runOnMainAfter.
        CaptureSession::Opener opener;
        std::function<double()> clock;
        std::function<void(std::function<void()>)> post;
        std::function<void(double seconds, std::function<void()>)> postAfter;
        // A stream the sound server ended (it restarted) is opened again;
        // after this long without one the recording stops.
        double reconnectSeconds = 15;
    };

    // The product's chunk length, and what TALVEX_MEETING_CHUNK_SECONDS makes
    // of it (honoured at 1 s and above).
    static constexpr double kDefaultChunkSeconds = 180;
    static double chunkSecondsFromEnvironment();

    MeetingRecorder();
    ~MeetingRecorder();
    MeetingRecorder(const MeetingRecorder&) = delete;
    MeetingRecorder& operator=(const MeetingRecorder&) = delete;

    // Set before start().
    std::function<void(const MeetingChunkFile&)> onChunkReady;
    // The recording could not go on (the next chunk could not be opened, or
    // a write failed: noticed at once): it has ended (already stopped, the
    // audio that reached the disk handed to onChunkReady with the time lost
    // after it). The message is for the user, e.g. "Disk full — meeting
    // recording stopped".
    std::function<void(const std::string& message)> onFailure;
    // Every recorded sample (not while paused), e.g. for a live preview.
    std::function<void(const std::int16_t* samples, std::size_t count)> onAudio;

    // Opens the microphone (and the monitor) and the first chunk file. Does
    // nothing when active; throws MeetingRecorderError when the microphone or
    // the file cannot be opened. A monitor that cannot be opened only prints
    // a line: the meeting records the microphone alone.
    void start(Options options);
    // Closes the streams after the audio up to now has arrived (bounded) and
    // returns the last, partial chunk; nothing when not active or when it
    // holds no audio.
    std::optional<MeetingChunkFile> stop();
    void pause();
    void resume();

    [[nodiscard]] bool isActive() const { return active_; }
    [[nodiscard]] bool isPaused() const;
    [[nodiscard]] bool isRecordingSystemSound() const { return systemSession_ != nullptr; }
    // Seconds from start to now (or to the stop), less the paused time.
    [[nodiscard]] double activeSeconds() const;

private:
    void take(const std::int16_t* samples, std::size_t count);  // capture thread
    void roll();                                                  // owner's thread
    void writeFailed();                                           // owner's thread
    void watch();                                                 // owner's thread
    bool reopenStreams();                                         // owner's thread
    void subscribeStreams();                                      // owner's thread
    double activeSecondsLocked() const;                           // mutex_ held
    void writeFailedLocked();                                     // mutex_ held
    std::unique_ptr<AudioFileWriter> openChunk(int index, std::string& error) const;
    std::filesystem::path chunkPath(int index) const;
    void closeSessions();

    Options options_;
    bool active_ = false;
    std::uint64_t chunkSamples_ = 0;
    std::shared_ptr<CaptureSession> microphone_;
    std::shared_ptr<CaptureSession> systemSession_;
    std::unique_ptr<MeetingAudioMixer> mixer_;

    mutable std::mutex mutex_;  // must be held for everything below
    std::optional<double> pausedSince_;
    double pausedTotal_ = 0;
    double startedAt_ = 0;
    std::optional<double> stoppedAt_;
    std::unique_ptr<AudioFileWriter> writer_;
    int chunkIndex_ = 0;
    std::uint64_t chunkWritten_ = 0;    // samples in the current chunk
    std::uint64_t totalWritten_ = 0;    // samples in earlier chunks
    std::vector<std::int16_t> overflow_;  // audio past a full chunk, until the roll
    bool rollQueued_ = false;
    bool paused_ = false;
    int writeError_ = 0;  // errno of the first failed write; nothing is written after it
    // Meeting time not recorded (the sound server restarted) before the
    // current chunk, and the gap the next roll hands over with its chunk.
    double skippedSeconds_ = 0;
    double pendingGapSeconds_ = 0;
    std::string pendingGapReason_;
    // Owner's thread: when the sound server ended the streams, until they run again.
    std::optional<double> streamsLostAt_;
    int recordings_ = 0;  // owner's thread: counts starts, so a check of an earlier recording ends
    // Lets a roll queued before the recorder went away find it gone.
    std::shared_ptr<MeetingRecorder*> alive_;
};

}  // namespace talvex
