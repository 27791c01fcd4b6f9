// The service's side of the meeting window: opening it with the stored notes,
// regenerating a summary with another template, questions about a meeting,
// and deleting a note. Model calls run on the worker queue; the store's own
// queue orders every file access; the window is touched on the main thread only.
#include "app/VantorService.h"
#include "meetings/MeetingSession.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiClientCache.h"
#include "config/Catalogues.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "ui/MeetingWindowController.h"

#include <algorithm>
#include <utility>

namespace talvex {

namespace {

std::optional<MeetingNote> findNote(const std::vector<MeetingNote>& notes, const std::string& id) {
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const MeetingNote& n) { return n.id == id; });
    if (it == notes.end()) return std::nullopt;
    return *it;
}

}  // namespace

MeetingWindowController& VantorService::meetingWindowController() {
    if (!meetingWindow_) {
        meetingWindow_ = std::make_unique<MeetingWindowController>();
        // The Live tab's "Start Meeting Recording", as the tray's item does.
        std::weak_ptr<VantorService> weak = weak_from_this();
        meetingWindow_->onStartMeeting = [weak] {
            if (auto self = weak.lock()) self->startMeetingRecording();
        };
    }
    return *meetingWindow_;
}

void VantorService::openMeetingNotesFromMenu() {
    MeetingWindowController& controller = meetingWindowController();
    std::weak_ptr<VantorService> weak = weak_from_this();
    controller.onRegenerateSummary = [weak](const std::string& id, const std::string& templateID) {
        if (auto self = weak.lock()) self->regenerateMeetingSummary(id, templateID);
    };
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
        self->workerQueue_->async([weak, transcript = note->transcript, question, config,
                                   completion = std::move(completion)] {
            auto owner = weak.lock();
            if (!owner) {
                completion(std::nullopt);
                return;
            }
            try {
                completion(owner->geminiCache_->getOrCreate(config)->askQuestionAboutMeeting(transcript, question));
            } catch (const std::exception& e) {
                completion("Error answering question: " + std::string(e.what()));
            }
        });
    };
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
    controller.reload(meetingNoteStore_ ? meetingNoteStore_->loadAll() : std::vector<MeetingNote>{});
}

void VantorService::regenerateMeetingSummary(const std::string& id, const std::string& templateID) {
    MeetingNoteStore* store = meetingNoteStore_.get();
    if (!store) return;
    std::optional<MeetingNote> found = findNote(store->loadAll(), id);
    if (!found || found->transcript.empty()) return;
    MeetingNote note = std::move(*found);
    note.templateID = templateID;
    note.status = MeetingNoteStatus::summarizing;
    store->save(note);
    // The list shows the status at once.
    meetingWindowController().reload(store->loadAll());

    std::weak_ptr<VantorService> weak = weak_from_this();
    const FlowConfig config = config_;
    workerQueue_->async([weak, note, config]() mutable {
        auto self = weak.lock();
        if (!self || !self->meetingNoteStore()) return;
        // Chunks whose transcription failed during the meeting are tried
        // again first, so the summary sees their words.
        const auto folder = self->configDirectory() / "meetings" / note.id;
        if (auto retried = MeetingSession::retryKeptChunks(note.transcript, folder, [&](const std::filesystem::path& file) {
                return self->transcribeMeetingChunk(file, config);
            }))
            note.transcript = std::move(*retried);
        std::optional<std::string> failure;
        try {
            meetingSummarizer(self->geminiCache_->getOrCreate(config))(note);
            note.status = MeetingNoteStatus::completed;
        } catch (const MeetingSummaryUnavailable& e) {
            // The summary there was stays; a note without one says why it has none.
            note.status = MeetingNoteStatus::summaryFailed;
            if (note.summary.empty()) note.summary = e.what();
            failure = e.what();
        } catch (const std::exception& e) {
            note.status = MeetingNoteStatus::summaryFailed;
            failure = std::string("Summary failed: ") + e.what();
        }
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

}  // namespace talvex
