/*
 * Decides which capture session a dictation recording gets for each hotkey press. mayBecomeHold
 * arms at key-down: either a pre-roll session that opens asynchronously, or only the key-down
 * moment when the wake word's stream already runs. adopt parks a session handed over by a fired
 * wake word. take then resolves in order: the armed session if it runs, the wake word's borrowed
 * session, and finally a session opened synchronously. drop clears every armed field and closes an
 * armed session, so nothing leaks from one press into the next.
 */
#include "pipeline/DictationCapture.h"

#include <utility>

namespace talvex {

bool DictationCapture::mayBecomeHold(const Busy& busy, double keyDownAt) {
    drop();  // a key-down never inherits an earlier press's ring
    if (busy.blocksPreRoll()) return false;
    if (busy.wakeWordListening) {
        if (!borrower_) return false;  // its stream cannot be shared: the hold opens one
        wakeWordFrom_ = keyDownAt;
        return true;
    }
    // A null session from the opener leaves nothing armed and makes the press report false.
    armed_ = opener_(true);
    return armed_ != nullptr;
}

void DictationCapture::adopt(std::shared_ptr<CaptureSession> session, std::uint64_t fromSample) {
    drop();
    armed_ = std::move(session);
    armedFrom_ = fromSample;
}

DictationCapture::Taken DictationCapture::take(double waitSeconds) {
    Taken taken;
    // The key-down moment is consumed whatever path is taken, so a later take cannot reuse it.
    const std::optional<double> keyDownAt = std::exchange(wakeWordFrom_, std::nullopt);
    if (auto armed = std::move(armed_)) {
        const std::optional<std::uint64_t> from = std::exchange(armedFrom_, std::nullopt);
        if (armed->waitUntilOpened(waitSeconds) == CaptureSession::State::running) {
            // An adopted session starts at the sample where the wake word ended. A key-down
            // pre-roll starts at the oldest sample still in its ring.
            taken.firstSample = from.value_or(armed->oldestBuffered());
            taken.session = std::move(armed);
            taken.preRoll = true;
            return taken;
        }
        armed->close();  // failed, a Bluetooth source, or too slow: open as without a pre-roll
    }
    if (borrower_) {
        if (auto session = borrower_()) {
            if (session->state() == CaptureSession::State::running) {
                // Only a noted key-down makes this a pre-roll, read from the sample at that
                // moment. Without one the recording starts at the samples captured so far, that
                // is, from now.
                taken.preRoll = keyDownAt.has_value();
                taken.firstSample = keyDownAt ? session->sampleAt(*keyDownAt) : session->samplesCaptured();
                taken.session = std::move(session);
                return taken;
            }
            session->close();
        }
    }
    auto session = opener_(false);
    if (session && session->state() == CaptureSession::State::running) {
        taken.firstSample = session->oldestBuffered();
        taken.session = std::move(session);
    } else {
        // The session's own error is used when one exists; a null session gets a fixed message.
        taken.error = session ? session->error() : std::string("The microphone could not be opened.");
        if (session) session->close();
    }
    return taken;
}

void DictationCapture::drop() {
    wakeWordFrom_.reset();
    armedFrom_.reset();
    if (!armed_) return;
    armed_->close();
    armed_.reset();
}

}  // namespace talvex
