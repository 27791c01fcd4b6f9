#include "platform/linux/evdev/EvdevKeySource.h"

#include "core/SteadyClock.h"
#include "core/Threading.h"
#include "platform/SyntheticKeys.h"
#include "platform/linux/evdev/LogindSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>

namespace talvex {

std::unique_ptr<KeySource> makeEvdevKeySource() { return std::make_unique<evdev::EvdevKeySource>(); }

bool canReadEvdevKeyboards(std::string* problem) {
    const evdev::DeviceAccess access = evdev::DeviceAccess::system();
    const evdev::Discovery found = evdev::discoverKeyboards(access);
    for (const auto& keyboard : found.keyboards) ::close(keyboard.fd);
    if (!found.keyboards.empty()) return true;
    if (problem)
        *problem = found.refused > 0 ? evdev::permissionMessage(access) : std::string(platformText::evdevNoKeyboard);
    return false;
}

}  // namespace talvex

namespace talvex::evdev {

EvdevKeySource::EvdevKeySource() : EvdevKeySource(Options{}) {}
EvdevKeySource::EvdevKeySource(Options options) : options_(std::move(options)) {}
EvdevKeySource::~EvdevKeySource() { stop(); }

void EvdevKeySource::start(std::vector<KeyCombination>, Handler handler) {
    if (thread_.joinable()) return;
    Discovery found = discoverKeyboards(options_.access);
    auto closeFound = [&found] {
        for (const auto& keyboard : found.keyboards) ::close(keyboard.fd);
    };
    if (found.keyboards.empty() && found.refused > 0) throw EvdevPermissionError(permissionMessage(options_.access));

    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        closeFound();
        throw VantorError::failedToCreateEventTap();
    }
    inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd_ >= 0 &&
        inotify_add_watch(inotifyFd_, options_.access.folder.c_str(),
                          IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        ::close(inotifyFd_);
        inotifyFd_ = -1;
    }
    if (inotifyFd_ < 0 && found.keyboards.empty()) {
        // No keyboard now and no way to notice one arriving.
        for (int& fd : wakePipe_) ::close(std::exchange(fd, -1));
        throw EvdevPermissionError(std::string(platformText::evdevNoKeyboard));
    }

    stopping_ = false;
    reading_ = sessionActive_.load();
    for (auto& keyboard : found.keyboards) {
        if (reading_)
            addDevice(std::move(keyboard));
        else
            ::close(keyboard.fd);
    }
    delivery_ = std::make_shared<Delivery>();
    delivery_->handler = std::move(handler);

    if (options_.followLoginSession) {
        session_ = std::make_unique<LogindSession>([this](bool mayRead) { setSessionActive(mayRead); });
        if (!session_->watch()) session_.reset();  // no logind: keep reading
    }
    thread_ = std::thread([this] { run(); });
}

void EvdevKeySource::stop() {
    if (!thread_.joinable()) return;
    session_.reset();
    if (delivery_) delivery_->active = false;
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
    thread_.join();
    closeAll();
    if (inotifyFd_ >= 0) ::close(std::exchange(inotifyFd_, -1));
    for (int& fd : wakePipe_)
        if (fd >= 0) ::close(std::exchange(fd, -1));
    delivery_.reset();
}

void EvdevKeySource::setSessionActive(bool active) {
    if (sessionActive_.exchange(active) == active) return;
    if (wakePipe_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
    }
}

void EvdevKeySource::addDevice(OpenedKeyboard keyboard) {
    Device device;
    device.id = nextDeviceId_++;
    device.path = std::move(keyboard.path);
    device.fd = keyboard.fd;
    device.monotonic = keyboard.info.monotonicTimestamps;
    device.stream = EvdevStream(keyboard.fd);
    for (unsigned int key : keyboard.info.heldKeys) decoder_.seedHeld(device.id, key);
    devices_.push_back(std::move(device));
    openCount_ = static_cast<int>(devices_.size());
}

void EvdevKeySource::removeDevice(std::size_t index) {
    // A recorded stream's releases follow its last record; live ones happen now.
    const Device& device = devices_[index];
    const double time =
        options_.recordTimestamps && device.lastRecordTime > 0 ? device.lastRecordTime : steadySeconds();
    decoder_.releaseDevice(device.id, time, [this](const KeyEvent& e) { deliver(e); });
    ::close(devices_[index].fd);
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
    openCount_ = static_cast<int>(devices_.size());
}

void EvdevKeySource::closeAll() {
    while (!devices_.empty()) removeDevice(devices_.size() - 1);
}

void EvdevKeySource::openAll() {
    Discovery found = discoverKeyboards(options_.access);
    for (auto& keyboard : found.keyboards) addDevice(std::move(keyboard));
}

void EvdevKeySource::deliver(const KeyEvent& event) {
    // The program's own synthetic keys are not the user's.
    if (syntheticKeys::isPosting()) return;
    std::shared_ptr<Delivery> delivery = delivery_;
    if (!delivery) return;
    runOnMain([delivery, event]() {
        if (delivery->active) delivery->handler(event);
    });
}

void EvdevKeySource::handleFolderChanges() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buffer, sizeof(buffer));
        if (n <= 0) return;
        for (ssize_t offset = 0; offset < n;) {
            const auto* change = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
            if (change->len == 0 || !isEventNodeName(change->name)) continue;
            const std::string path = options_.access.folder + "/" + change->name;
            std::size_t index = 0;
            while (index < devices_.size() && devices_[index].path != path) ++index;
            const bool known = index < devices_.size();
            if (change->mask & (IN_DELETE | IN_MOVED_FROM)) {
                if (known) {
                    readDevice(devices_[index]);  // what it sent before it went
                    removeDevice(index);
                }
            } else if (!known && reading_) {
                // A new node, or one whose permissions were just set (IN_ATTRIB).
                if (auto keyboard = openKeyboard(options_.access, path)) addDevice(std::move(*keyboard));
            }
        }
    }
}

bool EvdevKeySource::readDevice(Device& device) {
    const bool stamped = device.monotonic || options_.recordTimestamps;
    auto sink = [this](const KeyEvent& e) { deliver(e); };
    const EvdevStream::Status status = device.stream.pump([&](const input_event& record) {
        const double time =
            stamped ? double(record.input_event_sec) + double(record.input_event_usec) * 1e-6 : steadySeconds();
        device.lastRecordTime = time;
        decoder_.decode(device.id, record, time, sink);
    });
    return status == EvdevStream::Status::drained;
}

void EvdevKeySource::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wakePipe_[0], POLLIN, 0});
        fds.push_back({inotifyFd_, POLLIN, 0});  // a negative descriptor is skipped by poll
        for (const Device& device : devices_) fds.push_back({device.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;

        if (fds[0].revents) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof(drain)) > 0) {
            }
            if (stopping_) return;
            const bool active = sessionActive_.load();
            if (active != reading_) {
                reading_ = active;
                if (active)
                    openAll();
                else
                    closeAll();
            }
            continue;  // the device list may have changed
        }
        if (fds[1].revents) {
            handleFolderChanges();
            continue;
        }
        // Walk backwards so that removing a device leaves earlier indexes valid.
        for (std::size_t i = devices_.size(); i-- > 0;) {
            const short revents = fds[i + 2].revents;
            if (!revents) continue;
            if (!readDevice(devices_[i]) || (revents & (POLLHUP | POLLERR | POLLNVAL)))
                removeDevice(i);
        }
    }
}

}  // namespace talvex::evdev
