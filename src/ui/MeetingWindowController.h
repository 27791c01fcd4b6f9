#pragma once
// The "Meeting Notes" window: a "Live" tab for the running meeting and a
// "Past Notes" tab with the stored notes (search, sort, summary, transcript,
// chat, regenerate, copy, Markdown export, delete). The window holds no
// meeting logic: everything that touches the recorder, the store or the model
// goes through the handlers the service installs; a handler left empty makes
// its control change only its own display.
//
// Threads: main thread for every method. The only callback that may arrive
// from elsewhere is the completion handed to onAskQuestion; it hops to the
// main thread itself. One controller per process (the service owns it); the
// window is built once and closing it only hides it.
#include "meetings/MeetingNote.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QWidget;
class QButtonGroup;

namespace talvex {

// The "Live" tab. Its controls are built on the first call of widget();
// every other method builds them first when needed.
class MeetingLiveView {
public:
    MeetingLiveView();
    ~MeetingLiveView();
    MeetingLiveView(const MeetingLiveView&) = delete;
    MeetingLiveView& operator=(const MeetingLiveView&) = delete;

    // "Start Meeting Recording", "Stop & Summarize", "Pause" and "Resume"; set
    // by the window controller.
    std::function<void()> onStart;
    std::function<void()> onStop;
    std::function<void()> onPause;
    std::function<void()> onResume;

    // Builds the controls on first use (showing the inactive state). The
    // widget belongs to whoever puts it in a parent.
    QWidget* widget();

    // true: "● Recording" in red, "via APP" (empty without an app), the
    // transcript emptied, stop and pause shown and enabled, not paused.
    // false: "No meeting is being recorded" before the first meeting, then
    // "Recording complete."; stop and pause disabled and hidden behind "Start
    // Meeting Recording"; preview emptied. Either stops the spinner.
    void setRecordingActive(bool active, const std::string& meetingApp);
    // true: "Summarizing with AI…" in blue, buttons disabled, spinner shown;
    // false: spinner hidden.
    void setSummarizing(bool on);
    // "m:ss" under an hour, then "h:mm:ss".
    void updateElapsed(std::int64_t seconds);
    // "⬤ " + text, or empty.
    void updateLivePreview(const std::string& text);
    // The whole transcript so far, scrolled to its end; the preview is emptied.
    void updateTranscript(const std::string& text);

    // The pause button: flips isPaused, its title and the status, then calls
    // onPause or onResume.
    void togglePause();
    // The stop button.
    void stop();
    // The state the pause button shows; mirrors the recorder, never read from it.
    [[nodiscard]] bool isPaused() const { return isPaused_; }

    // "0:59", "10:00", "1:02:05".
    static std::string formatElapsed(std::int64_t seconds);

private:
    void build();
    void setStatus(const std::string& text, const char* colourName);

    QPointer<QWidget> root_;
    QLabel* timerLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* appLabel_ = nullptr;
    QProgressBar* progressIndicator_ = nullptr;
    QPlainTextEdit* transcriptView_ = nullptr;
    QLabel* livePreviewLabel_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* pauseResumeButton_ = nullptr;
    bool isPaused_ = false;
    bool hasRecorded_ = false;
};

// The "Past Notes" tab. Its controls are built on the first call of widget();
// reload() and the actions build them first when needed.
class MeetingNotesView {
public:
    using AnswerCompletion = std::function<void(std::optional<std::string> answer)>;

    MeetingNotesView();
    ~MeetingNotesView();
    MeetingNotesView(const MeetingNotesView&) = delete;
    MeetingNotesView& operator=(const MeetingNotesView&) = delete;

    std::function<void(const std::string& id)> onDeleteNote;
    std::function<void(const std::string& id, const std::string& templateID)> onRegenerateSummary;
    // The completion may be called on any thread, once.
    std::function<void(const std::string& id, const std::string& question, AnswerCompletion completion)>
        onAskQuestion;

    QWidget* widget();

    // Takes the store's list (newest first), applies search and sort, shows
    // the empty label when nothing is listed and selects the first row when
    // none is selected. A row that stays selected keeps its detail pane.
    void reload(std::vector<MeetingNote> notes);
    // Selects row 0 and shows it, when there are rows.
    void selectFirstNote();

    [[nodiscard]] const std::vector<MeetingNote>& notes() const { return notes_; }
    [[nodiscard]] const std::vector<MeetingNote>& displayedNotes() const { return displayedNotes_; }
    [[nodiscard]] const std::optional<MeetingNote>& selectedNote() const { return selectedNote_; }

    // Control actions.
    void searchChanged();
    void sortChanged();
    void selectionChanged();
    void segmentChanged(int index);
    void regenerateSummary();
    void sendChat();
    void copySummary();
    void saveMarkdown();
    void deleteNote();

    // Notes whose title or summary holds the trimmed query (any case), in
    // store order, then ordered by `sort` (titles by plain byte order, stable).
    static std::vector<MeetingNote> filterAndSort(const std::vector<MeetingNote>& notes, const std::string& query,
                                                  MeetingNoteSortOrder sort);
    // A row's second line: duration, app, tags and a status mark.
    static std::string rowDetail(const MeetingNote& note);
    // The title with ":" and "/" replaced by "-", then ".md".
    static std::string suggestedFileName(const std::string& title);
    // "# TITLE\n\n" + the note's text with its transcript.
    static std::string markdownText(const MeetingNote& note);

private:
    void build();
    void reloadList();
    void updateEmptyLabel();
    void refreshDetail();
    // Nothing listed: nothing selected, the detail pane empty.
    void clearSelectionWhenEmpty();
    void setChatBusy(bool busy);
    void scrollChatToEnd();

    QPointer<QWidget> root_;
    QLineEdit* searchField_ = nullptr;
    QComboBox* sortPopup_ = nullptr;
    QListWidget* tableView_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QWidget* tagsBar_ = nullptr;
    QButtonGroup* segControl_ = nullptr;
    QStackedWidget* contentStack_ = nullptr;
    QPlainTextEdit* summaryView_ = nullptr;
    QPlainTextEdit* transcriptView_ = nullptr;
    QWidget* chatContainer_ = nullptr;
    QPlainTextEdit* chatHistoryView_ = nullptr;
    QLineEdit* chatInputField_ = nullptr;
    QPushButton* chatSendButton_ = nullptr;
    QWidget* regenSection_ = nullptr;
    QComboBox* regenTemplatePopup_ = nullptr;
    QWidget* noteButtons_ = nullptr;  // Copy Summary, Save as Markdown…, Delete

    std::vector<MeetingNote> notes_;
    std::vector<MeetingNote> displayedNotes_;
    std::optional<MeetingNote> selectedNote_;
    MeetingNoteSortOrder currentSort_ = MeetingNoteSortOrder::newestFirst;
    std::string searchText_;
    std::map<std::string, std::string> chatHistoryCache_;  // note id → chat log, this run only
    // Lets a late answer find out that the view is gone.
    std::shared_ptr<MeetingNotesView*> alive_;
};

class MeetingWindowController {
public:
    MeetingWindowController();
    ~MeetingWindowController();
    MeetingWindowController(const MeetingWindowController&) = delete;
    MeetingWindowController& operator=(const MeetingWindowController&) = delete;

    // Installed by the service. Main thread.
    std::function<void()> onStartMeeting;
    std::function<void()> onStopMeeting;
    std::function<void()> onPauseMeeting;
    std::function<void()> onResumeMeeting;
    std::function<void(const std::string& id, const std::string& templateID)> onRegenerateSummary;
    std::function<void(const std::string& id)> onDeleteNote;
    std::function<void(const std::string& id, const std::string& question, MeetingNotesView::AnswerCompletion)>
        onAskQuestion;

    // Builds the window (780 × 580, minimum 600 × 440, "Meeting Notes",
    // hidden, centred) unless it exists.
    void buildWindow();
    // Builds the window if needed, then shows, raises and activates it.
    void show();
    [[nodiscard]] bool hasWindow() const { return window_ != nullptr; }
    // nullptr until buildWindow().
    [[nodiscard]] QWidget* window() const { return window_.get(); }

    // The live transcript, scrolled to its end; the preview is emptied.
    void updateLiveTranscript(const std::string& text);
    // Selects "Past Notes" and, when there are notes, the first listed one.
    void switchToPastNotes();
    // Selects "Live".
    void switchToLive();
    // Sets the notes tab's delete handler directly (the tab is built first).
    void setDeleteNoteHandler(std::function<void(const std::string& id)> handler);

    // The tabs; usable before the window exists (their controls are built on
    // first use and adopted by the window when it is built).
    [[nodiscard]] MeetingLiveView& liveView() { return *live_; }
    [[nodiscard]] MeetingNotesView& notesView() { return *notes_; }

    // The live tab's operations, forwarded.
    void setRecordingActive(bool active, const std::string& meetingApp) { live_->setRecordingActive(active, meetingApp); }
    void updateElapsed(std::int64_t seconds) { live_->updateElapsed(seconds); }
    void updateLivePreview(const std::string& text) { live_->updateLivePreview(text); }
    void setSummarizing(bool on) { live_->setSummarizing(on); }
    // The notes tab's reload, forwarded.
    void reload(std::vector<MeetingNote> notes) { notes_->reload(std::move(notes)); }

private:
    std::unique_ptr<MeetingLiveView> live_;
    std::unique_ptr<MeetingNotesView> notes_;
    std::unique_ptr<QWidget> window_;
    QTabWidget* tabView_ = nullptr;
};

}  // namespace talvex
