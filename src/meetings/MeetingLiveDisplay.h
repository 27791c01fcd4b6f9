#pragma once
// What the running meeting tells its window: a set of main-thread callbacks,
// so the recording does not depend on how (or whether) the window is built.
// An empty callback does nothing.
#include "meetings/MeetingNote.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvex {

struct MeetingLiveDisplay {
    // Build the window if needed, bring it forward, and route its stop, pause
    // and resume buttons to these.
    std::function<void(std::function<void()> stop, std::function<void()> pause, std::function<void()> resume)> show;
    std::function<void(bool active, const std::string& meetingApp)> setRecordingActive;
    std::function<void(std::int64_t seconds)> updateElapsed;
    std::function<void(const std::string& text)> updateLivePreview;
    std::function<void(const std::string& transcript)> updateTranscript;
    std::function<void(bool on)> setSummarizing;
    // The meeting was saved: the stored notes, newest first, shown in the
    // past-notes list.
    std::function<void(std::vector<MeetingNote> notes)> showSavedNotes;
};

}  // namespace talvex
