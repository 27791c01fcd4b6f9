#pragma once
// Turns SIGINT and SIGTERM into a call on the main thread (the quit command),
// through a self-pipe watched by the event loop.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace talvex {

class SignalBridge : public QObject {
    Q_OBJECT
public:
    // Main thread, as early as possible: from now on SIGINT and SIGTERM are
    // kept in the pipe until a bridge handles them (no early signal is lost).
    static void installHandlers();
    // Main thread, after the QApplication exists. Only one at a time.
    explicit SignalBridge(std::function<void()> onSignal);
    ~SignalBridge() override;

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace talvex
