#include "platform/linux/evdev/EvdevDiscovery.h"

#include "core/PlatformText.h"

#include <libevdev/libevdev.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace talvex::evdev {

namespace {

std::optional<KeyboardInfo> probeWithLibevdev(int fd) {
    libevdev* device = nullptr;
    if (libevdev_new_from_fd(fd, &device) < 0) return std::nullopt;
    std::optional<KeyboardInfo> result;
    // A keyboard has letter keys; mice, power buttons and lid switches have EV_KEY too.
    bool letters = libevdev_has_event_type(device, EV_KEY) != 0;
    for (unsigned int key : {KEY_A, KEY_Q, KEY_Z, KEY_SPACE, KEY_LEFTCTRL})
        letters = letters && libevdev_has_event_code(device, EV_KEY, key) != 0;
    if (letters) {
        KeyboardInfo info;
        for (unsigned int key = 0; key < KEY_CNT; ++key)
            if (libevdev_has_event_code(device, EV_KEY, key) && libevdev_get_event_value(device, EV_KEY, key) != 0)
                info.heldKeys.push_back(key);
        info.monotonicTimestamps = libevdev_set_clock_id(device, CLOCK_MONOTONIC) == 0;
        result = std::move(info);
    }
    libevdev_free(device);  // leaves the descriptor open
    return result;
}

}  // namespace

DeviceAccess DeviceAccess::system() {
    DeviceAccess access;
    access.open = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    };
    access.probe = probeWithLibevdev;
    return access;
}

bool isEventNodeName(std::string_view name) {
    constexpr std::string_view prefix = "event";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<OpenedKeyboard> openKeyboard(const DeviceAccess& access, const std::string& path, bool* refused) {
    if (refused) *refused = false;
    const int fd = access.open(path);
    if (fd < 0) {
        if (refused) *refused = fd == -EACCES || fd == -EPERM;
        return std::nullopt;
    }
    std::optional<KeyboardInfo> info = access.probe(fd);
    if (!info) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenedKeyboard{path, fd, std::move(*info)};
}

Discovery discoverKeyboards(const DeviceAccess& access) {
    Discovery found;
    DIR* dir = ::opendir(access.folder.c_str());
    if (!dir) {
        found.folderReadable = false;
        if (errno == EACCES || errno == EPERM) ++found.refused;
        return found;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (isEventNodeName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        bool refused = false;
        if (auto keyboard = openKeyboard(access, access.folder + "/" + name, &refused))
            found.keyboards.push_back(std::move(*keyboard));
        else if (refused)
            ++found.refused;
    }
    return found;
}

bool canReadKeyboards(const DeviceAccess& access) {
    Discovery found = discoverKeyboards(access);
    for (const OpenedKeyboard& keyboard : found.keyboards) ::close(keyboard.fd);
    return !found.keyboards.empty();
}

std::string permissionMessage(const DeviceAccess& access) {
    std::string message(platformText::evdevPermissionDenied);
    const std::string folderMark = "{folder}";
    if (const auto at = message.find(folderMark); at != std::string::npos)
        message.replace(at, folderMark.size(), access.folder);
    return message;
}

}  // namespace talvex::evdev
