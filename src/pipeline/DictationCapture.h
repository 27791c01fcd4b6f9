#pragma once
// The microphone side of a dictation hotkey press: the capture session opened
// at the key-down that may become a hold (the pre-roll), handed to the
// recording when the hold starts, dropped unwritten when the press is
// abandoned.
//
// Nothing is armed while something else owns the microphone or the hotkey
// means nothing (a recording, a command, a meeting, a pause), when the user
// turned the pre-roll off, or while the wake word listens (its own stream is
// the one to take the pre-roll from). A recording that starts without an armed
// session (a double press's hands-free recording, continuous dictation, the
// wake word) gets a session opened there and then, as before.
//
// Threads: main thread only. Opening an armed session runs on the capture
// queue; take() waits for it only when it has not finished by the hold start.
#include "platform/CaptureSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

class DictationCapture {
public:
    // Why a key-down does not arm.
    struct Busy {
        bool preRollDisabled = false;
        bool recording = false;
        bool commandMode = false;
        bool meeting = false;
        bool paused = false;
        bool wakeWordListening = false;
        [[nodiscard]] bool any() const {
            return preRollDisabled || recording || commandMode || meeting || paused || wakeWordListening;
        }
    };
    // Opens a session: for a pre-roll asynchronously and skipping Bluetooth
    // sources, else on the calling thread.
    using Opener = std::function<std::shared_ptr<CaptureSession>(bool forPreRoll)>;

    explicit DictationCapture(Opener opener) : opener_(std::move(opener)) {}
    ~DictationCapture() { drop(); }
    DictationCapture(const DictationCapture&) = delete;
    DictationCapture& operator=(const DictationCapture&) = delete;

    // The key-down that may become a hold. True when a session was armed.
    bool mayBecomeHold(const Busy& busy);
    // The press became something else: the ring is dropped, the microphone closes.
    void abandoned() { drop(); }

    struct Taken {
        std::shared_ptr<CaptureSession> session;  // running, else nullptr
        bool preRoll = false;                     // it holds the audio since the key-down
        std::string error;                        // why there is no session
    };
    // A recording starts: the armed session when it runs, else one opened now
    // (also when the armed one failed, was skipped or is still opening after
    // waitSeconds). The caller owns the session from here on.
    Taken take(double waitSeconds = 0.5);

    [[nodiscard]] bool isArmed() const { return armed_ != nullptr; }
    [[nodiscard]] const std::shared_ptr<CaptureSession>& armed() const { return armed_; }

private:
    void drop();

    Opener opener_;
    std::shared_ptr<CaptureSession> armed_;
};

}  // namespace talvex
