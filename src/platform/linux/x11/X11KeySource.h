#pragma once
// The keyboard of an X11 session. XInput2 raw key events on the root window
// (they arrive even while another client grabs the keyboard) are read on a
// thread of their own and delivered on the main thread; XGrabKey keeps the
// configured combinations from the focused application (the passive grab also
// keeps their key-up, even after an early modifier release).
// Threads: start() and stop() on the main thread; the handler runs there too.
#include "platform/KeySource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
struct xcb_connection_t;

namespace talvex {

class X11KeySource final : public KeySource {
public:
    X11KeySource() = default;
    ~X11KeySource() override;
    X11KeySource(const X11KeySource&) = delete;
    X11KeySource& operator=(const X11KeySource&) = delete;

    void start(std::vector<KeyCombination> swallow, Handler handler) override;
    void stop() override;

private:
    struct Delivery {
        std::atomic<bool> active{true};
        Handler handler;
    };

    void grabCombinations(const std::vector<KeyCombination>& swallow);
    void teardown();
    void run();  // reader thread
    void handleXEvent(XEvent& event);
    void handleRawKey(int xKeyCode, bool press);
    [[nodiscard]] KeyFlags currentFlags() const;

    Display* display_ = nullptr;
    int xiOpcode_ = 0;
    xcb_connection_t* grabConnection_ = nullptr;
    std::uint32_t grabRoot_ = 0;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> grabs_;  // X key code, modifier state
    unsigned int altMask_ = 0, superMask_ = 0, numLockMask_ = 0;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    std::shared_ptr<Delivery> delivery_;

    // Reader thread only.
    bool keyDown_[256] = {};
    int downKeyCode_[256] = {};
    bool capsLocked_ = false;
};

}  // namespace talvex
