#pragma once
// Meetings: recording (start and stop from the tray and the meeting phrase,
// pause and resume, chunk transcription by every backend, the final job with
// the summary, the save at quit) and the meeting notes window (the stored
// notes, a summary again with another template, questions, deletion). Owns
// the tray's "Start/Stop Meeting Recording" and "Meeting Notes…" items.
//
// Threads: every public method is called on the main thread unless it says
// otherwise. Model calls and chunk transcription run on the worker queue; the
// note store's own queue orders every file access; the window is touched on
// the main thread only. Created as a shared_ptr (timers and queued jobs hold
// it weakly and do nothing once it is gone).
#include "app/ServiceParts.h"
#include "meetings/MeetingLiveDisplay.h"
#include "meetings/MeetingNoteStore.h"
#include "ui/MenuBarController.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace talvex {

class GeminiClient;
class LiveDictationStreamer;
class MeetingRecorder;
class MeetingSession;
struct MeetingChunkFile;
class MeetingWindowController;

class MeetingsController : public std::enable_shared_from_this<MeetingsController> {
public:
    struct Links {
        // The tray menu, once it is built (nullptr before), and its refresh
        // (the status line shows a meeting in progress).
        std::function<MenuBarController*()> menuBar;
        std::function<void()> updateMenuBarState;
    };

    MeetingsController(std::shared_ptr<ServiceParts> parts, Links links);
    ~MeetingsController();

    // Hands the controller's tray items to the menu being built.
    void addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices& choices);

    // ---- Meeting notes ----
    // The one meeting window controller of the process, created on first use
    // (its window is built only when shown).
    MeetingWindowController& meetingWindowController();
    // The tray's "Meeting Notes…": installs the window's handlers, shows the
    // window and hands it the stored notes.
    void openMeetingNotesFromMenu();
    // Marks the note summarizing and asks the model again with the template
    // (the built-in "default" when the id is unknown) on the worker queue.
    void regenerateMeetingSummary(const std::string& id, const std::string& templateID);

    // ---- Meeting recording ----
    // The tray's item and the meeting phrase: stops a running meeting, else
    // starts one.
    void toggleMeetingRecording();
    // Opens the microphone (and the output's monitor with
    // meetingCaptureSystemSound), the window's live view and the preview.
    void startMeetingRecording();
    // Ends the recording; the last chunk, any failed chunk again, the summary
    // and the save run on the worker queue after every chunk queued before.
    void stopMeetingRecording();
    // Recording stops and continues in the same meeting; paused time does not count.
    void pauseMeetingRecording();
    void resumeMeetingRecording();
    [[nodiscard]] bool isMeetingRecording() const;
    [[nodiscard]] bool isMeetingPaused() const;
    // Seconds recorded in the running meeting (0 when none).
    [[nodiscard]] std::int64_t meetingActiveSeconds() const;
    // The meeting application among the desktop's windows (with
    // autoDetectMeetingApps), else the frontmost application's name.
    [[nodiscard]] std::string detectRunningMeetingApp() const;
    // Quit with a meeting running or being finished: the note is saved with
    // the transcript so far before the event loop ends (bounded, no model call).
    void saveMeetingForQuit();
    // Worker thread. One chunk's text by the configured backend, unformatted
    // by the post-processing; throws with a readable message.
    std::string transcribeMeetingChunk(const std::filesystem::path& url, const FlowConfig& config);
    // Any thread. Puts the model's summary of a note's transcript, by the
    // note's template, into the note; throws when the model fails.
    static std::function<void(MeetingNote& note)> meetingSummarizer(std::shared_ptr<GeminiClient> client);
    // How the running meeting reaches its window: the meeting window
    // controller unless another display is set (tests).
    void setMeetingLiveDisplay(MeetingLiveDisplay display) {
        meetingDisplay_ = std::move(display);
        meetingDisplaySet_ = true;
    }

private:
    void processMeetingChunk(const MeetingChunkFile& chunk);
    // The live display that drives the meeting window controller.
    MeetingLiveDisplay meetingWindowDisplay();
    void stopMeetingTimers();
    void showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) const;
    [[nodiscard]] MeetingNoteStore* meetingNoteStore() { return parts_->meetingNoteStore.get(); }

    std::shared_ptr<ServiceParts> parts_;
    const FlowConfig& config_;  // the owner's current value
    Links links_;
    std::unique_ptr<MeetingWindowController> meetingWindow_;
    std::unique_ptr<MeetingRecorder> meetingRecorder_;
    std::shared_ptr<MeetingSession> meetingSession_;    // the meeting being recorded
    std::weak_ptr<MeetingSession> finishingMeeting_;    // the one whose final job is queued
    double finishingMeetingSeconds_ = 0;                // its duration and end, for a quit meanwhile
    Date finishingMeetingEndedAt_{};
    std::shared_ptr<LiveDictationStreamer> meetingLiveStreamer_;
    QTimer* meetingElapsedTimer_ = nullptr;
    QTimer* meetingLivePreviewTimer_ = nullptr;
    MeetingLiveDisplay meetingDisplay_;
    bool meetingDisplaySet_ = false;
};

}  // namespace talvex
