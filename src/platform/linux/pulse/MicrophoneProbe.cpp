/*
 * Asks the sound server what it reports about microphones. It connects without autospawning a
 * server, then waits up to two seconds for the context to become ready. Once ready, it asks for
 * the server info and the source list. Both callbacks share one ProbeState through userdata. Each
 * decrements pending once when its reply is complete, so the loop ends when both are in, when the
 * connection fails, or at the deadline. Whatever was gathered by then is returned; an unreachable
 * server leaves the default status.
 */
#include "platform/Workspace.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <ctime>

namespace talvex::platform::desktopChecks {

namespace {

struct ProbeState {
    MicrophoneStatus status;
    int pending = 0;
    bool failed = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* st = static_cast<ProbeState*>(userdata);
    if (info && info->default_source_name) st->status.defaultSource = info->default_source_name;
    // Counts this reply as done even when info is null, so the wait loop cannot stall on it.
    --st->pending;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* st = static_cast<ProbeState*>(userdata);
    if (eol != 0) {
        --st->pending;
        return;
    }
    // Monitor sources mirror an output device, so only sources with no monitored sink are counted
    // as inputs.
    if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++st->status.inputSourceCount;
}

}  // namespace

MicrophoneStatus microphoneStatus() {
    ProbeState st;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return st.status;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "talvex-permission-check");
    if (!ctx) {
        pa_mainloop_free(loop);
        return st.status;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool queried = false;
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(ctx);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
            if (state == PA_CONTEXT_READY && !queried) {
                queried = true;
                st.status.serverReachable = true;
                // Both replies are expected; a request that could not be sent is uncounted at once
                // below.
                st.pending = 2;
                if (pa_operation* op = pa_context_get_server_info(ctx, onServerInfo, &st)) pa_operation_unref(op);
                else --st.pending;
                if (pa_operation* op = pa_context_get_source_info_list(ctx, onSource, &st)) pa_operation_unref(op);
                else --st.pending;
            }
            if (queried && st.pending <= 0) break;
            // A zero timeout makes this a non-blocking poll, so the deadline is checked on every
            // pass.
            if (pa_mainloop_iterate(loop, 0, nullptr) == 0) {
                // Nothing was ready: do not spin the processor.
                struct timespec ts{0, 2 * 1000 * 1000};
                nanosleep(&ts, nullptr);
            }
        }
        pa_context_disconnect(ctx);
    }
    pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return st.status;
}

}  // namespace talvex::platform::desktopChecks
