#pragma once
// The sound server's capture sources and the one Talvex records from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

struct AudioSource {
    std::uint32_t index = 0;   // the server's index for the source
    std::string name;          // persistent name, e.g. "alsa_input.usb-…"
    std::string description;   // what a user reads, e.g. "USB Microphone"
    bool isMonitor = false;    // a sink's monitor (what is playing), not a microphone
    bool isBluetooth = false;  // a Bluetooth device (opening it may switch a headset's profile)
};

// Any thread but the sound server's. Every source the server knows; empty when
// the server cannot be reached.
std::vector<AudioSource> listAudioSources();
// Any thread but the sound server's. The system default source's name.
std::optional<std::string> defaultAudioSourceName();

// Talvex's own choice of source, used by capture streams that name none.
// Absent: follow the system default. Any thread. The system default is never
// changed: that would move other programs' streams and outlive a crash.
void setCaptureSourceSelection(std::optional<std::string> sourceName);
[[nodiscard]] std::optional<std::string> captureSourceSelection();

}  // namespace talvex
