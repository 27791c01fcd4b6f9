// Meeting recording and the meeting notes window (see MeetingsController.h).
#include "app/MeetingsController.h"
#include "app/MenuItems.h"
#include "backends/engines/EngineRegistry.h"
#include "backends/gemini/AudioProcessing.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiClientCache.h"
#include "backends/gemini/GeminiPrompts.h"
#include "backends/speech/LiveDictationStreamer.h"
#include "backends/whisper/OnDeviceWhisperClient.h"
#include "config/Catalogues.h"
#include "config/KeychainStore.h"
#include "config/UsedRanges.h"
#include "config/UserProfileStore.h"
#include "core/TalvexLogger.h"
#include "core/Threading.h"
#include "core/VantorError.h"
#include "hud/VisualCueHUD.h"
#include "meetings/MeetingAppDetection.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingSession.h"
#include "platform/Workspace.h"
#include "ui/MenuBarController.h"
#include "ui/MenuBarModel.h"
#include "ui/MeetingWindowController.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <thread>
#include <algorithm>
#include <utility>

namespace talvex {

namespace {

// Each progress line goes to standard output, and std::endl flushes it, so the line shows up at
// once even when the output is piped.
void printLine(const std::string& line) { std::cout << line << std::endl; }

// Chunks are transcribed and formatted as a dictation into this fixed context.
DictationContext meetingContext(const FlowConfig& config) {
    DictationContext context;
    context.appName = "Meeting";
    context.bundleIdentifier = "com.talvex.meeting";
    // Only the style mode comes from the configuration. The app name and identifier are the same
    // for every chunk, so every chunk of a meeting is formatted as a dictation in the same
    // context.
    context.styleMode = config.defaultStyleMode;
    return context;
}

// "Meeting – 14 Dec 2026, 11:05": a medium date (the locale's month name)
// and the locale's short time.
std::string meetingTitle() {
    // The system locale supplies the month name and the short time format. The date pattern is
    // fixed, so only the words it fills in change with the locale.
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return "Meeting \u2013 " + locale.toString(now.date(), QStringLiteral("d MMM yyyy")).toStdString() + ", " +
           locale.toString(now.time(), QLocale::ShortFormat).toStdString();
}

// Calls a display callback only if it has been set and forwards the arguments to it. An unset
// field of the live display is skipped instead of being called empty.
template <typename F>
void withDisplay(const std::function<F>& callback, auto&&... args) {
    if (callback) callback(std::forward<decltype(args)>(args)...);
}

}  // namespace

// config_ refers to the configuration held by the service parts, so later reads see the current
// settings. Every job sent to another thread takes a copy of it first.
MeetingsController::MeetingsController(std::shared_ptr<ServiceParts> parts, Links links)
    : parts_(std::move(parts)), config_(parts_->config()), links_(std::move(links)) {}

// The timers and the live streamer are stopped before the recorder is released. The timers have no
// parent, so they are deleted only through stopMeetingTimers.
MeetingsController::~MeetingsController() {
    stopMeetingTimers();
    meetingRecorder_.reset();
}

void MeetingsController::showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) const {
    VisualCueHUD::shared().show(message, color, autoHide);
}

// This is false before the first meeting, when no recorder exists. After that the recorder is kept
// between meetings, so its own state answers.
bool MeetingsController::isMeetingRecording() const { return meetingRecorder_ && meetingRecorder_->isActive(); }

// Returns zero when there is no recorder. Otherwise it returns the recorder's active time cut to
// whole seconds, so 12.9 becomes 12.
std::int64_t MeetingsController::meetingActiveSeconds() const {
    return meetingRecorder_ ? static_cast<std::int64_t>(meetingRecorder_->activeSeconds()) : 0;
}

bool MeetingsController::isMeetingPaused() const { return meetingRecorder_ && meetingRecorder_->isPaused(); }

// With auto-detection off, the list of running applications stays empty and only the frontmost
// window's application is passed on. The result may be empty, and it labels both the note and the
// start line.
std::string MeetingsController::detectRunningMeetingApp() const {
    namespace ws = platform::workspace;
    std::vector<RunningApplication> running;
    if (config_.autoDetectMeetingApps) {
        for (const auto& window : ws::clientWindows()) {
            const auto identity = ws::identifyApplication(window);
            running.push_back({identity.name, identity.identifier});
        }
    }
    std::optional<std::string> frontmost;
    if (auto window = ws::activeWindow()) frontmost = ws::identifyApplication(*window).name;
    return detectMeetingApp(running, config_.autoDetectMeetingApps, frontmost);
}

// Each callback looks the window up again through a weak pointer. A display held elsewhere
// therefore never keeps the controller alive, and it does nothing once the controller is gone.
MeetingLiveDisplay MeetingsController::meetingWindowDisplay() {
    std::weak_ptr<MeetingsController> weak = weak_from_this();
    // Each call finds the one controller, as long as the service lives.
    const auto window = [weak]() -> MeetingWindowController* {
        auto self = weak.lock();
        return self ? &self->meetingWindowController() : nullptr;
    };
    MeetingLiveDisplay d;
    // The stop, pause and resume actions are installed before the window is shown and switched to
    // the Live tab, so its buttons act on the meeting that has just started.
    d.show = [window](std::function<void()> stop, std::function<void()> pause, std::function<void()> resume) {
        MeetingWindowController* w = window();
        if (!w) return;
        w->onStopMeeting = std::move(stop);
        w->onPauseMeeting = std::move(pause);
        w->onResumeMeeting = std::move(resume);
        w->show();
        w->switchToLive();
    };
    d.setRecordingActive = [window](bool on, const std::string& app) {
        if (auto* w = window()) w->setRecordingActive(on, app);
    };
    d.updateElapsed = [window](std::int64_t seconds) {
        if (auto* w = window()) w->updateElapsed(seconds);
    };
    d.updateLivePreview = [window](const std::string& text) {
        if (auto* w = window()) w->updateLivePreview(text);
    };
    d.updateTranscript = [window](const std::string& text) {
        if (auto* w = window()) w->updateLiveTranscript(text);
    };
    d.setSummarizing = [window](bool on) {
        if (auto* w = window()) w->setSummarizing(on);
    };
    // Fills the list with the saved notes and then switches to the past notes tab.
    d.showSavedNotes = [window](std::vector<MeetingNote> notes) {
        if (auto* w = window()) {
            w->reload(std::move(notes));
            w->switchToPastNotes();
        }
    };
    return d;
}

// The session decides, not the recorder. The recorder outlives each meeting, while meetingSession_
// is set only while a meeting is being recorded.
void MeetingsController::toggleMeetingRecording() {
    if (meetingSession_)
        stopMeetingRecording();
    else
        startMeetingRecording();
}

void MeetingsController::startMeetingRecording() {
    // A second start while a meeting is in progress is ignored.
    if (meetingSession_) return;
    // The window display is installed on the first start, unless some display has already been
    // set.
    if (!meetingDisplaySet_) setMeetingLiveDisplay(meetingWindowDisplay());
    const std::string meetingApp = detectRunningMeetingApp();

    MeetingNote note;
    note.id = makeUUID();
    note.title = meetingTitle();
    note.startedAt = std::chrono::system_clock::now();
    note.meetingApp = meetingApp;
    note.templateID = "default";
    note.status = MeetingNoteStatus::recording;
    // Each meeting's audio goes into its own folder, named by the note id.
    // regenerateMeetingSummary builds the same path again to retry chunks kept there.
    const std::filesystem::path folder = parts_->configDirectory() / "meetings" / note.id;
    auto session = std::make_shared<MeetingSession>(note, folder, parts_->meetingNoteStore.get());

    // One recorder is created on first use and then reused. Its callbacks are replaced at every
    // start, so they refer to the current meeting's streamer.
    if (!meetingRecorder_) meetingRecorder_ = std::make_unique<MeetingRecorder>();
    std::weak_ptr<MeetingsController> weak = weak_from_this();
    meetingRecorder_->onChunkReady = [weak](const MeetingChunkFile& chunk) {
        if (auto self = weak.lock()) self->processMeetingChunk(chunk);
    };
    meetingRecorder_->onFailure = [weak](const std::string& message) {
        // The recording ended by itself: the meeting is finished and saved as a stop would.
        if (auto self = weak.lock()) {
            self->stopMeetingRecording();
            self->showHUD("\u274C " + message, SystemColor::red, 6.0);
        }
    };
    // The preview hears what is recorded (the mix), from the one stream.
    auto streamer = std::make_shared<LiveDictationStreamer>();
    std::weak_ptr<LiveDictationStreamer> weakStreamer = streamer;
    // The recorder holds the streamer only weakly. meetingLiveStreamer_ keeps it alive only if it
    // starts; otherwise the streamer is destroyed when this method returns, and feeding stops.
    meetingRecorder_->onAudio = [weakStreamer](const std::int16_t* samples, std::size_t count) {
        if (auto s = weakStreamer.lock()) s->feed(samples, count);
    };

    MeetingRecorder::Options options;
    options.folder = folder;
    // The chunk length is read from the environment at each start.
    options.chunkSeconds = MeetingRecorder::chunkSecondsFromEnvironment();
    options.captureSystemSound = config_.meetingCaptureSystemSound;
    // If start throws, nothing has been set yet: no session, no timers and no saved note. The next
    // toggle then tries a fresh start.
    try {
        meetingRecorder_->start(options);
    } catch (const std::exception& e) {
        printLine(std::string("[Meeting] Recording failed: ") + e.what());
        showHUD(std::string("\u274C Meeting recording failed: ") + e.what(), SystemColor::red, std::nullopt);
        return;
    }
    // The session is set only once the recorder is running. From here on, a toggle stops the
    // meeting instead of starting one.
    meetingSession_ = session;
    // Saved at once: a meeting cut off before its first chunk is found at the next start.
    if (parts_->meetingNoteStore) parts_->meetingNoteStore->save(note);
    printLine("[Meeting] Recording started" + (meetingApp.empty() ? std::string() : " (" + meetingApp + ")") +
              ": chunks of " + std::to_string(static_cast<int>(options.chunkSeconds)) + " s, " +
              (meetingRecorder_->isRecordingSystemSound() ? "microphone and system sound" : "microphone only"));

    // The menu item becomes the stop action, and the menu state is refreshed to show the
    // recording.
    if (auto* menu = links_.menuBar()) menu->setMeetingItemTitle("Stop Meeting Recording");
    links_.updateMenuBarState();

    // The timer has no parent and is deleted in stopMeetingTimers. Once a second it reads the
    // recorder's active time, so 95.4 s shows as 95 on the window and in the menu.
    meetingElapsedTimer_ = new QTimer();
    QObject::connect(meetingElapsedTimer_, &QTimer::timeout, [weak] {
        auto self = weak.lock();
        if (!self || !self->meetingRecorder_) return;
        const auto seconds = static_cast<std::int64_t>(self->meetingRecorder_->activeSeconds());
        withDisplay(self->meetingDisplay_.updateElapsed, seconds);
        if (auto* menu = self->links_.menuBar()) menu->setMeetingElapsed(seconds);
    });
    meetingElapsedTimer_->start(1000);

    // The window's buttons call back through weak pointers, so a button pressed after the
    // controller is gone does nothing.
    withDisplay(
        meetingDisplay_.show,
        [weak] {
            if (auto self = weak.lock()) self->stopMeetingRecording();
        },
        [weak] {
            if (auto self = weak.lock()) self->pauseMeetingRecording();
        },
        [weak] {
            if (auto self = weak.lock()) self->resumeMeetingRecording();
        });
    withDisplay(meetingDisplay_.setRecordingActive, true, meetingApp);

    // A streamer that fails to start is not kept. The preview timer's weak pointer then finds
    // nothing, so its ticks do nothing.
    if (streamer->startWithoutMicrophone(config_.languageHint)) meetingLiveStreamer_ = streamer;
    meetingLivePreviewTimer_ = new QTimer();
    QObject::connect(meetingLivePreviewTimer_, &QTimer::timeout, [weak, weakStreamer] {
        auto self = weak.lock();
        auto s = weakStreamer.lock();
        if (!self || !s) return;
        const std::string text = s->currentBestTranscript();
        if (!text.empty()) withDisplay(self->meetingDisplay_.updateLivePreview, text);
    });
    // Every 1.5 s. An empty best transcript leaves the previous preview in place.
    meetingLivePreviewTimer_->start(1500);

    // The start message is shown through runOnMain, and only while the controller still exists.
    runOnMain([weak] {
        if (auto self = weak.lock()) self->showHUD("Meeting recording started", SystemColor::red, 2.5);
    });
}

// Adds the chunk to the session at once, then transcribes it on the worker with a copy of the
// configuration taken now. A settings change during the meeting therefore applies only to later
// chunks.
void MeetingsController::processMeetingChunk(const MeetingChunkFile& chunk) {
    // This local copy lets the queued job keep the session alive through its capture, even if the
    // meeting is stopped meanwhile.
    auto session = meetingSession_;
    // A chunk that arrives with no meeting in progress is dropped.
    if (!session) return;
    session->addChunk(chunk);
    printLine("[Meeting] Chunk " + std::to_string(chunk.index) + " recorded (" +
              std::to_string(static_cast<int>(chunk.seconds)) + " s)");
    const FlowConfig config = config_;
    std::weak_ptr<MeetingsController> weak = weak_from_this();
    parts_->workerQueue->async([weak, session, config, index = chunk.index] {
        auto self = weak.lock();
        if (!self) return;
        // The session is handed the chunk index and the engine call. The string it returns is
        // logged by size and shown as the live transcript.
        const std::string transcript = session->transcribeChunk(index, [&](const std::filesystem::path& file) {
            return self->transcribeMeetingChunk(file, config);
        });
        printLine("[Meeting] Chunk " + std::to_string(index) + " transcribed; transcript: " +
                  std::to_string(transcript.size()) + " bytes");
        runOnMain([weak, transcript] {
            if (auto self = weak.lock()) withDisplay(self->meetingDisplay_.updateTranscript, transcript);
        });
    });
}

// Deleting a QTimer stops it and disconnects its slot. The pointers are cleared, so a later call,
// such as the destructor after a stop, deletes nothing twice.
void MeetingsController::stopMeetingTimers() {
    delete meetingElapsedTimer_;
    meetingElapsedTimer_ = nullptr;
    delete meetingLivePreviewTimer_;
    meetingLivePreviewTimer_ = nullptr;
    if (meetingLiveStreamer_) meetingLiveStreamer_->stopImmediate();
    meetingLiveStreamer_.reset();
}

void MeetingsController::stopMeetingRecording() {
    // The session is taken out first, so a second stop, for example onFailure after the stop
    // button, returns at once.
    auto session = std::move(meetingSession_);
    meetingSession_.reset();
    if (!session) return;
    stopMeetingTimers();
    withDisplay(meetingDisplay_.updateLivePreview, std::string());

    // Stopping may return a last, partial chunk, which joins the session before it is finished.
    const auto last = meetingRecorder_->stop();
    if (last) session->addChunk(*last);
    // The recorder's active time becomes the duration handed to finish, and it is also kept for a
    // save on quit.
    const double duration = meetingRecorder_->activeSeconds();
    printLine("[Meeting] Recording stopped after " + std::to_string(static_cast<int>(duration)) + " s");

    if (auto* menu = links_.menuBar()) menu->setMeetingItemTitle("Start Meeting Recording");
    links_.updateMenuBarState();
    withDisplay(meetingDisplay_.setSummarizing, true);

    // These three values let saveMeetingForQuit save this meeting if the app quits while the job
    // below is running. finishingMeeting_ is weak, so it stops locking once that job releases the
    // session.
    finishingMeeting_ = session;
    finishingMeetingSeconds_ = duration;
    finishingMeetingEndedAt_ = std::chrono::system_clock::now();
    const FlowConfig config = config_;
    std::weak_ptr<MeetingsController> weak = weak_from_this();
    parts_->workerQueue->async([weak, session, config, duration] {
        auto self = weak.lock();
        if (!self) return;
        const auto transcribe = [&](const std::filesystem::path& file) {
            return self->transcribeMeetingChunk(file, config);
        };
        MeetingSession::Summarizer summarize;
        // Set inside the summarizer when the model returned no summary. After finish returns, it
        // selects the orange HUD message.
        bool unavailable = false;
        // Without a Gemini client the summarizer stays empty, and finish is called without one.
        if (auto client = self->parts_->getOrCreateGeminiClient(config))
            summarize = [inner = meetingSummarizer(std::move(client)), &unavailable](MeetingNote& note) {
                try {
                    inner(note);
                } catch (const MeetingSummaryUnavailable&) {
                    unavailable = true;
                    throw;
                }
            };
        // Runs on the worker. The transcribe callable and the summarizer are both used inside
        // finish, while the flag captured by reference is still in scope.
        const MeetingNote note = session->finish(duration, std::chrono::system_clock::now(), transcribe, summarize);
        std::vector<MeetingNote> notes;
        if (auto* store = self->meetingNoteStore()) notes = store->loadAll();
        printLine("[Meeting] Note saved: \"" + note.title + "\", " + note.formattedDuration() + ", status " +
                  std::string(rawValue(note.status)));
        // The notes are loaded on the worker and sent to the main thread with the note. There the
        // window gets the final transcript, leaves the summarizing and recording states, and shows
        // the saved list.
        runOnMain([weak, note, notes = std::move(notes), unavailable]() mutable {
            auto self = weak.lock();
            if (!self) return;
            withDisplay(self->meetingDisplay_.updateTranscript, note.transcript);
            withDisplay(self->meetingDisplay_.setSummarizing, false);
            withDisplay(self->meetingDisplay_.setRecordingActive, false, std::string());
            withDisplay(self->meetingDisplay_.showSavedNotes, std::move(notes));
            // The HUD message is posted as a separate main-thread job, after the window updates
            // above.
            runOnMain([weak, unavailable] {
                auto self = weak.lock();
                if (!self) return;
                if (unavailable)
                    self->showHUD(MeetingSummaryUnavailable().what(), SystemColor::orange, 4.0);
                else
                    self->showHUD("Meeting note saved", SystemColor::green, 1.5);
            });
        });
    });
}

void MeetingsController::pauseMeetingRecording() {
    // Ignored unless a recording is active and not already paused. Resume below is the mirror
    // case.
    if (!isMeetingRecording() || meetingRecorder_->isPaused()) return;
    meetingRecorder_->pause();
    printLine("[Meeting] Paused");
    links_.updateMenuBarState();
}

void MeetingsController::resumeMeetingRecording() {
    if (!isMeetingRecording() || !meetingRecorder_->isPaused()) return;
    meetingRecorder_->resume();
    printLine("[Meeting] Resumed");
    links_.updateMenuBarState();
}

void MeetingsController::saveMeetingForQuit() {
    // The meeting whose final job may still be running (its recording ended at its stop)...
    if (auto finishing = finishingMeeting_.lock()) {
        // The result of saveInterrupted decides only whether the line is printed.
        if (finishing->saveInterrupted(finishingMeetingSeconds_, finishingMeetingEndedAt_))
            printLine("[Meeting] Talvex is quitting: the meeting being summarized was saved without its summary");
    }
    // ...and the one being recorded.
    auto session = std::move(meetingSession_);
    meetingSession_.reset();
    if (!session) return;
    stopMeetingTimers();
    // The last partial chunk joins the session before it is saved, so its audio is kept with the
    // others.
    if (auto last = meetingRecorder_->stop()) session->addChunk(*last);
    if (session->saveInterrupted(meetingRecorder_->activeSeconds(), std::chrono::system_clock::now()))
        printLine("[Meeting] Talvex is quitting: the meeting was saved with the transcript so far; audio not yet "
                  "transcribed is kept in " + session->folder().string());
}

// ---- Chunk transcription -----------------------------------------------------

std::function<void(MeetingNote& note)> MeetingsController::meetingSummarizer(std::shared_ptr<GeminiClient> client) {
    // The returned callable fills the note from the model's summary of its transcript, using the
    // note's template. A missing summary is logged and rethrown as MeetingSummaryUnavailable, and
    // any other exception passes through as it is.
    return [client = std::move(client)](MeetingNote& note) {
        GeminiClient::MeetingSummaryResult result;
        try {
            result = client->summarizeMeeting(note.transcript, MeetingTemplate::lookup(note.templateID));
        } catch (const MeetingSummaryMissing& e) {
            TalvexLogger::shared().log("meeting_summary_unavailable: " + e.reason());
            printLine("[Meeting] The model returned no summary: " + e.reason() + ".");
            throw MeetingSummaryUnavailable();
        }
        // An empty model title keeps the title built when the meeting started.
        if (!result.title.empty()) note.title = result.title;
        note.summary = result.summary;
        note.keyPoints = result.keyPoints;
        note.actionItems = result.actionItems;
        note.keyDecisions = result.decisions;
        note.followUps = result.followUps;
    };
}

// Live chunks, chunks sent through finish and chunks retried all go to the engine named by the
// given configuration, with the fixed meeting context.
std::string MeetingsController::transcribeMeetingChunk(const std::filesystem::path& url, const FlowConfig& config) {
    const DictationContext context = meetingContext(config);
    return engineFor(config.transcriptionBackend)->transcribeChunk(url, config, context, parts_->engineServices());
}



namespace {

// Returns a copy of the first note whose id matches, or nothing. Callers pass in a freshly loaded
// list.
std::optional<MeetingNote> findNote(const std::vector<MeetingNote>& notes, const std::string& id) {
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const MeetingNote& n) { return n.id == id; });
    if (it == notes.end()) return std::nullopt;
    return *it;
}

}  // namespace

// The window is created on first use and kept from then on. Only onStartMeeting is wired here; the
// notes actions are set when the notes window is opened, and the live actions by the display's
// show.
MeetingWindowController& MeetingsController::meetingWindowController() {
    if (!meetingWindow_) {
        meetingWindow_ = std::make_unique<MeetingWindowController>();
        // The Live tab's "Start Meeting Recording", as the tray's item does.
        std::weak_ptr<MeetingsController> weak = weak_from_this();
        meetingWindow_->onStartMeeting = [weak] {
            if (auto self = weak.lock()) self->startMeetingRecording();
        };
    }
    return *meetingWindow_;
}

void MeetingsController::openMeetingNotesFromMenu() {
    MeetingWindowController& controller = meetingWindowController();
    std::weak_ptr<MeetingsController> weak = weak_from_this();
    controller.onRegenerateSummary = [weak](const std::string& id, const std::string& templateID) {
        if (auto self = weak.lock()) self->regenerateMeetingSummary(id, templateID);
    };
    // A note that cannot be found answers nullopt at once, on the calling thread. Otherwise the
    // question is asked on the worker, and completion is called there with either the answer or an
    // error text.
    controller.onAskQuestion = [weak](const std::string& id, const std::string& question,
                                      MeetingNotesView::AnswerCompletion completion) {
        auto self = weak.lock();
        MeetingNoteStore* store = self ? self->meetingNoteStore() : nullptr;
        const std::optional<MeetingNote> note = store ? findNote(store->loadAll(), id) : std::nullopt;
        if (!note) {
            completion(std::nullopt);
            return;
        }
        const FlowConfig config = self->config_;
        self->parts_->workerQueue->async([weak, transcript = note->transcript, question, config,
                                   completion = std::move(completion)] {
            auto owner = weak.lock();
            if (!owner) {
                completion(std::nullopt);
                return;
            }
            try {
                completion(owner->parts_->geminiCache->getOrCreate(config)->askQuestionAboutMeeting(transcript, question));
            } catch (const std::exception& e) {
                completion("Error answering question: " + std::string(e.what()));
            }
        });
    };
    // The list is reloaded on this thread after the deletion and handed to the main thread for the
    // window.
    controller.onDeleteNote = [weak](const std::string& id) {
        auto self = weak.lock();
        MeetingNoteStore* store = self ? self->meetingNoteStore() : nullptr;
        if (!store) return;
        store->deleteNote(id);
        // Waits behind the deletion on the store's queue.
        std::vector<MeetingNote> notes = store->loadAll();
        runOnMain([weak, notes = std::move(notes)]() mutable {
            if (auto owner = weak.lock()) owner->meetingWindowController().reload(std::move(notes));
        });
    };

    controller.show();
    // The window is shown first, then filled with every saved note, or with an empty list when
    // there is no store.
    controller.reload(parts_->meetingNoteStore ? parts_->meetingNoteStore->loadAll() : std::vector<MeetingNote>{});
}

// Marks the note as summarizing and saves it on the caller's thread. The chunk retries and the
// summary then run on the worker with a copy of the configuration.
void MeetingsController::regenerateMeetingSummary(const std::string& id, const std::string& templateID) {
    MeetingNoteStore* store = parts_->meetingNoteStore.get();
    if (!store) return;
    std::optional<MeetingNote> found = findNote(store->loadAll(), id);
    // A note that is missing, or has no transcript, is left untouched.
    if (!found || found->transcript.empty()) return;
    MeetingNote note = std::move(*found);
    note.templateID = templateID;
    note.status = MeetingNoteStatus::summarizing;
    store->save(note);
    // The list shows the status at once.
    meetingWindowController().reload(store->loadAll());

    std::weak_ptr<MeetingsController> weak = weak_from_this();
    const FlowConfig config = config_;
    parts_->workerQueue->async([weak, note, config]() mutable {
        auto self = weak.lock();
        if (!self || !self->meetingNoteStore()) return;
        // Chunks whose transcription failed during the meeting are tried
        // again first, so the summary sees their words.
        const auto folder = self->parts_->configDirectory() / "meetings" / note.id;
        // The transcript is replaced only when retryKeptChunks returns a value.
        if (auto retried = MeetingSession::retryKeptChunks(note.transcript, folder, [&](const std::filesystem::path& file) {
                return self->transcribeMeetingChunk(file, config);
            }))
            note.transcript = std::move(*retried);
        std::optional<std::string> failure;
        try {
            meetingSummarizer(self->parts_->geminiCache->getOrCreate(config))(note);
            // The status becomes completed only if the summarizer returned without throwing.
            note.status = MeetingNoteStatus::completed;
        } catch (const MeetingSummaryUnavailable& e) {
            // The summary there was stays; a note without one says why it has none.
            note.status = MeetingNoteStatus::summaryFailed;
            if (note.summary.empty()) note.summary = e.what();
            failure = e.what();
        } catch (const std::exception& e) {
            note.status = MeetingNoteStatus::summaryFailed;
            // Any other failure also marks the note, but it leaves the summary as it was.
            failure = std::string("Summary failed: ") + e.what();
        }
        // The note is saved on the worker whatever the outcome, and the reloaded list goes to the
        // window along with any failure message.
        MeetingNoteStore& store = *self->meetingNoteStore();
        store.save(note);
        std::vector<MeetingNote> notes = store.loadAll();
        runOnMain([weak, notes = std::move(notes), failure]() mutable {
            auto owner = weak.lock();
            if (!owner) return;
            owner->meetingWindowController().reload(std::move(notes));
            if (failure)
                owner->showHUD(*failure, SystemColor::red, 4.0);
            else
                owner->showHUD("Summary regenerated", SystemColor::green, 1.5);
        });
    });
}


void MeetingsController::addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices&) {
    std::weak_ptr<MeetingsController> weak = weak_from_this();
    // The toggle runs directly from the menu, unlike the notes window below.
    proxy.onToggleMeeting = menuAction(weak, &MeetingsController::toggleMeetingRecording);
    // Queued: the window comes up after the menu has closed.
    proxy.onOpenMeetingNotes = queuedMenuAction(weak, &MeetingsController::openMeetingNotesFromMenu);
}

}  // namespace talvex
