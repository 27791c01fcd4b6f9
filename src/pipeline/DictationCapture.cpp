#include "pipeline/DictationCapture.h"

namespace talvex {

bool DictationCapture::mayBecomeHold(const Busy& busy) {
    drop();  // a key-down never inherits an earlier press's ring
    if (busy.any()) return false;
    armed_ = opener_(true);
    return armed_ != nullptr;
}

DictationCapture::Taken DictationCapture::take(double waitSeconds) {
    Taken taken;
    if (auto armed = std::move(armed_)) {
        if (armed->waitUntilOpened(waitSeconds) == CaptureSession::State::running) {
            taken.session = std::move(armed);
            taken.preRoll = true;
            return taken;
        }
        armed->close();  // failed, a Bluetooth source, or too slow: open as without a pre-roll
    }
    auto session = opener_(false);
    if (session && session->state() == CaptureSession::State::running) {
        taken.session = std::move(session);
    } else {
        taken.error = session ? session->error() : std::string("The microphone could not be opened.");
        if (session) session->close();
    }
    return taken;
}

void DictationCapture::drop() {
    if (!armed_) return;
    armed_->close();
    armed_.reset();
}

}  // namespace talvex
