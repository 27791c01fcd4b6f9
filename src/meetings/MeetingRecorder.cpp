#include "meetings/MeetingRecorder.h"

#include "core/SteadyClock.h"
#include "core/Threading.h"
#include "meetings/MeetingAudioMixer.h"
#include "platform/AudioFileWriter.h"

#include <cmath>
#include <cstdio>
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

}  // namespace

double MeetingRecorder::chunkSecondsFromEnvironment() {
    if (const char* value = std::getenv("TALVEX_MEETING_CHUNK_SECONDS")) {
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (end != value && std::isfinite(seconds) && seconds >= 1.0) return seconds;
    }
    return kDefaultChunkSeconds;
}

MeetingRecorder::MeetingRecorder() : alive_(std::make_shared<MeetingRecorder*>(this)) {}

MeetingRecorder::~MeetingRecorder() {
    *alive_ = nullptr;
    closeSessions();
    std::lock_guard lock(mutex_);
    if (writer_) writer_->finish();
}

std::filesystem::path MeetingRecorder::chunkPath(int index) const {
    char name[32];
    std::snprintf(name, sizeof name, "chunk-%04d.wav", index);
    return options_.folder / name;
}

std::unique_ptr<AudioFileWriter> MeetingRecorder::openChunk(int index, std::string& error) const {
    return AudioFileWriter::create(chunkPath(index), AudioFileKind::wav, kCaptureSampleRate, 0, error);
}

void MeetingRecorder::start(Options options) {
    if (active_) return;
    options_ = std::move(options);
    if (!options_.clock) options_.clock = &steadySeconds;
    if (!options_.post) options_.post = [](std::function<void()> f) { runOnMain(std::move(f)); };
    chunkSamples_ = static_cast<std::uint64_t>(std::llround(std::max(options_.chunkSeconds, 1.0) * kCaptureSampleRate));

    std::error_code ec;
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
    }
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
        if (systemSession_->state() != CaptureSession::State::running) {
            std::cout << "[MeetingRecorder] System sound is not recorded: " << systemSession_->error() << std::endl;
            systemSession_.reset();
        }
    }
    active_ = true;
    if (systemSession_) {
        mixer_ = std::make_unique<MeetingAudioMixer>(
            kMixerMaxLag, [this](const std::int16_t* s, std::size_t n) { take(s, n); });
        microphone_->subscribe([this](const std::int16_t* s, std::size_t n) { mixer_->push(0, s, n); });
        systemSession_->subscribe([this](const std::int16_t* s, std::size_t n) { mixer_->push(1, s, n); });
    } else {
        microphone_->subscribe([this](const std::int16_t* s, std::size_t n) { take(s, n); });
    }
}

void MeetingRecorder::take(const std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (paused_ || !writer_) return;
    if (onAudio) onAudio(samples, count);
    const std::uint64_t room = chunkSamples_ - std::min(chunkWritten_, chunkSamples_);
    const std::size_t now = overflow_.empty() ? static_cast<std::size_t>(std::min<std::uint64_t>(room, count)) : 0;
    if (now > 0) {
        writer_->write(samples, now);
        chunkWritten_ += now;
    }
    if (now < count) {
        const std::size_t keep = std::min(count - now, kMaxOverflow - std::min(kMaxOverflow, overflow_.size()));
        overflow_.insert(overflow_.end(), samples + now, samples + now + keep);
    }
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
        if (!rollQueued_) return;
        next = chunkIndex_ + 1;
    }
    // The file opens before the lock is taken: the capture thread only waits
    // for the swap.
    auto writer = openChunk(next, error);
    const bool opened = writer != nullptr;
    std::unique_ptr<AudioFileWriter> finished;
    MeetingChunkFile chunk;
    {
        std::lock_guard lock(mutex_);
        chunk = {chunkIndex_, chunkPath(chunkIndex_), static_cast<double>(totalWritten_) / kCaptureSampleRate,
                 static_cast<double>(chunkWritten_) / kCaptureSampleRate};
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
            const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(backlog.size(), chunkSamples_));
            if (now > 0) writer_->write(backlog.data(), now);
            chunkWritten_ = now;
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
    finished->finish();
    if (!opened) {
        std::cout << "[MeetingRecorder] Failed to start next chunk: " << error << std::endl;
        active_ = false;
        closeSessions();
        if (onChunkReady) onChunkReady(chunk);
        if (onFailure) onFailure(error);
        return;
    }
    if (onChunkReady) onChunkReady(chunk);
}

std::optional<MeetingChunkFile> MeetingRecorder::stop() {
    if (!active_) return std::nullopt;
    // The audio up to this moment is delivered before the streams close.
    const double moment = options_.clock();
    if (microphone_) microphone_->drainAndClose(moment, kDrainSeconds);
    if (systemSession_) systemSession_->drainAndClose(moment, kDrainSeconds);
    if (mixer_) mixer_->flush();
    // A chunk that filled up just now rolls first.
    bool full;
    {
        std::lock_guard lock(mutex_);
        full = rollQueued_;
    }
    while (full && active_) {
        roll();
        std::lock_guard lock(mutex_);
        full = rollQueued_;
    }
    active_ = false;
    closeSessions();
    std::lock_guard lock(mutex_);
    stoppedAt_ = moment;
    if (!writer_) return std::nullopt;
    writer_->finish();
    writer_.reset();
    const MeetingChunkFile chunk{chunkIndex_, chunkPath(chunkIndex_),
                                 static_cast<double>(totalWritten_) / kCaptureSampleRate,
                                 static_cast<double>(chunkWritten_) / kCaptureSampleRate};
    totalWritten_ += chunkWritten_;
    if (chunkWritten_ == 0) {
        std::error_code ec;
        std::filesystem::remove(chunk.file, ec);
        return std::nullopt;
    }
    return chunk;
}

void MeetingRecorder::closeSessions() {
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
    if (!options_.clock) return 0;
    std::lock_guard lock(mutex_);
    const double now = stoppedAt_.value_or(options_.clock());
    double paused = pausedTotal_;
    if (pausedSince_) paused += now - *pausedSince_;
    return std::max(0.0, now - startedAt_ - paused);
}

}  // namespace talvex
