// Time from PasteInjector::inject to the text being in the field of another
// application, for a 200-character text, by each route. Needs the headless
// desktop:  scripts/with-desktop.sh build-insertion/bench_insertion
// The clipboard restore (150 ms or more later) is not part of the figure.
#include "EventLoop.h"
#include "TestAppDriver.h"

#include "input/AccessibilityInspector.h"
#include "input/PasteInjector.h"
#include "pipeline/DictationContextCapture.h"
#include "platform/Accessibility.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using talvex::testing::TestAppDriver;

QString twoHundredCharacters() {
    const QString unit = QStringLiteral("Dictated text with café, naïve — and more words. ");
    QString s;
    while (s.size() < 200) s += unit;
    return s.left(200);
}

QProcessEnvironment inaccessible() {
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0");
    return env;
}

void runRoute(benchmark::State& state, bool accessible, bool imageOnClipboard = false) {
    TestAppDriver app(accessible ? QProcessEnvironment() : inaccessible());
    if (!app.started()) {
        state.SkipWithError("test application did not start (run under scripts/with-desktop.sh)");
        return;
    }
    const QString text = twoHundredCharacters();
    const std::string utf8 = text.toStdString();
    talvex::PasteInjector injector;
    // The printed "[Inject]" lines would drown the figures.
    std::streambuf* saved = std::cout.rdbuf();
    std::ostringstream sink;
    for (auto _ : state) {
        app.setText("editor", "");
        // What the user had copied: text, or text and an image (more formats to save).
        app.setClipboard(QStringLiteral("what the user copied"), imageOnClipboard);
        if (!app.focus("editor")) {
            state.SkipWithError("could not focus the editor");
            break;
        }
        std::cout.rdbuf(sink.rdbuf());
        QElapsedTimer timer;
        timer.start();
        injector.inject(utf8, 0, static_cast<std::int32_t>(app.pid()));
        const bool arrived = talvex::testing::processEventsUntil([&] { return app.text("editor") == text; }, 3000);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        std::cout.rdbuf(saved);
        if (!arrived) {
            state.SkipWithError("text did not arrive");
            break;
        }
        state.SetIterationTime(seconds);
        talvex::testing::processEventsFor(250);  // the restore runs outside the measured time
    }
    std::cout.rdbuf(saved);
}

void BM_InjectDirect(benchmark::State& state) { runRoute(state, true); }
void BM_InjectClipboard(benchmark::State& state) { runRoute(state, false); }
void BM_InjectClipboardImageSaved(benchmark::State& state) { runRoute(state, false, true); }

// Reading the focused field through the accessibility tree, as the start of
// every recording does (selection for the context, sensitive-field check).
void BM_CaptureContext(benchmark::State& state) {
    TestAppDriver app;
    if (!app.started() || !app.focus("editor")) {
        state.SkipWithError("test application did not start (run under scripts/with-desktop.sh)");
        return;
    }
    app.setText("editor", twoHundredCharacters());
    app.select("editor", 10, 50);
    const talvex::FlowConfig config;
    for (auto _ : state) {
        auto context = talvex::captureDictationContext(config);
        if (!context.documentContext) state.SkipWithError("no selection read");
        benchmark::DoNotOptimize(context);
    }
}

void BM_SensitiveFieldCheck(benchmark::State& state) {
    TestAppDriver app;
    if (!app.started() || !app.focus("line")) {
        state.SkipWithError("test application did not start (run under scripts/with-desktop.sh)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(talvex::AccessibilityInspector::focusedFieldLooksSensitive());
}

BENCHMARK(BM_CaptureContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensitiveFieldCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InjectDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_InjectClipboard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_InjectClipboardImageSaved)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    talvex::platform::accessibility::startFocusTracking();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
