#pragma once
// The microphone side of a dictation hotkey press: the capture session opened
// at the key-down that may become a hold (the pre-roll), handed to the
// recording when the hold starts, dropped unwritten when the press is
// abandoned.
//
// Nothing is armed while something else owns the microphone or the hotkey
// means nothing (a recording, a command, a meeting, a pause), or when the user
// turned the pre-roll off. While the wake word listens, its stream already
// runs: the key-down only notes its moment, and at the hold start the wake
// word's session is handed over and the recording takes it from the key-down's
// sample (a tap leaves the wake word listening, untouched). A wake word that
// fires hands its session over with the sample where the word ended. Any other
// recording (a double press's hands-free recording, continuous dictation) gets
// the wake word's session from the current sample when it runs, else a
// session opened there and then.
//
// Threads: main thread only. Opening an armed session runs on the capture
// queue; take() waits for it only when it has not finished by the hold start.
#include "platform/CaptureSession.h"

#include <cstdint>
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
        // The key-down arms nothing at all.
        [[nodiscard]] bool blocksPreRoll() const { return preRollDisabled || recording || commandMode || meeting || paused; }
    };
    // Opens a session: for a pre-roll asynchronously and skipping Bluetooth
    // sources, else on the calling thread.
    using Opener = std::function<std::shared_ptr<CaptureSession>(bool forPreRoll)>;

    // Hands over the wake-word listener's running session (the listener stops
    // listening and no longer owns it), or nullptr when it has none.
    using Borrower = std::function<std::shared_ptr<CaptureSession>()>;

    explicit DictationCapture(Opener opener, Borrower borrower = {})
        : opener_(std::move(opener)), borrower_(std::move(borrower)) {}
    ~DictationCapture() { drop(); }
    DictationCapture(const DictationCapture&) = delete;
    DictationCapture& operator=(const DictationCapture&) = delete;

    // The key-down (at `keyDownAt`, steady seconds) that may become a hold.
    // True when a session was armed, or the wake word's will be taken.
    bool mayBecomeHold(const Busy& busy, double keyDownAt);
    // The wake word fired: the next recording takes this running session from
    // `fromSample` on (dropped like an armed one when no recording follows).
    void adopt(std::shared_ptr<CaptureSession> session, std::uint64_t fromSample);
    // The press became something else: the ring is dropped, the microphone closes.
    void abandoned() { drop(); }

    struct Taken {
        std::shared_ptr<CaptureSession> session;  // running, else nullptr
        bool preRoll = false;                     // it holds the audio since the key-down
        std::uint64_t firstSample = 0;            // where the recording begins in the session
        std::string error;                        // why there is no session
    };
    // A recording starts: the armed (or adopted) session when it runs, else
    // the wake word's, else one opened now (also when the armed one failed,
    // was skipped or is still opening after waitSeconds). The caller owns the
    // session from here on.
    Taken take(double waitSeconds = 0.5);

    [[nodiscard]] bool isArmed() const { return armed_ != nullptr || wakeWordFrom_.has_value(); }
    [[nodiscard]] const std::shared_ptr<CaptureSession>& armed() const { return armed_; }

private:
    void drop();

    Opener opener_;
    Borrower borrower_;
    std::shared_ptr<CaptureSession> armed_;
    std::optional<std::uint64_t> armedFrom_;  // an adopted session's first sample
    std::optional<double> wakeWordFrom_;      // the key-down moment, taken from the wake word's session
};

}  // namespace talvex
