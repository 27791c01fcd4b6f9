#include "app/SignalBridge.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace talvex {

namespace {
int pipeFds[2] = {-1, -1};

extern "C" void onSignalReceived(int signo) {
    const char byte = static_cast<char>(signo);
    // write() is async-signal-safe; a full pipe just drops the byte.
    [[maybe_unused]] auto n = ::write(pipeFds[1], &byte, 1);
}
}  // namespace

void SignalBridge::installHandlers() {
    if (pipeFds[0] >= 0) return;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa{};
    sa.sa_handler = onSignalReceived;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

SignalBridge::SignalBridge(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    installHandlers();
    if (pipeFds[0] < 0) return;
    // Level-triggered: a signal that arrived before this point is handled as
    // soon as the event loop runs.
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        while (::read(pipeFds[0], buf, sizeof buf) > 0) {
        }
        if (onSignal_) onSignal_();
    });
}

SignalBridge::~SignalBridge() {
    // The handlers and the pipe stay for the rest of the process: a second
    // signal during shutdown is absorbed rather than killing the process
    // half-way through saving, and the pipe's descriptors are never reused.
    delete notifier_;
    notifier_ = nullptr;
}

}  // namespace talvex
