// The server's source list and its default source.
#include "platform/AudioDevices.h"
#include "platform/CaptureSession.h"
#include "platform/linux/pulse/PulseConnection.h"

#include <algorithm>
#include <string_view>

namespace talvex {
namespace {

using pulse::MainloopLock;
using pulse::PulseConnection;

// Userdata for sourceInfo. It lives on the caller's stack, which holds because listAudioSources
// blocks in waitForOperation until the operation ends.
struct ListState {
    pa_threaded_mainloop* mainloop;
    std::vector<AudioSource> sources;
};

// Called once per source, then once more with eol nonzero. On an error eol is negative and the
// list may be partial. The final call signals the loop, so waitForOperation rechecks the operation
// state.
void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* state = static_cast<ListState*>(userdata);
    if (eol != 0 || !info) {
        pa_threaded_mainloop_signal(state->mainloop, 0);
        return;
    }
    AudioSource source;
    source.index = info->index;
    source.name = info->name ? info->name : "";
    source.description = info->description ? info->description : "";
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    const char* bus = info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS) : nullptr;
    // A source counts as Bluetooth by its device bus property or by a name beginning "bluez_".
    source.isBluetooth = (bus && std::string_view(bus) == "bluetooth") || source.name.rfind("bluez_", 0) == 0;
    state->sources.push_back(std::move(source));
}

struct DefaultState {
    pa_threaded_mainloop* mainloop;
    std::optional<std::string> name;
};

// On failure info is null, name stays nullopt, and the loop is still signalled, so the waiter does
// not hang.
void serverInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* state = static_cast<DefaultState*>(userdata);
    if (info && info->default_source_name) state->name = info->default_source_name;
    pa_threaded_mainloop_signal(state->mainloop, 0);
}

}  // namespace

// An unreachable server gives an empty list, the same as a server with no sources.
std::vector<AudioSource> listAudioSources() {
    std::string error;
    pa_context* context = PulseConnection::shared().lockReadyContext(error);
    if (!context) return {};
    ListState state{PulseConnection::shared().mainloop(), {}};
    MainloopLock lock(state.mainloop);
    pulse::waitForOperation(state.mainloop, pa_context_get_source_info_list(context, sourceInfo, &state));
    return state.sources;
}

std::optional<std::string> defaultAudioSourceName() {
    std::string error;
    pa_context* context = PulseConnection::shared().lockReadyContext(error);
    if (!context) return std::nullopt;
    DefaultState state{PulseConnection::shared().mainloop(), std::nullopt};
    MainloopLock lock(state.mainloop);
    pulse::waitForOperation(state.mainloop, pa_context_get_server_info(context, serverInfo, &state));
    return state.name;
}

// Resolves the name the way the stream would. For example, a stored selection "usb-mic" that is no
// longer listed is not found, so the default source's entry decides. If the default is not listed
// either, the result is false.
bool isBluetoothCaptureSource(const std::string& sourceName) {
    std::string name = sourceName;
    if (name.empty()) name = captureSourceSelection().value_or("");
    const auto sources = listAudioSources();
    auto byName = [&](const std::string& n) {
        return std::find_if(sources.begin(), sources.end(), [&](const AudioSource& s) { return s.name == n; });
    };
    auto it = name.empty() ? sources.end() : byName(name);
    // A selection that has gone falls back to the default, as the stream does.
    if (it == sources.end()) {
        if (const auto fallback = defaultAudioSourceName()) it = byName(*fallback);
    }
    return it != sources.end() && it->isBluetooth;
}

}  // namespace talvex
