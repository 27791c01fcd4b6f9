// Dictation (see DictationController.h).
#include "core/GlobalPool.h"
#include "core/Semaphore.h"
#include "core/SteadyClock.h"
#include "core/TalvexLogger.h"
#include "core/VantorError.h"
#include "core/Threading.h"
#include "app/DictationController.h"
#include "app/MenuItems.h"
#include "backends/gemini/AudioProcessing.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/engines/EngineRegistry.h"
#include "backends/gemini/GeminiClientCache.h"
#include "backends/gemini/GeminiPrompts.h"
#include "backends/speech/AppleSpeechClient.h"
#include "backends/speech/LiveDictationStreamer.h"
#include "commands/DesktopActions.h"
#include "commands/VoiceWorkflowActions.h"
#include "config/UsedRanges.h"
#include "config/UserProfileStore.h"
#include "input/AccessibilityInspector.h"
#include "core/PlatformText.h"
#include "input/PasteInjector.h"
#include "pipeline/AudioInputDeviceManager.h"
#include "pipeline/DictationContextCapture.h"
#include "pipeline/FileAudioExtractor.h"
#include "pipeline/TalvexTone.h"
#include "platform/Clipboard.h"
#include "platform/Workspace.h"
#include "text/TranscriptPostProcessor.h"
#include "hud/LiveCaptionOverlay.h"
#include "hud/VisualCueHUD.h"
#include "input/HotkeyFormat.h"
#include "input/PermissionGate.h"
#include "ui/MenuBarController.h"
#include "ui/MenuBarModel.h"
#include "backends/engines/EngineRegistry.h"
#include "hud/SystemPalette.h"

#include <QDate>
#include <atomic>
#include <QLocale>
#include <QString>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace talvex {

namespace {

// Writes one line to standard output and flushes it, so progress lines appear at once even when
// output is piped.
void printLine(const std::string& line) { std::cout << line << std::endl; }

// The Gemini client as the pipeline sees it, with the user's vocabulary in the prompt.
class GeminiFormatter : public DictationFormatter {
public:
    // Holds the client by shared_ptr, so the client lives as long as the pipeline keeps this
    // formatter.
    explicit GeminiFormatter(std::shared_ptr<GeminiClient> client) : client_(std::move(client)) {}
    std::string transformDictatedText(const std::string& transcript, const FlowConfig& config,
                                      const DictationContext& context) override {
        // Each call adds the user's profile context from UserProfileStore, built anew for every
        // transcript.
        return client_->transformDictatedText(transcript, config, context,
                                              UserProfileStore::shared().buildProfileContext());
    }
    // The same client also serves the history transforms.
    HistoryTextTransformer& historyTransformer() override { return *client_; }

private:
    std::shared_ptr<GeminiClient> client_;
};

// The user's full name: the password database's GECOS field, else the login name.
std::string fullUserName() {
    // getpwuid can return null for an unknown uid; the function then returns an empty name.
    if (const passwd* pw = ::getpwuid(::getuid())) {
        std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        // GECOS can hold several comma-separated parts and only the first is kept, e.g. "A B,Room
        // 4" gives "A B". With no comma, find returns npos and the whole field is kept.
        gecos = gecos.substr(0, gecos.find(','));
        if (!gecos.empty()) return gecos;
        // An empty full name falls back to the login name.
        if (pw->pw_name) return pw->pw_name;
    }
    return "";
}

// Stops a timer and frees it once control is back in the event loop: the timer
// may be the one whose timeout is running right now.
void discardTimer(QTimer*& timer) {
    if (!timer) return;
    timer->stop();
    // Nulling the pointer makes repeated discards harmless, because the early return above catches
    // them.
    timer->deleteLater();
    timer = nullptr;
}

// The dictation's microphone: a pre-roll session opens asynchronously on the
// preferred microphone and never on a Bluetooth one; any other opens here.
std::unique_ptr<DictationCapture> makeDictationCapture(const FlowConfig* config,
                                                       DictationCapture::Borrower wakeWordSession) {
    // The factory's flag says whether the session is for pre-roll. config is read through a
    // pointer at call time, so a changed preferred microphone applies to the next opening.
    return std::make_unique<DictationCapture>(
        [config](bool forPreRoll) {
            CaptureSession::Options options;
            // A session opened at the hold start itself uses default options, not the preferred
            // microphone.
            if (!forPreRoll) return CaptureSession::open(options);
            // A preferred microphone that is gone falls back to the default in the stream.
            options.sourceName = config->preferredInputDeviceUID.value_or("");
            options.skipBluetooth = true;
            return CaptureSession::openAsync(options);
        },
        std::move(wakeWordSession));
}

// How long a release waits for the audio captured up to it.
constexpr double kReleaseDrainSeconds = 0.06;

void replaceAll(std::string& text, const std::string& token, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains the token is not
    // expanded again: ":date" replaced by "x:date" stays "x:date".
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

}  // namespace

// Tokenises all three texts the same way. It reports a change only when the field before and after
// have the same number of words, exactly one position differs, and the old word is among the
// dictated words. Before "hello wrold", after "hello world" and inserted "wrold" give ("wrold",
// "world"). Both words are returned lowercased.
std::optional<std::pair<std::string, std::string>> detectSingleWordReplacement(const std::string& before,
                                                                               const std::string& after,
                                                                               const std::string& inserted) {
    auto tokens = [](const std::string& s) {
        std::vector<QString> out;
        QString current;
        // Lowercased first, so a change only in letter case is not reported.
        for (const QChar c : QString::fromStdString(s).toLower()) {
            // Letters, digits and combining marks build words; any other character ends the
            // current word.
            if (c.isLetterOrNumber() || c.isMark()) {
                current += c;
            } else if (!current.isEmpty()) {
                out.push_back(current);
                current.clear();
            }
        }
        if (!current.isEmpty()) out.push_back(current);
        return out;
    };
    const auto b = tokens(before), a = tokens(after), ins = tokens(inserted);
    // An added or removed word changes the count, which rules the edit out.
    if (b.size() != a.size()) return std::nullopt;
    std::optional<std::size_t> changed;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == a[i]) continue;
        if (changed) return std::nullopt;  // more than one word changed
        changed = i;
    }
    // Identical word lists mean nothing was replaced.
    if (!changed) return std::nullopt;
    // The replaced word must come from the dictated text, so an edit elsewhere in the field is
    // ignored.
    if (std::find(ins.begin(), ins.end(), b[*changed]) == ins.end()) return std::nullopt;
    return std::make_pair(b[*changed].toStdString(), a[*changed].toStdString());
}

DictationController::DictationController(std::shared_ptr<ServiceParts> parts, Links links)
    : parts_(std::move(parts)), config_(parts_->config()), links_(std::move(links)) {}

std::shared_ptr<DictationController> DictationController::create(std::shared_ptr<ServiceParts> parts, Links links) {
    auto controller = std::shared_ptr<DictationController>(new DictationController(std::move(parts), std::move(links)));
    // Pieces whose callbacks hold the controller weakly need the shared_ptr.
    controller->pipeline_ = std::make_shared<DictationPipeline>(controller->pipelineEnvironment());
    // Like the pipeline, the supervisor is built only after the shared_ptr exists, because
    // hotkeyCallbacks needs weak_from_this to yield a usable pointer.
    controller->hotkeySupervisor_ = std::make_unique<HotkeyListenerSupervisor>(controller->hotkeyCallbacks());
    return controller;
}

// The timers are held through raw pointers and freed together with the controller.
DictationController::~DictationController() {
    delete autoStopTimer_;
    delete meteringTimer_;
    delete correctionPollTimer_;
}

void DictationController::showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) const {
    VisualCueHUD::shared().show(message, color, autoHide);
}

// ---- Press handling and recording ------------------------------------------

void DictationController::handlePressState(bool pressed) {
    // A press while idle starts a hotkey recording that is not a continuous chunk. A press while
    // recording, and any release, both go to stopRecording, which returns at once when nothing is
    // recording.
    if (pressed && !isRecording_) {
        isContinuousChunk_ = false;
        startRecording();
    } else {
        stopRecording();
    }
}

DictationCapture& DictationController::dictationCapture() {
    // Created lazily on first use. The borrower looks up the wake word's open session through
    // links_ at the moment of borrowing, and returns null once the controller is gone.
    if (!dictationCapture_) {
        std::weak_ptr<DictationController> weak = weak_from_this();
        dictationCapture_ = makeDictationCapture(&config_, [weak]() -> std::shared_ptr<CaptureSession> {
            auto self = weak.lock();
            if (!self) return nullptr;
            return self->links_.wakeWordSession();
        });
    }
    return *dictationCapture_;
}

void DictationController::handleMayBecomeHold() {
    DictationCapture::Busy busy;
    // Gathers every reason the key-down must not open the pre-roll microphone; mayBecomeHold
    // decides with these and the current time.
    busy.preRollDisabled = !config_.captureFromKeyDown;
    busy.recording = isRecording_;
    busy.commandMode = links_.isCommandModeActive();
    busy.paused = !isListenerEnabled_;
    busy.meeting = links_.isMeetingRecording();
    busy.wakeWordListening = links_.wakeWordListeningForCapture();
    dictationCapture().mayBecomeHold(busy, steadySeconds());
}

void DictationController::handleHoldAbandoned() {
    // Nothing to release if no capture was ever created.
    if (dictationCapture_) dictationCapture_->abandoned();
}

void DictationController::startVoiceTriggeredRecording() {
    // A voice start is ignored during a recording or a command. Unlike startRecording, it does not
    // release the capture in that case.
    if (isRecording_ || links_.isCommandModeActive()) return;
    isVoiceTriggeredRecording_ = true;
    isContinuousChunk_ = false;
    startRecording();
}

void DictationController::startRecording() {
    // Makes sure dictationCapture_ exists before the guards below dereference it.
    dictationCapture();
    // One recorder: a command being recorded keeps it until the command key is let go.
    if (isRecording_ || links_.isCommandModeActive()) {
        // Releases any pre-roll session the key-down opened, since this press will not record.
        dictationCapture_->abandoned();
        return;
    }
    const FlowConfig& c = config_;
    // Checked before the microphone is taken, so a blocked field never starts the recorder.
    if (c.blockInSensitiveFields && AccessibilityInspector::focusedFieldLooksSensitive()) {
        dictationCapture_->abandoned();
        printLine("Blocked: focused field appears sensitive.");
        showHUD("Blocked in Sensitive Field", SystemColor::red, 1.2);
        isVoiceTriggeredRecording_ = false;
        return;
    }
    // Cleared on every start, so the later restore only undoes a switch this recording made.
    previousDefaultInputDevice_.reset();
    if (c.preferredInputDeviceUID && !c.preferredInputDeviceUID->empty()) {
        // Switches the system default input and keeps the previous default for
        // restorePreviousInputDevice. An empty result means the device was not found, and nothing
        // is restored later.
        previousDefaultInputDevice_ = AudioInputDeviceManager::setDefaultInputDevice(*c.preferredInputDeviceUID);
        if (!previousDefaultInputDevice_) showHUD("Mic Not Found", SystemColor::orange, 1.0);
    }
    // Records m4a only when compression is on and nothing needs raw samples: not the offline
    // fallback, not an engine that asks for uncompressed audio, and not a configured Parakeet.
    // Otherwise it records wav.
    const bool compressed = c.compressAudioForUpload && !c.enableOfflineWhisperFallback &&
                            !engineFor(c.transcriptionBackend)->needsUncompressedRecording() &&
                            !c.isParakeetConfigured();
    // The microphone opened at the key-down (its ring holds the audio since),
    // else one opened now. Its errors are reported here, at the hold start.
    DictationCapture::Taken capture = dictationCapture_->take();
    // The file and the live recogniser both start at this sample.
    const std::uint64_t firstSample = capture.firstSample;
    try {
        // A take without a session carries the error text, which is printed and then turned into
        // the generic start failure.
        if (!capture.session) {
            std::fprintf(stderr, "[Recorder] %s\n", capture.error.c_str());
            throw VantorError::failedToStartRecording();
        }
        parts_->recorder->start(compressed ? DictationRecorder::RecordingFormat::m4a : DictationRecorder::RecordingFormat::wav,
                         capture.session, firstSample);
    } catch (const std::exception& e) {
        // On failure the taken session is closed and the input device restored, undoing the steps
        // above before reporting.
        if (capture.session) capture.session->close();
        restorePreviousInputDevice();
        printLine(std::string("Start recording failed: ") + e.what());
        showHUD("Mic Error", SystemColor::red, 1.2);
        isVoiceTriggeredRecording_ = false;
        // The wake word may have handed its stream over for this recording.
        links_.resumeWakeWordAfterFailedRecording();
        return;
    }
    // Kept so stopRecording can drain and close it; the recorder and the live recogniser read from
    // this session.
    captureSession_ = capture.session;
    isRecording_ = true;
    // State is set only after the recorder started, so a failed start leaves isRecording_ false
    // and the stop paths return early.
    recordingStartedAt_ = steadySeconds();
    // The target application is captured at the start; the job built at release takes this
    // context.
    activeContext_ = captureDictationContext(c);
    TalvexTone::shared().playStart(c.soundMode);
    printLine("Recording (" + activeContext_.appName + ")...");
    links_.updateMenuBarState();
    showHUD("Listening", SystemColor::red, std::nullopt);
    // Endpointing restarts from recordingStartedAt_, which was set just above.
    resetEndpointing();
    links_.stopWakeWordListener();  // the recording has the microphone to itself
    auto& streamer = LiveDictationStreamer::shared();
    // The live recogniser hears the same samples as the file, from the same first one.
    if (streamer.startWithoutMicrophone(c.languageHint)) {
        // The recogniser is fed from firstSample on only if it started. Otherwise meteringTick
        // reads levels from the recorder.
        captureSession_->subscribe([](const std::int16_t* samples,
                                      std::size_t count) { LiveDictationStreamer::shared().feed(samples, count); },
                                   firstSample);
    }
    // Lets the model client warm up on the worker queue while the user speaks.
    parts_->geminiCache->prewarmDuringRecording(*parts_->workerQueue, c);
    startMeteringTimer();
    if (c.liveCaptionsEnabled) {
        auto& captions = LiveCaptionOverlay::shared();
        captions.setTranslateEnabled(c.liveCaptionsTranslationEnabled);
        captions.setTargetLanguage(c.liveCaptionsTargetLanguage);
        if (c.liveCaptionsTranslationEnabled) {
            std::weak_ptr<DictationController> weak = weak_from_this();
            // The translation callback keeps its own copy of the configuration as it was at the
            // start.
            const FlowConfig copy = c;
            captions.setOnTranslate([weak, copy](std::string text, std::string target,
                                                 std::function<void(std::optional<std::string>)> done) {
                globalAsync([weak, copy, text, target, done] {
                    auto self = weak.lock();
                    auto client = self ? self->parts_->getOrCreateGeminiClient(copy) : nullptr;
                    // Without a client, including after the controller is gone, the caption is
                    // handed back untranslated.
                    if (!client) return done(text);
                    client->translateForCaptions(text, target, [done](std::string translated) { done(translated); });
                });
            });
        } else {
            // An empty callback clears any translator left from an earlier recording that had
            // translation on.
            captions.setOnTranslate({});
        }
        captions.show();
    }
    std::weak_ptr<DictationController> weak = weak_from_this();
    // Live text feeds the captions and the hands-free stop word; stopRecording and cancelRecording
    // clear this callback.
    streamer.setTranscriptCallback([weak](const std::string& text) {
        if (auto self = weak.lock()) self->handleLiveTranscript(text);
    });
    // Armed last, once everything the stop path tears down exists.
    scheduleAutoStop();
}

void DictationController::resetEndpointing() {
    // Clears all endpointing state, then sets its start, falling back to now when no recording
    // start is set.
    endpoint_ = EndpointState{};
    endpoint_.recordingStartedAt = recordingStartedAt_.value_or(steadySeconds());
}

void DictationController::scheduleAutoStop() {
    // The configured maximum is clamped to its allowed range first.
    const std::int64_t seconds = usedRange::maxRecordingSeconds.clamp(config_.maxRecordingSeconds);
    discardTimer(autoStopTimer_);
    autoStopTimer_ = new QTimer();
    autoStopTimer_->setSingleShot(true);
    std::weak_ptr<DictationController> weak = weak_from_this();
    QObject::connect(autoStopTimer_, &QTimer::timeout, [weak, seconds] {
        auto self = weak.lock();
        if (!self || !self->isRecording_) return;
        printLine("Auto-stop recording (" + std::to_string(seconds) + "s reached).");
        self->stopRecording();
    });
    // Capped at 2,000,000 s before converting to milliseconds, so the product fits in int:
    // 2,000,000,000 ms is below 2,147,483,647.
    autoStopTimer_->start(static_cast<int>(std::min<std::int64_t>(seconds, 2'000'000) * 1000));
}

void DictationController::handleLiveTranscript(const std::string& text) {
    if (config_.liveCaptionsEnabled) LiveCaptionOverlay::shared().update(text);
    // Stop words are checked only while the wake word feature is on.
    if (!config_.wakeWordEnabled) return;
    if (auto word = handsFreeStopWord(text)) {
        printLine("[LiveStream] Hands-free stop word detected: " + *word + ". Stopping recording.");
        std::weak_ptr<DictationController> weak = weak_from_this();
        // The stop is posted to the main thread rather than run in the transcript callback.
        runOnMain([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->showHUD("Stopped", SystemColor::orange, 1.2);
            self->stopRecording();
        });
    }
}

void DictationController::startMeteringTimer() {
    // Any previous meter timer is discarded first, so only one timer ticks.
    discardTimer(meteringTimer_);
    meteringTimer_ = new QTimer();
    std::weak_ptr<DictationController> weak = weak_from_this();
    QObject::connect(meteringTimer_, &QTimer::timeout, [weak] {
        if (auto self = weak.lock()) self->meteringTick();
    });
    // Ticks every 50 ms, i.e. 20 times a second, driving the HUD level meter and voice
    // endpointing.
    meteringTimer_->start(50);
}

void DictationController::meteringTick() {
    if (!isRecording_) return;
    auto& streamer = LiveDictationStreamer::shared();
    // The level comes from the live recogniser while it runs, and otherwise from the recorder.
    const float level = streamer.isRunning() ? streamer.currentAudioLevelDb() : parts_->recorder->averagePowerDb();
    VisualCueHUD::shared().setCurrentAudioLevel(level);
    // Endpointing applies only to voice-triggered recordings; a hotkey recording ends when the key
    // is released.
    if (!isVoiceTriggeredRecording_ || !recordingStartedAt_) return;
    const EndpointDecision d = endpointTick(endpoint_, steadySeconds(), level, streamer.currentBestTranscript());
    if (d.kind == EndpointDecision::Kind::keepRecording) return;
    printLine(d.line);
    endpoint_.silenceSince.reset();
    endpoint_.lastTranscriptChangeTime.reset();
    isVoiceTriggeredRecording_ = false;
    stopRecording();
}

void DictationController::restorePreviousInputDevice() {
    // Restores at most once: the saved device is cleared, so a second call does nothing.
    if (previousDefaultInputDevice_) AudioInputDeviceManager::restoreInputDevice(*previousDefaultInputDevice_);
    previousDefaultInputDevice_.reset();
}

void DictationController::stopRecording() {
    if (!isRecording_) return;
    // The release time is taken first, so the drain below keeps audio up to this moment and not up
    // to the end of the teardown.
    const double releasedAt = steadySeconds();
    // The flags drop before any teardown, so a second stop from the auto-stop timer, the stop word
    // or the menu returns at the guard.
    isRecording_ = false;
    isVoiceTriggeredRecording_ = false;
    resetEndpointing();
    // discardTimer defers the deletion because this may be running inside the auto-stop timer's
    // own timeout.
    discardTimer(autoStopTimer_);
    discardTimer(meteringTimer_);
    auto& streamer = LiveDictationStreamer::shared();
    streamer.setTranscriptCallback({});
    LiveCaptionOverlay::shared().hide();
    const double started = recordingStartedAt_.value_or(steadySeconds());
    recordingStartedAt_.reset();
    // The last word is whole: the file and the recogniser get the audio up to
    // the release (waiting for it at most kReleaseDrainSeconds), then the
    // microphone closes.
    if (captureSession_) {
        // Waits at most kReleaseDrainSeconds (0.06 s) for audio up to releasedAt, then closes the
        // microphone.
        captureSession_->drainAndClose(releasedAt, kReleaseDrainSeconds);
        captureSession_.reset();
    }
    // Tells the recogniser no more audio will come, so its final transcript can settle while the
    // file is finished.
    streamer.signalEndOfAudio();
    restorePreviousInputDevice();
    const auto url = parts_->recorder->stop();
    // Samples written divided by the capture rate. Because it counts samples, pre-roll audio from
    // before the press is included.
    const double audioSeconds = static_cast<double>(parts_->recorder->samplesWritten()) / kCaptureSampleRate;
    links_.updateMenuBarState();
    if (!url) {
        printLine("Stop requested, but no audio file exists.");
        // The final transcript is still collected, with a 0.1 s limit, and then discarded, so the
        // streamer's session ends.
        parts_->workerQueue->async([] { (void)LiveDictationStreamer::shared().collectFinalTranscript(0.1); });
        links_.startWakeWordIfEnabled();
        return;
    }
    const double now = steadySeconds();
    const auto durationMs = static_cast<std::int64_t>((now - started) * 1000.0);
    // Presses shorter than the clamped minimum are treated as accidental: the file is deleted and
    // nothing is transcribed.
    if (durationMs < usedRange::minRecordingMs.clamp(config_.minRecordingMs)) {
        std::error_code ec;
        std::filesystem::remove(*url, ec);
        printLine("Ignored short press (" + std::to_string(durationMs) + "ms).");
        parts_->workerQueue->async([] { (void)LiveDictationStreamer::shared().collectFinalTranscript(0.1); });
        showHUD("Too Short", SystemColor::grey, 0.6);
        links_.startWakeWordIfEnabled();
        return;
    }
    // The audio's own length (it starts before the hold did), for the
    // words-per-second guard.
    DictationJob job{*url, config_, activeContext_, std::chrono::steady_clock::now(), std::max(audioSeconds, 0.001)};
    TalvexTone::shared().playStop(config_.soundMode);
    printLine("Finalizing transcript...");
    showHUD("Processing", SystemColor::grey, std::nullopt);
    // Held weakly, so a pipeline released during shutdown makes the job delete the audio instead
    // of running.
    std::weak_ptr<DictationPipeline> pipeline = pipeline_;
    // The tray shows "Transcribing…" until the pipeline is done with it.
    ++dictationsInProgress_;
    links_.updateMenuBarState();
    std::weak_ptr<DictationController> weakSelf = weak_from_this();
    parts_->workerQueue->async([pipeline, weakSelf, job = std::move(job)] {
        // run() takes the job by reference and is responsible for the audio file from here on.
        if (auto p = pipeline.lock()) p->run(job);
        else {
            std::error_code ec;
            std::filesystem::remove(job.audioURL, ec);
        }
        // The counter is decremented on the main thread once run returns, or once the file has
        // been deleted.
        runOnMain([weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            // The guard keeps the counter from going below zero.
            if (self->dictationsInProgress_ > 0) --self->dictationsInProgress_;
            self->links_.updateMenuBarState();
        });
    });
}

void DictationController::cancelRecording() {
    if (!isRecording_) return;
    // The hold became a shortcut: nothing is transcribed, no cue is played.
    isRecording_ = false;
    isVoiceTriggeredRecording_ = false;
    isContinuousChunk_ = false;
    resetEndpointing();
    discardTimer(autoStopTimer_);
    discardTimer(meteringTimer_);
    recordingStartedAt_.reset();
    if (captureSession_) {
        captureSession_->close();
        captureSession_.reset();
    }
    auto& streamer = LiveDictationStreamer::shared();
    streamer.setTranscriptCallback({});
    // Unlike stopRecording, the session is closed without draining and the recogniser stopped at
    // once, so no text is produced.
    streamer.stopImmediate();
    LiveCaptionOverlay::shared().hide();
    restorePreviousInputDevice();
    if (const auto url = parts_->recorder->stop()) {
        std::error_code ec;
        std::filesystem::remove(*url, ec);
    }
    VisualCueHUD::shared().hide();
    printLine("Recording cancelled (shortcut pressed).");
    links_.updateMenuBarState();
    links_.startWakeWordIfEnabled();
}

void DictationController::toggleContinuousModeFromMenu() {
    // Flips the stored setting, then reads config_ again below to choose the branch.
    const bool on = !config_.continuousDictationEnabled;
    changeConfig([on](FlowConfig& c) { c.continuousDictationEnabled = on; });
    if (config_.continuousDictationEnabled) {
        showHUD("Continuous Dictation On", SystemColor::blue, 1.2);
        // Starts the first chunk right away when idle and not paused; later chunks are started
        // from finishInsertion.
        if (!isRecording_ && isListenerEnabled_) {
            isContinuousChunk_ = true;
            startRecording();
        }
    } else {
        isContinuousChunk_ = false;
        showHUD("Continuous Dictation Off", SystemColor::grey, 1.0);
        // A recording the user switched off must not go on unseen: the running
        // chunk ends as "Stop Recording Now" ends it, and its text is inserted.
        if (isRecording_) stopRecording();
    }
    links_.updateMenuBarState();
}

// ---- Commands -----------------------------------------------------------------------

void DictationController::setActiveModeFromMenu(const std::string& modeID) {
    changeConfig([&](FlowConfig& c) { c.activeModeID = modeID; });
    if (auto* menu = links_.menuBar()) menu->updateModesMenu(config_.dictationModes, config_.activeModeID);
    // The HUD names the mode only when its id is in the list. An unknown id is still stored, with
    // no message.
    for (const auto& mode : config_.dictationModes)
        if (mode.id == modeID) {
            showHUD(mode.emoji + " " + mode.name + " Mode", SystemColor::purple, 1.0);
            break;
        }
}

void DictationController::switchBackendFromMenu(TranscriptionBackend backend) {
    changeConfig([&](FlowConfig& c) { c.transcriptionBackend = backend; });
    // The utilities menu and the tray state are refreshed for the new backend.
    links_.rebuildCustomUtilitiesMenu();
    links_.updateMenuBarState();
    // The engine loads what the first dictation would wait for (whisper.cpp
    // its model); its status messages follow the "Backend:" notice.
    std::weak_ptr<DictationController> weak = weak_from_this();
    // The engine is looked up now and the configuration copied, so the worker prepares the backend
    // chosen here even if another is chosen before it runs.
    parts_->workerQueue->async([weak, engine = engineFor(backend), config = config_] {
        engine->prepareWhenChosen(config, [weak](const std::string& status) {
            runOnMain([weak, status] {
                if (auto self = weak.lock()) self->showHUD(status, SystemColor::teal, 2.0);
            });
        });
    });
    // Shown at once; the engine's status messages arrive later from the worker and replace it.
    showHUD("Backend: " + backendDisplayName(backend), SystemColor::blue, 1.2);
}

void DictationController::toggleListenerFromMenu() {
    if (isListenerEnabled_) {
        isListenerEnabled_ = false;
        if (isRecording_) stopRecording();  // transcribed as usual
        links_.stopWakeWordListener();
        // Pausing stops both the wake word and the hotkey listener. Resuming asks for permissions
        // again before restarting them.
        hotkeySupervisor_->stopHotkeyListener();
        showHUD("Dictation Paused", SystemColor::orange, 0.9);
    } else {
        isListenerEnabled_ = true;
        links_.requestPermissions();
        hotkeySupervisor_->startHotkeyListenerIfPossible();
        links_.startWakeWordIfEnabled();
        showHUD("Dictation Resumed", SystemColor::green, 0.9);
    }
    links_.updateMenuBarState();
}

void DictationController::pasteLastDictation() {
    // lastDictatedText_ is set only by finishInsertion, so it stays empty until the first
    // dictation is inserted.
    if (lastDictatedText_.empty()) {
        showHUD("No recent dictation to paste", SystemColor::grey, 1.2);
        return;
    }
    // The target is whatever window is active now, not the one the text was originally dictated
    // into.
    std::optional<std::int32_t> target;
    if (auto window = platform::workspace::activeWindow()) target = window->pid;
    parts_->injector->inject(lastDictatedText_, usedRange::clipboardRestoreDelayMs.clamp(config_.clipboardRestoreDelayMs),
                      target);
    showHUD("Pasted last dictation \u21A9", SystemColor::green, 0.9);
}

void DictationController::stopRecordingFromMenu() {
    if (isRecording_) stopRecording();
    links_.updateMenuBarState();
}

// ---- The pipeline's hand-offs ------------------------------------------------

DictationPipelineEnvironment DictationController::pipelineEnvironment() {
    std::weak_ptr<DictationController> weak = weak_from_this();
    DictationPipelineEnvironment env;
    // The streamer hand-offs reach the shared LiveDictationStreamer directly and need no
    // controller.
    env.currentBestTranscript = [] { return LiveDictationStreamer::shared().currentBestTranscript(); };
    env.collectFinalTranscript = [](double t) { return LiveDictationStreamer::shared().collectFinalTranscript(t); };
    env.stopLiveStreamer = [] { LiveDictationStreamer::shared().stopImmediate(); };
    // Returns a null formatter when no client can be made, and also once the controller is gone.
    env.formatter = [weak](const FlowConfig& c) -> std::shared_ptr<DictationFormatter> {
        auto self = weak.lock();
        auto client = self ? self->parts_->getOrCreateGeminiClient(c) : nullptr;
        if (!client) return nullptr;
        return std::make_shared<GeminiFormatter>(client);
    };
    env.runInBackground = [](std::function<void()> f) { globalAsync(std::move(f)); };
    env.backupToHistory = [weak](const std::string& text, const std::string& app, const std::string& model,
                                 std::int64_t modelMs, std::int64_t pipelineMs) {
        auto self = weak.lock();
        // Throws when the controller is gone, so the pipeline's history step fails instead of
        // silently doing nothing.
        if (!self) throw std::runtime_error("Talvex is shutting down.");
        return self->parts_->historyStore->append(text, app, model, modelMs, pipelineMs);
    };
    env.historyChanged = [weak](const std::vector<DictationHistoryEntry>& newestFirst) {
        auto self = weak.lock();
        if (self) self->links_.historyChanged(newestFirst);
    };
    env.recordStatistics = [weak](const DictationContext& context, std::int64_t words, std::int64_t latencyMs) {
        auto self = weak.lock();
        // Statistics are optional: nothing is recorded when statsStore is null.
        if (self && self->parts_->statsStore) self->parts_->statsStore->record(context.bundleIdentifier, context.appName, words, latencyMs);
    };
    env.onMain = [](std::function<void()> f) { runOnMain(std::move(f)); };
    env.onMainAfter = [](double seconds, std::function<void()> f) { runOnMainAfter(seconds, std::move(f)); };
    env.showHUD = [](const std::string& m, SystemColor c, std::optional<double> hide) {
        VisualCueHUD::shared().show(m, c, hide);
    };
    env.print = printLine;
    env.log = [](const std::string& line) { TalvexLogger::shared().log(line); };
    env.performVoiceEdit = [weak](VoiceEditAction a, const DictationContext& context) {
        if (auto self = weak.lock()) self->performVoiceEdit(a, context);
    };
    env.executeWorkflow = [weak](const VoiceWorkflow& w, const std::string& query) {
        if (auto self = weak.lock()) self->executeWorkflow(w, query);
    };
    env.applicationIsOpen = [](const std::string& name) {
        // The window list is read on the main thread (Talvex's X connection);
        // a late answer counts as no match, so the words are inserted.
        struct Answer {
            Semaphore done;
            std::atomic<bool> open{false};
        };
        // Shared ownership, so a main-thread job that runs after the one-second wait has given up
        // still writes into live memory.
        auto answer = std::make_shared<Answer>();
        runOnMain([answer, name] {
            answer->open = !desktopactions::windowsNamed(desktopactions::linuxEnvironment({}).windows(), name).empty();
            answer->done.signal();
        });
        // Waits at most 1.0 s. A timeout returns false even if the answer arrives later.
        return answer->done.waitFor(1.0) && answer->open.load();
    };
    env.insert = [weak](const InsertionRequest& request) {
        if (auto self = weak.lock()) self->finishInsertion(request);
    };
    env.storeParakeetPaths = [weak](const ParakeetPaths& paths) {
        auto self = weak.lock();
        if (!self) return;
        self->storeParakeetPaths(paths);
    };
    env.startWakeWordIfEnabled = [weak] {
        if (auto self = weak.lock()) self->links_.startWakeWordIfEnabled();
    };
    return env;
}

std::string DictationController::performDynamicExpansions(const std::string& input) const {
    // With expansions off, the text comes back unchanged, tokens included.
    if (!config_.dynamicExpansionsEnabled) return input;
    std::string text = input;
    // A fixed US English locale, so dates and times read the same whatever the system language: a
    // month name, day and four-digit year, and a 12-hour time with AM or PM.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (text.find(":date") != std::string::npos)
        replaceAll(text, ":date", english.toString(QDate::currentDate(), "MMMM d, yyyy").toStdString());
    if (text.find(":time") != std::string::npos)
        replaceAll(text, ":time", english.toString(QTime::currentTime(), "h:mm AP").toStdString());
    // An unknown user gives an empty name, which removes ":name" from the text.
    if (text.find(":name") != std::string::npos) replaceAll(text, ":name", fullUserName());
    if (text.find(":clipboard") != std::string::npos)
        replaceAll(text, ":clipboard", platform::clipboard::text().value_or(""));
    return text;
}

void DictationController::finishInsertion(const InsertionRequest& request) {
    // Read before inserting only to learn whether the field is readable. The correction watch
    // later takes its baseline from the field after insertion.
    const auto baseline = AccessibilityInspector::readFocusedFieldText();
    const std::string text = performDynamicExpansions(request.text);
    const PasteInjector::Outcome outcome = parts_->injector->inject(
        text, usedRange::clipboardRestoreDelayMs.clamp(request.config.clipboardRestoreDelayMs),
        request.context.processIdentifier);
    // The expanded text, not the model's raw text, goes into the user profile and is kept for
    // "paste last dictation".
    UserProfileStore::shared().recordDictation(text);
    printLine("Latency: liveStream+model=" + std::to_string(request.modelLatencyMs) +
              "ms  pipeline=" + std::to_string(request.pipelineLatencyMs) + "ms");
    lastDictatedText_ = text;
    if (auto* menu = links_.menuBar()) menu->setPasteLastDictationEnabled(true);
    // The HUD shows one of three things: the manual-paste notice, the pipeline's own notice, or a
    // short green "Inserted".
    if (outcome == PasteInjector::Outcome::copiedForManualPaste) {
        // Nothing could type into the application: the text waits on the clipboard.
        printLine(std::string(platformText::copiedPressCtrlV) + ": " + text);
        showHUD(std::string(platformText::copiedPressCtrlV), SystemColor::orange, 2.5);
    } else if (!request.notice.empty()) {
        printLine("Inserted: " + text);
        showHUD(request.notice, SystemColor::orange, 2.5);
    } else {
        printLine("Inserted: " + text);
        // The time it took stays in the history and the log, not on the HUD.
        showHUD("Inserted", SystemColor::green, 0.9);
    }
    links_.startWakeWordIfEnabled();
    std::weak_ptr<DictationController> weak = weak_from_this();
    if (baseline) {
        // After 0.5 s, once the paste has landed, the field's text becomes the baseline that the
        // correction watch compares against.
        runOnMainAfter(0.5, [weak, text] {
            auto self = weak.lock();
            if (!self) return;
            if (auto value = AccessibilityInspector::readFocusedFieldText())
                self->startObservationForCorrection(*value, text);
        });
    }
    // Only a continuous chunk chains the next one, 0.4 s later. The delayed job checks again
    // because the setting or the recording state may have changed meanwhile.
    if (config_.continuousDictationEnabled && isListenerEnabled_ && isContinuousChunk_) {
        runOnMainAfter(0.4, [weak] {
            auto self = weak.lock();
            if (!self || !self->config_.continuousDictationEnabled || self->isRecording_) return;
            self->isContinuousChunk_ = true;
            self->startRecording();
        });
    }
}

void DictationController::performVoiceEdit(VoiceEditAction action, const DictationContext& context) {
    using namespace platform::workspace;
    // Refocuses the dictated-into process only if it still runs and is not already active, then
    // waits 60 ms for the switch.
    if (context.processIdentifier && isProcessRunning(*context.processIdentifier)) {
        const auto active = activeWindow();
        if (!active || active->pid != context.processIdentifier) {
            activateProcess(*context.processIdentifier);
            QThread::msleep(60);
        }
    }
    // A new paragraph sends the same shortcut twice, 30 ms apart; every other action sends it
    // once.
    if (action == VoiceEditAction::newParagraph) {
        PasteInjector::simulateShortcut(36, 0);
        QThread::msleep(30);
    }
    PasteInjector::simulateShortcut(36, 0);
    showHUD("Command Executed", SystemColor::blue, 0.8);
}

void DictationController::executeWorkflow(const VoiceWorkflow& workflow, const std::string& query) {
    // Starts from the platform's workflow environment, then overrides the clipboard, key press,
    // output and desktop actions with Talvex's own.
    WorkflowEnvironment env = linuxWorkflowEnvironment();
    env.setClipboardText = [](const std::string& text) { platform::clipboard::setText(text); };
    env.pressReturn = [] { PasteInjector::simulateShortcut(36, 0); };
    env.showOutput = [](const std::string& output) { VisualCueHUD::shared().show(output, SystemColor::cyan, 8.0); };
    // Desktop actions reuse the HUD output, copied into the lambda, which shows for 8 s.
    env.desktopAction = [show = env.showOutput](DesktopAction action, const std::string& name) {
        desktopactions::run(action, name, desktopactions::linuxEnvironment(show));
    };
    workflow::execute(workflow, query, env);
}

void DictationController::startObservationForCorrection(const std::string& baseline, const std::string& insertedText) {
    // Starting a new watch ends any previous one.
    discardTimer(correctionPollTimer_);
    correctionPollTimer_ = new QTimer();
    correctionPollCount_ = 0;
    std::weak_ptr<DictationController> weak = weak_from_this();
    QObject::connect(correctionPollTimer_, &QTimer::timeout, [weak, baseline, insertedText] {
        auto self = weak.lock();
        if (!self) return;
        // Runs inside this timer's own timeout, which is why discardTimer defers the deletion.
        auto stopPolling = [&] { discardTimer(self->correctionPollTimer_); };
        // Polls every 500 ms and gives up on the eleventh tick, about 5 s after the watch started.
        if (++self->correctionPollCount_ > 10) return stopPolling();
        const auto current = AccessibilityInspector::readFocusedFieldText();
        // An unreadable or unchanged field simply waits for the next poll.
        if (!current || *current == baseline) return;
        const auto change = detectSingleWordReplacement(baseline, *current, insertedText);
        // Edits that are not a single replaced word keep the watch polling until the limit.
        if (!change) return;
        stopPolling();
        const auto [oldWord, newWord] = *change;
        VisualCueHUD::shared().showCorrectionPrompt(oldWord, newWord, [weak, oldWord, newWord](bool accepted) {
            auto owner = weak.lock();
            if (!owner || !accepted) return;
            // An accepted correction is stored as a replacement from the old word to the new one,
            // both lowercased.
            owner->changeConfig([&](FlowConfig& c) { c.replacements[oldWord] = newWord; });
            owner->showHUD("Correction '" + oldWord + " \u2192 " + newWord + "' saved!", SystemColor::green, 1.5);
        });
    });
    correctionPollTimer_->start(500);
}

// ---- The hotkey ------------------------------------------------------------------

HotkeyListenerSupervisor::Callbacks DictationController::hotkeyCallbacks() {
    std::weak_ptr<DictationController> weak = weak_from_this();
    HotkeyListenerSupervisor::Callbacks cb;
    // Every callback holds the controller weakly and gives a neutral answer once it is gone:
    // disabled, a default hotkey, or "auto".
    cb.isListenerEnabled = [weak] {
        auto self = weak.lock();
        return self && self->isListenerEnabled_;
    };
    cb.hotkey = [weak] {
        auto self = weak.lock();
        return self ? self->config_.hotkey : HotkeyConfig{};
    };
    cb.onPressStateChange = [weak](bool pressed) {
        if (auto self = weak.lock()) self->handlePressState(pressed);
    };
    cb.onCancelRecording = [weak] {
        if (auto self = weak.lock()) self->cancelRecording();
    };
    cb.onMayBecomeHold = [weak] {
        if (auto self = weak.lock()) self->handleMayBecomeHold();
    };
    cb.onHoldAbandoned = [weak] {
        if (auto self = weak.lock()) self->handleHoldAbandoned();
    };
    // Colors arrive by name; an unknown name falls back to grey.
    cb.showHUD = [](std::string message, std::string color, std::optional<double> autoHide) {
        VisualCueHUD::shared().show(std::move(message), SystemPalette::named(color).value_or(SystemPalette::color(SystemColor::grey)),
                                    autoHide);
    };
    cb.startCommandModeListenerIfNeeded = [weak] {
        if (auto self = weak.lock()) self->links_.startCommandModeListenerIfNeeded();
    };
    cb.updateMenuBarStateAsync = [weak] {
        if (auto self = weak.lock()) self->links_.updateMenuBarStateAsync();
    };
    cb.keyboardBackend = [weak] {
        auto self = weak.lock();
        return self ? self->config_.keyboardBackend : std::string("auto");
    };
    cb.onKeySourceChosen = [weak](const KeySourceChoice& choice) {
        if (auto self = weak.lock()) self->keySourceChosen(choice);
    };
    cb.applyHUDTheme = [weak] {
        if (auto self = weak.lock()) VisualCueHUD::shared().applyTheme(HUDTheme::forIndex(self->config_.hudThemeIndex));
    };
    return cb;
}

void DictationController::keySourceChosen(const KeySourceChoice& choice) {
    using platformText::WaylandKeys;
    // The kind is remembered only when the source actually started; otherwise no kind is stored.
    keySourceKind_ = choice.started ? std::optional<KeySourceKind>(choice.kind) : std::nullopt;
    TalvexLogger::shared().log("key_source=" + std::string(choice.started ? keySourceName(choice.kind) : "none"));
    // Outside Wayland there are no limits to announce, and any earlier state is cleared.
    if (!choice.wayland) {
        waylandKeys_.reset();
        return;
    }
    // A source that did not start maps to none.
    WaylandKeys keys = WaylandKeys::none;
    if (choice.started) {
        switch (choice.kind) {
            case KeySourceKind::evdev: keys = WaylandKeys::evdev; break;
            // Portal sources get one of two wordings, chosen by choice.portalToggles.
            case KeySourceKind::portal: keys = choice.portalToggles ? WaylandKeys::portalToggle : WaylandKeys::portal; break;
            case KeySourceKind::x11: keys = WaylandKeys::x11Only; break;
        }
    }
    // Unchanged limits trigger no new announcement or menu update.
    if (waylandKeys_ == keys) return;
    waylandKeys_ = keys;
    std::weak_ptr<DictationController> weak = weak_from_this();
    runOnMain([weak] {
        if (auto self = weak.lock()) self->announceWaylandLimits();
    });
    links_.updateMenuBarStateAsync();
}

void DictationController::announceWaylandLimits() {
    // Each kind of limit is announced at most once in a row; announcedWaylandKeys_ remembers the
    // last one shown.
    if (!waylandKeys_ || announcedWaylandKeys_ == waylandKeys_) return;
    announcedWaylandKeys_ = waylandKeys_;
    const auto& wording = platformText::waylandKeysWordingFor(*waylandKeys_);
    const std::string notice(wording.notice);
    std::cout << notice << std::endl;
    showHUD(notice, SystemColor::orange, 4.0);
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // The extra hint prints only when keys come from X11 alone and XDG_CURRENT_DESKTOP contains
    // "KDE".
    if (*waylandKeys_ == platformText::WaylandKeys::x11Only && desktop && std::string_view(desktop).find("KDE") != std::string_view::npos)
        std::cout << platformText::kdeLegacyX11Hint << std::endl;
}

void DictationController::storeParakeetPaths(const ParakeetPaths& paths) {
    changeConfig([&](FlowConfig& c) {
        c.parakeetBinaryPath = paths.binaryPath;
        c.parakeetModelPath = paths.modelPath;
    });
}

void DictationController::adoptWakeWordSession(std::shared_ptr<CaptureSession> session, std::uint64_t fromSample) {
    // Hands a session the wake word already opened to the capture, starting at fromSample, so the
    // next recording can begin from it.
    dictationCapture().adopt(std::move(session), fromSample);
}

void DictationController::abandonCapture() { dictationCapture().abandoned(); }

void DictationController::describeMenu(MenuBarSnapshot& state) const {
    state.isRecording = isRecording_;
    state.recordingAppName = activeContext_.appName;
    state.isListenerEnabled = isListenerEnabled_;
    state.hasHotkeyListener = hotkeySupervisor_ && hotkeySupervisor_->hasListener();
    state.hotkey = config_.hotkey;
    // Processing shows while any queued dictation job is still unfinished.
    state.isProcessing = dictationsInProgress_ > 0;
    state.backend = config_.transcriptionBackend;
    state.continuousDictationEnabled = config_.continuousDictationEnabled;
    // The key source suffix is set only after a Wayland key source was chosen.
    if (waylandKeys_) state.keySourceSuffix = std::string(platformText::waylandKeysWordingFor(*waylandKeys_).statusSuffix);
}


// Fills in the dictation items of the proxy and the backend and mode choices; each holds the
// controller weakly.
void DictationController::addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices& choices) {
    std::weak_ptr<DictationController> weak = weak_from_this();
    proxy.onToggle = menuAction(weak, &DictationController::toggleListenerFromMenu);
    proxy.onStopRecording = menuAction(weak, &DictationController::stopRecordingFromMenu);
    proxy.onToggleContinuous = menuAction(weak, &DictationController::toggleContinuousModeFromMenu);
    proxy.onPasteLastDictation = menuAction(weak, &DictationController::pasteLastDictation);
    choices.switchBackend = [weak](TranscriptionBackend backend) {
        if (auto self = weak.lock()) self->switchBackendFromMenu(backend);
    };
    choices.selectMode = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->setActiveModeFromMenu(id);
    };
}

}  // namespace talvex
