#pragma once
// Finding the keyboards among the event devices of a folder (/dev/input on a
// real system). Opening and probing are seams, so that tests can stand FIFOs in
// for devices and refuse opens as a user outside the `input` group is refused.
// Any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::evdev {

// What the probe learnt about an opened device that is a keyboard.
struct KeyboardInfo {
    std::vector<unsigned int> heldKeys;  // Linux key codes down at the moment of opening
    bool monotonicTimestamps = false;    // its records are stamped on the steady clock
};

struct DeviceAccess {
    std::string folder = "/dev/input";
    // Opens a device node read-only and non-blocking: a descriptor, or -errno.
    std::function<int(const std::string& path)> open;
    // Whether the opened device is a keyboard (keys with letters on them); nothing for other devices.
    std::function<std::optional<KeyboardInfo>(int fd)> probe;

    // The real system: open(2), and libevdev's view of the device.
    static DeviceAccess system();
};

struct OpenedKeyboard {
    std::string path;
    int fd = -1;
    KeyboardInfo info;
};

struct Discovery {
    std::vector<OpenedKeyboard> keyboards;  // open; the caller closes them
    int refused = 0;                        // nodes the open was refused for (EACCES, EPERM)
    bool folderReadable = true;
};

// True for the names of event device nodes ("event0", "event12").
bool isEventNodeName(std::string_view name);

// Opens one node: the keyboard, or nothing (not a keyboard, gone, refused: then
// *refused is set). Never throws.
std::optional<OpenedKeyboard> openKeyboard(const DeviceAccess& access, const std::string& path,
                                           bool* refused = nullptr);

// Opens every keyboard of the folder.
Discovery discoverKeyboards(const DeviceAccess& access);

// Whether at least one keyboard of the folder can be read (opened and closed again).
bool canReadKeyboards(const DeviceAccess& access);

// The message for a user whose keyboards cannot be opened, saying what the
// `input` group allows.
std::string permissionMessage(const DeviceAccess& access);

}  // namespace talvex::evdev
