/*
 * Keeps the process's single sound-server connection: one threaded main loop, created and started
 * once, and one context that is rebuilt whenever it is found not ready. lockReadyContext is the
 * entry point. Under setupMutex_ it creates the loop if needed, takes the loop lock, and returns
 * the ready context with that lock still held, or rebuilds the context through startLocked. Only
 * on failure does it release the lock. Code that waits works through a pair of calls: callbacks
 * call pa_threaded_mainloop_signal to wake threads blocked in pa_threaded_mainloop_wait.
 */
#include "platform/linux/pulse/PulseConnection.h"

#include <chrono>

namespace talvex::pulse {

PulseConnection& PulseConnection::shared() {
    // A leaked function-local static: the first creation happens only once even across threads,
    // and the object is never destroyed.
    static auto* connection = new PulseConnection();
    return *connection;
}

namespace {
void contextStateChanged(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}
}  // namespace

// setupMutex_ is held for the whole call, including the blocking connect, so concurrent callers
// connect one at a time. The main loop lock outlives setupMutex_ and stays with the caller on
// success.
pa_context* PulseConnection::lockReadyContext(std::string& error) {
    std::lock_guard setup(setupMutex_);
    if (!mainloop_) {
        mainloop_ = pa_threaded_mainloop_new();
        if (!mainloop_) {
            error = "Could not create the sound-server main loop.";
            return nullptr;
        }
        pa_threaded_mainloop_set_name(mainloop_, "talvex.pulse");
        if (pa_threaded_mainloop_start(mainloop_) < 0) {
            pa_threaded_mainloop_free(mainloop_);
            mainloop_ = nullptr;
            error = "Could not start the sound-server main loop.";
            return nullptr;
        }
    }
    pa_threaded_mainloop_lock(mainloop_);
    // Fast path. Any other state, such as FAILED or TERMINATED after the server went away, falls
    // through to a reconnect.
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
    if (startLocked(error)) return context_;
    pa_threaded_mainloop_unlock(mainloop_);
    return nullptr;
}

// Needs the main loop locked. On failure context_ is left in place, so the next call disconnects
// and replaces it.
bool PulseConnection::startLocked(std::string& error) {
    if (context_) {
        // The server went away (or a start failed): begin again.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Talvex");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "talvex");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Talvex", props);
    pa_proplist_free(props);
    if (!context_) {
        error = "Could not create a sound-server context.";
        return false;
    }
    pa_context_set_state_callback(context_, contextStateChanged, mainloop_);
    // NOAUTOSPAWN: if no server is running the connect fails instead of launching one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = std::string("Could not connect to the sound server (PulseAudio or PipeWire): ") +
                pa_strerror(pa_context_errno(context_)) + ". Check that the sound server is running.";
        return false;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            error = std::string("Could not connect to the sound server (PulseAudio or PipeWire): ") +
                    pa_strerror(pa_context_errno(context_)) + ". Check that the sound server is running.";
            return false;
        }
        // Woken by contextStateChanged, and rechecks the state after every change.
        pa_threaded_mainloop_wait(mainloop_);
    }
}

// Needs the main loop locked. A null op, meaning the request could not be sent, returns at once.
// The operation's callback must signal the loop, or this loop never wakes.
void waitForOperation(pa_threaded_mainloop* m, pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m);
    pa_operation_unref(op);
}

}  // namespace talvex::pulse
