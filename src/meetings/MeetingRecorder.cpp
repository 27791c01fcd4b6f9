/*
 * Records a meeting into numbered WAV chunk files, each holding up to chunkSamples_ samples. The
 * microphone, and when requested the desktop's sound, deliver audio on capture threads into
 * take(), through the mixer when there are two sources, under mutex_. When a chunk fills, take
 * posts roll() to the owner's thread, which opens the next file and reports the finished one
 * through onChunkReady, with its start time and any time not recorded after it. watch() polls for
 * streams the sound server ended, and reopenStreams() either reconnects or ends the recording.
 * Write and open failures end it through writeFailed() or roll(). Posted callbacks hold a weak
 * pointer to alive_, so they do nothing once the recorder is destroyed.
 */
#include "meetings/MeetingRecorder.h"

#include "core/SteadyClock.h"
#include "core/Threading.h"
#include "meetings/MeetingAudioMixer.h"
#include "platform/AudioFileWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>

namespace talvex {

namespace {

// How far one source may run ahead of the other before the other counts as
// silent: a few capture fragments of jitter, and no audible echo.
constexpr std::size_t kMixerMaxLag = kCaptureSampleRate / 5;
// Audio held past a full chunk until the owner's thread opens the next file
// (normally a few milliseconds' worth).
constexpr std::size_t kMaxOverflow = 30 * kCaptureSampleRate;
// A stop waits at most this long for the audio captured up to its moment.
constexpr double kDrainSeconds = 0.5;
// How often the owner's thread checks that the sound server still records.
constexpr double kWatchSeconds = 0.5;

// ENOSPC is a full device and EDQUOT is an exhausted quota. Both produce the "disk full" wording.
bool diskIsFull(int error) { return error == ENOSPC || error == EDQUOT; }

std::string failureMessage(int error) {
    return diskIsFull(error) ? "Disk full \u2014 meeting recording stopped"
                             : "The recording could not be written (" + std::string(std::strerror(error)) +
                                   ") \u2014 meeting recording stopped";
}

}  // namespace

double MeetingRecorder::chunkSecondsFromEnvironment() {
    // strtod only needs to parse some leading number, so "90s" gives 90. Unparsable text,
    // infinities, NaN and values below 1, such as "0.5", fall back to the default.
    if (const char* value = std::getenv("TALVEX_MEETING_CHUNK_SECONDS")) {
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (end != value && std::isfinite(seconds) && seconds >= 1.0) return seconds;
    }
    return kDefaultChunkSeconds;
}

// alive_ holds this recorder's address for posted callbacks. The destructor sets it to null, and
// callbacks check that before touching the recorder.
MeetingRecorder::MeetingRecorder() : alive_(std::make_shared<MeetingRecorder*>(this)) {}

MeetingRecorder::~MeetingRecorder() {
    *alive_ = nullptr;
    closeSessions();
    std::lock_guard lock(mutex_);
    if (writer_) writer_->finish();
}

std::filesystem::path MeetingRecorder::chunkPath(int index) const {
    char name[32];
    // %04d pads to four digits, for example chunk-0001.wav. Index 12345 still fits the buffer as
    // chunk-12345.wav.
    std::snprintf(name, sizeof name, "chunk-%04d.wav", index);
    return options_.folder / name;
}

std::unique_ptr<AudioFileWriter> MeetingRecorder::openChunk(int index, std::string& error) const {
    return AudioFileWriter::create(chunkPath(index), AudioFileKind::wav, kCaptureSampleRate, 0, error);
}

void MeetingRecorder::start(Options options) {
    // A second start while recording does nothing. It does not restart or replace the options.
    if (active_) return;
    options_ = std::move(options);
    if (!options_.clock) options_.clock = &steadySeconds;
    if (!options_.post) options_.post = [](std::function<void()> f) { runOnMain(std::move(f)); };
    if (!options_.postAfter)
        options_.postAfter = [](double seconds, std::function<void()> f) { runOnMainAfter(seconds, std::move(f)); };
    // Chunks shorter than one second are raised to one. For example, chunkSeconds 0.4 makes
    // chunkSamples_ equal to kCaptureSampleRate.
    chunkSamples_ = static_cast<std::uint64_t>(std::llround(std::max(options_.chunkSeconds, 1.0) * kCaptureSampleRate));

    std::error_code ec;
    // A failure to create the folder is not reported here. Opening the first chunk fails instead
    // and throws with the writer's error.
    std::filesystem::create_directories(options_.folder, ec);
    std::string error;
    auto writer = openChunk(1, error);
    if (!writer) throw MeetingRecorderError("Cannot write the recording in " + options_.folder.string() + ": " + error);
    {
        std::lock_guard lock(mutex_);
        writer_ = std::move(writer);
        chunkIndex_ = 1;
        chunkWritten_ = totalWritten_ = 0;
        overflow_.clear();
        rollQueued_ = false;
        paused_ = false;
        writeError_ = 0;
        skippedSeconds_ = pendingGapSeconds_ = 0;
        pendingGapReason_.clear();
    }
    streamsLostAt_.reset();
    {
        std::lock_guard lock(mutex_);
        pausedSince_.reset();
        pausedTotal_ = 0;
        stoppedAt_.reset();
        startedAt_ = options_.clock();
    }

    CaptureSession::Options mic;
    mic.sourceName = options_.microphoneSource;
    mic.ringSeconds = 0.5;
    mic.opener = options_.opener;
    mic.clock = options_.clock;
    microphone_ = CaptureSession::open(mic);
    // When the microphone cannot open, the writer is dropped and the empty first chunk file is
    // deleted before the throw, so a failed start leaves no file behind.
    if (microphone_->state() != CaptureSession::State::running) {
        const std::string why = microphone_->error();
        microphone_.reset();
        std::lock_guard lock(mutex_);
        writer_.reset();
        std::filesystem::remove(chunkPath(1), ec);
        throw MeetingRecorderError(why.empty() ? "The microphone could not be opened." : why);
    }
    if (options_.captureSystemSound) {
        CaptureSession::Options monitor = mic;
        monitor.sourceName = options_.systemSource;
        systemSession_ = CaptureSession::open(monitor);
        // A missing system source is not fatal: the recording goes on with the microphone alone
        // and one printed line.
        if (systemSession_->state() != CaptureSession::State::running) {
            std::cout << "[MeetingRecorder] System sound is not recorded: " << systemSession_->error() << std::endl;
            systemSession_.reset();
        }
    }
    // active_ is set before subscribing and watching. recordings_ is bumped so that watch loops
    // posted by an earlier recording stop at their next tick.
    active_ = true;
    subscribeStreams();
    ++recordings_;
    watch();
}

void MeetingRecorder::subscribeStreams() {
    if (systemSession_) {
        // The mixer exists before either subscription, because both callbacks push into it. The
        // microphone is input 0 and the system sound input 1, and the mixed output goes through
        // take().
        mixer_ = std::make_unique<MeetingAudioMixer>(
            kMixerMaxLag, [this](const std::int16_t* s, std::size_t n) { take(s, n); });
        microphone_->subscribe([this](const std::int16_t* s, std::size_t n) { mixer_->push(0, s, n); });
        systemSession_->subscribe([this](const std::int16_t* s, std::size_t n) { mixer_->push(1, s, n); });
    } else {
        microphone_->subscribe([this](const std::int16_t* s, std::size_t n) { take(s, n); });
    }
}

void MeetingRecorder::watch() {
    if (!active_) return;
    // A pending streamsLostAt_ means a reconnect is already under way, so each tick retries until
    // reopenStreams succeeds or gives up.
    const bool ended = streamsLostAt_ || (microphone_ && microphone_->streamEnded()) ||
                       (systemSession_ && systemSession_->streamEnded());
    if (ended && !reopenStreams()) return;  // the recording has stopped
    // The next check, unless this recording has ended (a later one has its own).
    std::weak_ptr<MeetingRecorder*> weak = alive_;
    options_.postAfter(kWatchSeconds, [weak, recording = recordings_] {
        // The tick runs only if the recorder is alive and the recording counter still matches the
        // one captured when it was posted.
        if (auto alive = weak.lock(); alive && *alive && (*alive)->recordings_ == recording) (*alive)->watch();
    });
}

// The sound server ended the streams: open them again (the server may take
// a moment to come back). Once they run, the chunk so far is closed with the
// time not recorded after it. False when the recording has stopped instead.
bool MeetingRecorder::reopenStreams() {
    // This is computed before closeSessions clears systemSession_. On later retries the session is
    // already gone, so the captureSystemSound option decides instead.
    const bool systemSound = systemSession_ != nullptr || (streamsLostAt_ && options_.captureSystemSound);
    if (!streamsLostAt_) {
        streamsLostAt_ = options_.clock();
        std::cout << "[MeetingRecorder] The sound server ended the recording streams; opening them again" << std::endl;
        closeSessions();
    }
    CaptureSession::Options mic;
    mic.sourceName = options_.microphoneSource;
    mic.ringSeconds = 0.5;
    mic.opener = options_.opener;
    mic.clock = options_.clock;
    auto microphone = CaptureSession::open(mic);
    if (microphone->state() == CaptureSession::State::running) {
        microphone_ = std::move(microphone);
        if (systemSound) {
            CaptureSession::Options monitor = mic;
            monitor.sourceName = options_.systemSource;
            systemSession_ = CaptureSession::open(monitor);
            if (systemSession_->state() != CaptureSession::State::running) {
                std::cout << "[MeetingRecorder] System sound is no longer recorded: " << systemSession_->error()
                          << std::endl;
                systemSession_.reset();
            }
        }
        const double lostFor = options_.clock() - *streamsLostAt_;
        streamsLostAt_.reset();
        {
            std::lock_guard lock(mutex_);
            // What was recorded counts the samples written, those waiting in overflow_ and earlier
            // gaps. For example, 125 active seconds against 120 recorded leaves a 5-second gap,
            // which is attached to the chunk that roll() closes next.
            const double recorded =
                static_cast<double>(totalWritten_ + chunkWritten_ + overflow_.size()) / kCaptureSampleRate +
                skippedSeconds_;
            pendingGapSeconds_ = std::max(0.0, activeSecondsLocked() - recorded);
            pendingGapReason_ = "the sound server restarted";
            // Queuing a roll forces roll() to close the current chunk even though it is not full,
            // so the gap falls between two files.
            rollQueued_ = true;
        }
        roll();
        // roll() clears active_ when the next file cannot open. Subscribing then would feed a
        // recording that has already ended.
        if (!active_) return false;
        subscribeStreams();
        std::cout << "[MeetingRecorder] Recording again after " << static_cast<int>(lostFor * 1000) << " ms"
                  << std::endl;
        return true;
    }
    // Inside reconnectSeconds, returning true keeps watch() polling, and the next tick tries
    // again.
    if (options_.clock() - *streamsLostAt_ < options_.reconnectSeconds) return true;
    // The server did not come back: the meeting ends with what it has.
    std::cout << "[MeetingRecorder] No sound server: " << microphone->error() << std::endl;
    streamsLostAt_.reset();
    active_ = false;
    std::unique_ptr<AudioFileWriter> writer;
    MeetingChunkFile chunk;
    {
        std::lock_guard lock(mutex_);
        stoppedAt_ = options_.clock();
        writer = std::move(writer_);
        // The last chunk's gap runs up to the stop time and covers the whole outage.
        chunk = {chunkIndex_, chunkPath(chunkIndex_),
                 static_cast<double>(totalWritten_) / kCaptureSampleRate + skippedSeconds_,
                 static_cast<double>(chunkWritten_) / kCaptureSampleRate, 0, {}};
        totalWritten_ += chunkWritten_;
        chunkWritten_ = 0;
        chunk.unrecordedSecondsAfter = std::max(0.0, activeSecondsLocked() - chunk.startSeconds - chunk.seconds);
        chunk.unrecordedReason = "the sound server stopped";
    }
    if (writer) writer->finish();
    // A chunk cut short before receiving any audio is deleted but still reported, so its
    // unrecorded time is not lost.
    if (chunk.seconds <= 0) {
        std::error_code ec;
        std::filesystem::remove(chunk.file, ec);
    }
    if (onChunkReady) onChunkReady(chunk);
    if (onFailure) onFailure("The sound server stopped \u2014 meeting recording stopped");
    return false;
}

void MeetingRecorder::take(const std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    // Audio is dropped while paused, after the writer is gone, and after a write error. Pausing
    // simply leaves time out of the files.
    if (paused_ || !writer_ || writeError_) return;
    if (onAudio) onAudio(samples, count);
    const std::uint64_t room = chunkSamples_ - std::min(chunkWritten_, chunkSamples_);
    // While overflow_ holds samples, new audio joins it rather than the file, so the order is
    // kept. For example, with chunkSamples_ 1000, chunkWritten_ 990 and count 32, 10 samples are
    // written and 22 are kept.
    const std::size_t now = overflow_.empty() ? static_cast<std::size_t>(std::min<std::uint64_t>(room, count)) : 0;
    if (now > 0) {
        if (!writer_->write(samples, now)) {
            writeFailedLocked();
            return;
        }
        chunkWritten_ += now;
    }
    if (now < count) {
        // The overflow is capped at kMaxOverflow, and anything past the cap is dropped.
        const std::size_t keep = std::min(count - now, kMaxOverflow - std::min(kMaxOverflow, overflow_.size()));
        overflow_.insert(overflow_.end(), samples + now, samples + now + keep);
    }
    // rollQueued_ makes sure one roll is posted per full chunk, however many fragments arrive
    // before it runs.
    if (chunkWritten_ >= chunkSamples_ && !rollQueued_) {
        rollQueued_ = true;
        std::weak_ptr<MeetingRecorder*> weak = alive_;
        options_.post([weak] {
            if (auto alive = weak.lock(); alive && *alive) (*alive)->roll();
        });
    }
}

void MeetingRecorder::roll() {
    if (!active_) return;
    std::string error;
    int next;
    {
        std::lock_guard lock(mutex_);
        // This test makes a stale or repeated post do nothing once another call has already
        // rolled.
        if (!rollQueued_) return;
        next = chunkIndex_ + 1;
    }
    // The file opens before the lock is taken: the capture thread only waits
    // for the swap.
    auto writer = openChunk(next, error);
    const bool opened = writer != nullptr;
    // errno is read straight after the failed open, before other calls can change it. An errno of
    // 0 becomes EIO so the failure message still has a cause.
    const int openError = opened ? 0 : (errno ? errno : EIO);
    std::unique_ptr<AudioFileWriter> finished;
    MeetingChunkFile chunk;
    {
        std::lock_guard lock(mutex_);
        chunk = {chunkIndex_, chunkPath(chunkIndex_),
                 static_cast<double>(totalWritten_) / kCaptureSampleRate + skippedSeconds_,
                 static_cast<double>(chunkWritten_) / kCaptureSampleRate, 0, {}};
        if (pendingGapSeconds_ > 0) {
            chunk.unrecordedSecondsAfter = pendingGapSeconds_;
            chunk.unrecordedReason = pendingGapReason_;
            skippedSeconds_ += pendingGapSeconds_;
        }
        pendingGapSeconds_ = 0;
        // When the open failed, writer_ is left empty, so take() drops all audio from here on.
        finished = std::move(writer_);
        totalWritten_ += chunkWritten_;
        chunkWritten_ = 0;
        rollQueued_ = false;
        if (writer) {
            writer_ = std::move(writer);
            chunkIndex_ = next;
            // The audio that arrived past the full chunk opens the next one
            // (at most one chunk of it: a longer backlog rolls again).
            std::vector<std::int16_t> backlog;
            backlog.swap(overflow_);
            // At most one chunk of backlog is written. If that fills the new chunk, the rest stays
            // in overflow_ and another roll is posted below.
            const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(backlog.size(), chunkSamples_));
            if (now > 0 && !writer_->write(backlog.data(), now)) writeFailedLocked();
            chunkWritten_ = writeError_ ? 0 : now;
            overflow_.assign(backlog.begin() + static_cast<std::ptrdiff_t>(now), backlog.end());
            if (chunkWritten_ >= chunkSamples_) {
                rollQueued_ = true;
                std::weak_ptr<MeetingRecorder*> weak = alive_;
                options_.post([weak] {
                    if (auto alive = weak.lock(); alive && *alive) (*alive)->roll();
                });
            }
        }
    }
    // finish() runs outside the lock, so capture threads are not held up while the old file is
    // closed.
    finished->finish();
    if (chunk.seconds <= 0) {
        // Cut short before any audio (the sound server restarted right after a roll).
        std::error_code ec;
        std::filesystem::remove(chunk.file, ec);
    }
    if (!opened) {
        std::cout << "[MeetingRecorder] Failed to start next chunk: " << error << std::endl;
        active_ = false;
        closeSessions();
        const int why = openError;
        {
            std::lock_guard lock(mutex_);
            stoppedAt_ = options_.clock();
        }
        // The failure's gap runs from the end of the last chunk to the stop time.
        chunk.unrecordedSecondsAfter = std::max(0.0, activeSeconds() - chunk.startSeconds - chunk.seconds);
        chunk.unrecordedReason = diskIsFull(why) ? "the disk is full" : "the recording could not be written";
        if (onChunkReady) onChunkReady(chunk);
        if (onFailure) onFailure(failureMessage(why));
        return;
    }
    if (onChunkReady) onChunkReady(chunk);
}

void MeetingRecorder::writeFailedLocked() {
    // Noticed at once: the owner stops the recording and keeps what reached
    // the disk. Nothing is written after it.
    if (writeError_) return;
    // Only the first error is kept and posted. A writer errno of 0 is replaced with EIO.
    writeError_ = writer_->writeErrno() ? writer_->writeErrno() : EIO;
    std::weak_ptr<MeetingRecorder*> weak = alive_;
    options_.post([weak] {
        if (auto alive = weak.lock(); alive && *alive) (*alive)->writeFailed();
    });
}

void MeetingRecorder::writeFailed() {
    if (!active_) return;
    // The moment is taken before the sessions close, so the time spent closing is not counted.
    const double moment = options_.clock();
    active_ = false;
    closeSessions();
    std::unique_ptr<AudioFileWriter> writer;
    MeetingChunkFile chunk;
    int error;
    {
        std::lock_guard lock(mutex_);
        writer = std::move(writer_);
        error = writeError_;
        stoppedAt_ = moment;
        chunk.index = chunkIndex_;
        chunk.file = chunkPath(chunkIndex_);
        chunk.startSeconds = static_cast<double>(totalWritten_) / kCaptureSampleRate + skippedSeconds_;
    }
    std::cout << "[MeetingRecorder] Writing " << chunk.file.filename().string()
              << " failed: " << std::strerror(error) << std::endl;
    // The chunk keeps what reached the disk (its header says how much).
    if (writer) writer->finish();
    // The header repair reports how many samples reached the disk, or none at all, which counts as
    // 0. The chunk's length and the running total use that count rather than chunkWritten_.
    const std::uint64_t kept = AudioFileWriter::repairWavHeader(chunk.file).value_or(0);
    chunk.seconds = static_cast<double>(kept) / kCaptureSampleRate;
    {
        std::lock_guard lock(mutex_);
        totalWritten_ += kept;
        chunkWritten_ = 0;
        // Buffered audio is discarded, and no roll stays queued for a recording that has ended.
        overflow_.clear();
        rollQueued_ = false;
    }
    chunk.unrecordedSecondsAfter = std::max(0.0, activeSeconds() - chunk.startSeconds - chunk.seconds);
    chunk.unrecordedReason = diskIsFull(error) ? "the disk is full" : "the recording could not be written";
    if (kept == 0) {
        std::error_code ec;
        std::filesystem::remove(chunk.file, ec);
    }
    if (onChunkReady) onChunkReady(chunk);
    if (onFailure) onFailure(failureMessage(error));
}

std::optional<MeetingChunkFile> MeetingRecorder::stop() {
    if (!active_) return std::nullopt;
    // The audio up to this moment is delivered before the streams close.
    const double moment = options_.clock();
    // Each source is drained up to the stop moment, for at most kDrainSeconds. The mixer flush
    // then passes on the unpaired remainder, with silence for the other side.
    if (microphone_) microphone_->drainAndClose(moment, kDrainSeconds);
    if (systemSession_) systemSession_->drainAndClose(moment, kDrainSeconds);
    if (mixer_) mixer_->flush();
    // A chunk that filled up just now rolls first.
    bool full;
    {
        std::lock_guard lock(mutex_);
        full = rollQueued_;
    }
    // Full chunks roll until none is queued, unless a roll fails and clears active_.
    while (full && active_) {
        roll();
        std::lock_guard lock(mutex_);
        full = rollQueued_;
    }
    active_ = false;
    closeSessions();
    std::lock_guard lock(mutex_);
    stoppedAt_ = moment;
    // When a failed roll has already dropped the writer, there is no last chunk to return.
    if (!writer_) return std::nullopt;
    writer_->finish();
    writer_.reset();
    const MeetingChunkFile chunk{chunkIndex_, chunkPath(chunkIndex_),
                                 static_cast<double>(totalWritten_) / kCaptureSampleRate + skippedSeconds_,
                                 static_cast<double>(chunkWritten_) / kCaptureSampleRate, 0, {}};
    totalWritten_ += chunkWritten_;
    // A last chunk with no audio is deleted and not returned. Its total is still added, and
    // stoppedAt_ is already set.
    if (chunkWritten_ == 0) {
        std::error_code ec;
        std::filesystem::remove(chunk.file, ec);
        return std::nullopt;
    }
    return chunk;
}

void MeetingRecorder::closeSessions() {
    // The sessions close before the mixer is released, because their callbacks push into mixer_.
    if (microphone_) microphone_->close();
    if (systemSession_) systemSession_->close();
    microphone_.reset();
    systemSession_.reset();
    mixer_.reset();
}

void MeetingRecorder::pause() {
    if (!active_) return;
    std::lock_guard lock(mutex_);
    if (paused_) return;
    paused_ = true;
    // pausedSince_ marks when the pause began. activeSecondsLocked counts an open pause, and
    // resume adds it to pausedTotal_.
    pausedSince_ = options_.clock();
}

void MeetingRecorder::resume() {
    if (!active_) return;
    std::lock_guard lock(mutex_);
    if (!paused_) return;
    paused_ = false;
    if (pausedSince_) pausedTotal_ += options_.clock() - *pausedSince_;
    pausedSince_.reset();
}

bool MeetingRecorder::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

double MeetingRecorder::activeSeconds() const {
    // Before the first start there is no clock, so the result is 0.
    if (!options_.clock) return 0;
    std::lock_guard lock(mutex_);
    return activeSecondsLocked();
}

double MeetingRecorder::activeSecondsLocked() const {
    // For example, started at 100 and now 160, with 10 seconds paused earlier and paused again
    // since 150, gives 60 - 20 = 40 seconds.
    const double now = stoppedAt_.value_or(options_.clock());
    double paused = pausedTotal_;
    if (pausedSince_) paused += now - *pausedSince_;
    return std::max(0.0, now - startedAt_ - paused);
}

}  // namespace talvex
