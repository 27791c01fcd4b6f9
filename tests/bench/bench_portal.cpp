// Time from the desktop portal's shortcut signal to the hotkey listener's
// press callback, against the stand-in portal on the test session bus: each
// iteration asks the stand-in to send Activated (then Deactivated) and waits
// on the main thread for the callback. The figure includes the request to the
// stand-in and its Python handling, so it bounds the real signal-to-press time
// from above.
//   scripts/with-desktop.sh build-test/bench_portal
#include <benchmark/benchmark.h>

#include "input/HotkeyListener.h"
#include "platform/linux/wayland/PortalKeySource.h"
#include "portal/PortalStandIn.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <chrono>

namespace {

using namespace talvex;

void sendToStandIn(const char* method) {
    QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.talvex.PortalStandIn", method));
}

void BM_PortalActivatedToPress(benchmark::State& state) {
    testing::PortalStandIn portal;
    if (!portal.start()) {
        state.SkipWithError("the stand-in portal did not start (run under scripts/with-desktop.sh)");
        return;
    }
    int presses = 0, releases = 0;
    HotkeyConfig config;
    config.keyCode = keyCodes::space;
    config.modifiers = {HotkeyModifier::option};
    PortalKeySourceOptions options;
    options.combination = {keyCodes::space, keyFlags::option};
    HotkeyListener listener(config, [&](bool pressed) { (pressed ? presses : releases)++; }, {}, {},
                            makePortalKeySource(options));
    listener.start();
    for (auto _ : state) {
        const int before = presses;
        const auto start = std::chrono::steady_clock::now();
        sendToStandIn("Press");
        while (presses == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const int released = releases;
        sendToStandIn("Release");
        while (releases == released) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    listener.stop();
}
BENCHMARK(BM_PortalActivatedToPress)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
