#pragma once
// Microphones Talvex can record from, and which one it uses. Choosing a
// microphone affects Talvex's own recordings only; the system default input
// stays as the user set it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

struct InputDevice {
    std::uint32_t id = 0;  // the sound server's source index (changes across restarts)
    std::string uid;       // persistent source name; the value stored in preferredInputDeviceUID
    std::string name;      // description shown to the user
    bool operator==(const InputDevice&) const = default;
};

class AudioInputDeviceManager {
public:
    // Any thread but the sound server's (it waits for the server's answer).
    // Capture sources, monitors of outputs excluded, sorted by name
    // (locale-aware, case-insensitive). Empty when the server is unreachable.
    static std::vector<InputDevice> listInputDevices();

    // Main thread. Makes the listed source `uid` the one Talvex records from
    // and returns the previous choice: a source name, or "" when Talvex was
    // following the system default. Nothing (and no change) when `uid` is not
    // listed.
    // It selects only the source Talvex records from; it never changes the system default.
    static std::optional<std::string> setDefaultInputDevice(const std::string& uid);

    // Main thread. Puts back a choice returned by setDefaultInputDevice ("" =
    // follow the system default again).
    static void restoreInputDevice(const std::string& previous);

    // Any thread. The source Talvex records from now; "" = the system default.
    static std::string currentInputDeviceUID();
};

}  // namespace talvex
