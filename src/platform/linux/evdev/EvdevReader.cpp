#include "platform/linux/evdev/EvdevReader.h"

#include "platform/linux/evdev/EvdevKeyTable.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace talvex::evdev {

EvdevStream::Status EvdevStream::pump(const std::function<void(const input_event&)>& sink) {
    constexpr std::size_t recordSize = sizeof(input_event);
    unsigned char buffer[recordSize * 64];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n == 0) return Status::closed;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::drained;
            if (errno == ENODEV) return Status::closed;
            return Status::failed;
        }
        partial_.insert(partial_.end(), buffer, buffer + n);
        const std::size_t whole = partial_.size() / recordSize * recordSize;
        for (std::size_t offset = 0; offset < whole; offset += recordSize) {
            input_event record;
            std::memcpy(&record, partial_.data() + offset, recordSize);
            sink(record);
        }
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole));
    }
}

void EvdevDecoder::seedHeld(int device, unsigned int linuxKey) {
    if (evdevkeys::isKeyboardKey(linuxKey)) held_[device].set(linuxKey);
}

KeyFlags EvdevDecoder::currentFlags() const {
    KeyFlags flags = capsLocked_ ? keyFlags::capsLock : 0;
    for (const auto& [device, keys] : held_)
        for (unsigned int k : {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTALT, KEY_RIGHTALT, KEY_LEFTMETA, KEY_RIGHTMETA,
                               KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_FN})
            if (keys.test(k)) flags |= modifierFlagForKeyCode(evdevkeys::keyCodeForLinuxKey(k));
    return flags;
}

void EvdevDecoder::release(int device, unsigned int linuxKey, double time, const Sink& sink) {
    held_[device].reset(linuxKey);
    const int code = evdevkeys::keyCodeForLinuxKey(linuxKey);
    KeyEvent event;
    event.time = time;
    event.keyCode = code;
    event.type = isModifierKeyCode(code) ? KeyEventType::flagsChanged : KeyEventType::keyUp;
    event.flags = currentFlags();
    sink(event);
}

void EvdevDecoder::decode(int device, const input_event& record, double time, const Sink& sink) {
    if (record.type == EV_SYN) {
        if (record.code == SYN_DROPPED) {
            releaseDevice(device, time, sink);
            dropping_[device] = true;
        } else if (record.code == SYN_REPORT) {
            dropping_[device] = false;
        }
        return;
    }
    if (record.type != EV_KEY || dropping_[device]) return;
    const unsigned int linuxKey = record.code;
    if (!evdevkeys::isKeyboardKey(linuxKey)) return;
    Held& keys = held_[device];
    const int code = evdevkeys::keyCodeForLinuxKey(linuxKey);
    const bool modifier = isModifierKeyCode(code);

    if (record.value == 0) {
        if (keys.test(linuxKey)) release(device, linuxKey, time, sink);  // else a duplicate release
        return;
    }
    // 1 = press, 2 = auto-repeat. A repeat of a key not known as held (it went
    // down before the keyboard was opened) counts as its press.
    const bool repeat = keys.test(linuxKey);
    if (repeat && modifier) return;  // flags did not change
    if (record.value != 1 && record.value != 2) return;
    keys.set(linuxKey);
    if (!repeat && code == keyCodes::capsLock) capsLocked_ = !capsLocked_;
    KeyEvent event;
    event.time = time;
    event.keyCode = code;
    event.type = modifier ? KeyEventType::flagsChanged : KeyEventType::keyDown;
    event.flags = currentFlags();
    sink(event);
}

void EvdevDecoder::releaseDevice(int device, double time, const Sink& sink) {
    auto it = held_.find(device);
    if (it != held_.end()) {
        // Other keys first, modifiers last, so a chord ends the way fingers lift.
        for (int pass = 0; pass < 2; ++pass)
            for (unsigned int k = 0; k < KEY_CNT; ++k) {
                if (!it->second.test(k)) continue;
                const bool modifier = isModifierKeyCode(evdevkeys::keyCodeForLinuxKey(k));
                if (modifier == (pass == 1)) release(device, k, time, sink);
            }
        held_.erase(device);
    }
    dropping_.erase(device);
}

void EvdevDecoder::releaseAll(double time, const Sink& sink) {
    std::vector<int> devices;
    for (const auto& [device, keys] : held_) devices.push_back(device);
    for (int device : devices) releaseDevice(device, time, sink);
}

}  // namespace talvex::evdev
