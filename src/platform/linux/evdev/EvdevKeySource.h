#pragma once
// The keyboard read from the kernel's event devices, for Wayland sessions where
// X11 sees keys only while an X11 window has focus. Needs read access to the
// devices (membership of the `input` group). Nothing is grabbed: combinations
// still reach the focused application, so `swallow` is ignored.
// Keyboards plugged in later are picked up (inotify on the device folder), a
// keyboard unplugged releases the keys it held, and reading stops while the
// login session is in the background or locked.
// Threads: start/stop/setSessionActive on the main thread; a reader thread polls
// the devices and hands events to the main thread.
#include "platform/KeySource.h"
#include "platform/linux/evdev/EvdevDiscovery.h"
#include "platform/linux/evdev/EvdevReader.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace talvex::evdev {

class LogindSession;

// Thrown by start() when keyboards exist but none may be opened.
class EvdevPermissionError : public VantorError {
public:
    explicit EvdevPermissionError(std::string message)
        : VantorError(VantorError::failedToCreateEventTap()), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class EvdevKeySource final : public KeySource {
public:
    struct Options {
        DeviceAccess access = DeviceAccess::system();
        bool followLoginSession = true;   // pause while logind says inactive or locked
        bool recordTimestamps = false;    // trust every record's timestamp (recorded streams)
    };

    EvdevKeySource();
    explicit EvdevKeySource(Options options);
    ~EvdevKeySource() override;

    void start(std::vector<KeyCombination> swallow, Handler handler) override;
    void stop() override;

    // Main thread. false stops reading (held keys are released, devices closed);
    // true opens the keyboards again.
    void setSessionActive(bool active);
    // Any thread. Keyboards open now (for tests and the status).
    [[nodiscard]] int openKeyboardCount() const { return openCount_.load(); }

private:
    struct Device {
        int id = 0;
        std::string path;
        int fd = -1;
        bool monotonic = false;
        double lastRecordTime = 0;  // of its last record, when records carry the time
        EvdevStream stream{-1};
    };
    struct Delivery {
        std::atomic<bool> active{true};
        Handler handler;
    };

    void run();
    // Reads what the device holds; false when it is gone or failing.
    bool readDevice(Device& device);
    void addDevice(OpenedKeyboard keyboard);
    void removeDevice(std::size_t index);
    void closeAll();
    void openAll();
    void handleFolderChanges();
    void deliver(const KeyEvent& event);

    Options options_;
    std::shared_ptr<Delivery> delivery_;
    std::unique_ptr<LogindSession> session_;
    std::thread thread_;
    int wakePipe_[2] = {-1, -1};
    int inotifyFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> sessionActive_{true};
    std::atomic<int> openCount_{0};

    // Reader thread only.
    std::vector<Device> devices_;
    EvdevDecoder decoder_;
    int nextDeviceId_ = 1;
    bool reading_ = true;
};

}  // namespace talvex::evdev
