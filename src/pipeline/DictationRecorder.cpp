/*
 * Records microphone audio into a temporary file while keeping a running level meter. Both start
 * overloads check their session and funnel into begin, which creates the file writer, resets the
 * meter and subscribes onSamples to the session. From then on the capture thread writes samples
 * and adds squared amplitudes under meterMutex_. stop unsubscribes first, so no callback touches
 * the writer while it is finished and released, and averagePowerDb turns the gathered sums into
 * one dB value per call.
 */
#include "pipeline/DictationRecorder.h"

#include "core/VantorError.h"
#include "config/Catalogues.h"
#include "platform/TempDirectory.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace talvex {

std::string_view DictationRecorder::fileExtension(RecordingFormat format) {
    return format == RecordingFormat::wav ? "wav" : "m4a";
}

DictationRecorder::~DictationRecorder() { stop(); }

std::filesystem::path DictationRecorder::start(RecordingFormat format) {
    // A repeated start while a recording runs returns the existing path, so no second session or
    // file is opened.
    if (session_ && currentFileURL_) return *currentFileURL_;
    auto session = CaptureSession::open({});
    if (session->state() != CaptureSession::State::running) {
        std::fprintf(stderr, "[Recorder] %s\n", session->error().c_str());
        throw VantorError::failedToStartRecording();
    }
    return begin(format, std::move(session), std::nullopt, true);
}

std::filesystem::path DictationRecorder::start(RecordingFormat format, std::shared_ptr<CaptureSession> session,
                                               std::optional<std::uint64_t> from) {
    if (session_ && currentFileURL_) return *currentFileURL_;
    if (!session || session->state() != CaptureSession::State::running) {
        const std::string error = session ? session->error() : std::string();
        std::fprintf(stderr, "[Recorder] %s\n", error.empty() ? "The microphone is not recording." : error.c_str());
        throw VantorError::failedToStartRecording();
    }
    return begin(format, std::move(session), from, false);
}

std::filesystem::path DictationRecorder::begin(RecordingFormat format, std::shared_ptr<CaptureSession> session,
                                               std::optional<std::uint64_t> from, bool ownSession) {
    // Only a session opened by start(format) is closed when setup fails; a caller's session stays
    // open for its owner.
    auto closeOwn = [&] {
        if (ownSession) session->close();
    };
    const auto dir = ensureTalvexTemporaryDirectory();
    if (!dir) {
        closeOwn();
        throw std::runtime_error("Could not create Talvex's temporary folder " + talvexTemporaryDirectory().string() +
                                 ". Check that it is not owned by another user.");
    }
    const auto path = *dir / ("dictation-" + makeUUID() + "." + std::string(fileExtension(format)));
    std::string error;
    writer_ = AudioFileWriter::create(path, format == RecordingFormat::wav ? AudioFileKind::wav : AudioFileKind::m4a,
                                      kSampleRate, kM4aBitRate, error);
    if (!writer_) {
        closeOwn();
        throw std::runtime_error("Could not create the recording file: " + error);
    }
    {
        // Clearing the meter under the lock drops levels left from an earlier recording, so the
        // first averagePowerDb reflects only this one.
        std::lock_guard lock(meterMutex_);
        meterSumSquares_ = 0;
        meterCount_ = 0;
        lastLevelDb_ = -160.0f;
    }
    samplesWritten_.store(0);
    session_ = std::move(session);
    ownsSession_ = ownSession;
    // Subscribing comes after writer_, session_ and ownsSession_ are set, because onSamples writes
    // through writer_ once samples arrive; the path is published last.
    subscription_ = session_->subscribe(
        [this](const std::int16_t* samples, std::size_t count) { onSamples(samples, count); }, from);
    currentFileURL_ = path;
    return path;
}

std::optional<std::filesystem::path> DictationRecorder::stop() {
    if (!session_) return std::nullopt;
    session_->unsubscribe(subscription_);  // no sample arrives after this
    if (ownsSession_) session_->close();
    session_.reset();
    subscription_ = 0;
    ownsSession_ = false;
    // A failed finish is only reported; the path is still returned.
    if (writer_ && !writer_->finish()) {
        std::fprintf(stderr, "[Recorder] Could not complete %s (disk full?).\n",
                     currentFileURL_ ? currentFileURL_->c_str() : "the recording");
    }
    writer_.reset();
    auto url = currentFileURL_;
    currentFileURL_.reset();
    std::lock_guard lock(meterMutex_);
    lastLevelDb_ = -160.0f;
    return url;
}

float DictationRecorder::averagePowerDb() {
    std::lock_guard lock(meterMutex_);
    if (meterCount_ > 0) {
        // The level is recomputed only when samples arrived since the last call, then the sums are
        // cleared so each call averages one interval; with none, the previous level is repeated.
        lastLevelDb_ = levelDbFromSumSquares(meterSumSquares_, meterCount_);
        meterSumSquares_ = 0;
        meterCount_ = 0;
    }
    return lastLevelDb_;
}

void DictationRecorder::onSamples(const std::int16_t* samples, std::size_t count) {
    writer_->write(samples, count);
    samplesWritten_.fetch_add(count);
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Dividing by 32768 maps int16 samples into [-1, 1): a sample of 16384 becomes 0.5 and
        // adds 0.25 to the sum.
        const double s = samples[i] / 32768.0;
        sum += s * s;
    }
    // The sum is built before taking the lock, so the capture thread holds meterMutex_ only for
    // two additions.
    std::lock_guard lock(meterMutex_);
    meterSumSquares_ += sum;
    meterCount_ += count;
}

}  // namespace talvex
