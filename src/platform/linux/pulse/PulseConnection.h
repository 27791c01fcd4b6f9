#pragma once
// The process's one connection to the sound server: a threaded main loop and a
// context, opened on first use and reopened after the server went away.
#include <pulse/pulseaudio.h>

#include <mutex>
#include <string>

namespace talvex::pulse {

class PulseConnection {
public:
    // Lives until the process ends (never destroyed: streams may still be
    // torn down from static destructors of other objects).
    static PulseConnection& shared();

    // Any thread but the main loop's. Returns the ready context with the main
    // loop LOCKED (the caller unlocks through MainloopLock), or nullptr with
    // `error` filled and nothing locked.
    pa_context* lockReadyContext(std::string& error);

    pa_threaded_mainloop* mainloop() { return mainloop_; }

private:
    PulseConnection() = default;
    bool startLocked(std::string& error);  // main loop locked

    std::mutex setupMutex_;  // serialises the first start
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

// RAII unlock for a main loop locked by lockReadyContext.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* m) : m_(m) {}
    ~MainloopLock() {
        if (m_) pa_threaded_mainloop_unlock(m_);
    }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_;
};

// Waits (main loop locked) until `op` is done, then releases it.
void waitForOperation(pa_threaded_mainloop* m, pa_operation* op);

}  // namespace talvex::pulse
