// Figures for the key listeners: cost of one event in the state machines and of
// the keysym lookup, and (under an X server) the time from a key posted with
// XTest to the listener's handler on the main thread.
//   scripts/with-desktop.sh build-keys/bench_keys
#include <benchmark/benchmark.h>

#include "../unit/keys/KeyTestSupport.h"
#include "input/HotkeyListener.h"
#include "platform/linux/x11/X11KeySource.h"
#include "platform/linux/x11/X11KeyTable.h"

#include <QCoreApplication>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace {

using namespace talvex;

void BM_CombinationEvents(benchmark::State& state) {
    auto keyboard = std::make_shared<testing::FakeKeyboard>();
    // The listener is never started; each event goes straight to handle(), so the figure is the
    // state machine alone, with a do-nothing press callback.
    HotkeyListener listener(HotkeyConfig{49, {HotkeyModifier::command}}, [](bool) {}, nullptr, nullptr,
                            std::make_unique<testing::FakeKeySource>(keyboard),
                            std::make_shared<testing::ManualScheduler>());
    // One full combination per iteration: a flags change setting command on key 55, key 49 down
    // and then up with command held, and a flags change clearing all flags.
    const KeyEvent events[] = {{KeyEventType::flagsChanged, 55, keyFlags::command, 0},
                               {KeyEventType::keyDown, 49, keyFlags::command, 0},
                               {KeyEventType::keyUp, 49, keyFlags::command, 0},
                               {KeyEventType::flagsChanged, 55, 0, 0}};
    for (auto _ : state)
        for (const KeyEvent& e : events) benchmark::DoNotOptimize(listener.handle(e));
    // Four events per iteration; keep this factor equal to the size of the events array.
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_CombinationEvents);

void BM_TapHoldTaps(benchmark::State& state) {
    auto scheduler = std::make_shared<testing::ManualScheduler>();
    auto keyboard = std::make_shared<testing::FakeKeyboard>();
    // Key 59 with no modifiers, driven only by flags changes.
    HotkeyListener listener(HotkeyConfig{59, {}}, [](bool) {}, nullptr, nullptr,
                            std::make_unique<testing::FakeKeySource>(keyboard), scheduler);
    // Timestamps grow by one second per iteration, so each tap begins 0.95 s after the previous
    // one ended instead of all sharing one time.
    double t = 0;
    for (auto _ : state) {
        // A press at t and a release 0.05 s later, which makes a 50 ms tap.
        listener.handle({KeyEventType::flagsChanged, 59, keyFlags::control, t});
        listener.handle({KeyEventType::flagsChanged, 59, 0, t + 0.05});
        t += 1.0;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TapHoldTaps);

void BM_KeysymLookup(benchmark::State& state) {
    // Named keysyms followed by one raw value; the seven entries must match the factor of 7 below.
    const unsigned long syms[] = {XK_a, XK_v, XK_Control_L, XK_space, XK_F12, XK_KP_9, 0x1234567};
    for (auto _ : state)
        for (unsigned long s : syms) benchmark::DoNotOptimize(x11keys::keyCodeForKeysym(s));
    state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_KeysymLookup);

// Post one key with XTest and wait for it on the main thread.
void BM_X11PostToHandler(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server (scripts/with-desktop.sh)");
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    const KeyCode key = XKeysymToKeycode(display, XK_F12);
    // XKeysymToKeycode returns 0 when no key on the current keyboard maps to the keysym.
    if (key == 0) {
        state.SkipWithError("F12 is not on the keyboard");
        XCloseDisplay(display);
        return;
    }
    int received = 0;
    X11KeySource source;
    source.start({}, [&](const KeyEvent&) { ++received; });
    // Events that arrive during the start of the source are drained here and then discarded by
    // resetting the count, so only posted keys are timed.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    received = 0;
    // Posts alternate between press and release, one event per iteration, so the key is never
    // pressed twice without a release in between.
    bool down = true;
    for (auto _ : state) {
        // The loop waits for exactly one more handler call than before the post.
        const int want = received + 1;
        const auto start = std::chrono::steady_clock::now();
        XTestFakeKeyEvent(display, key, down ? True : False, CurrentTime);
        XFlush(display);
        // Waits at most 2 s; a lost event still records about 2 s as that iteration's time.
        while (received < want && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        down = !down;
    }
    // down is false only after an odd number of iterations, meaning the last post was a press;
    // release it so F12 is not left held.
    if (!down) XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
    source.stop();
    XCloseDisplay(display);
}
// 400 is even, so a full run ends on a release.
BENCHMARK(BM_X11PostToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
    // The X11 benchmark pumps events through QCoreApplication::processEvents, which needs this
    // instance.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
