// Measures the CPU the status HUD uses while its waveform runs.
//   scripts/with-desktop.sh build/bench_hud [seconds] [--efficient]
// Shows "Listening", feeds a changing input level as the recording metering
// would (every 0.05 s), and reports the process CPU time (user + system,
// getrusage) over the wall time, as a percentage of one core. An idle run of
// the same length is measured first and subtracted, so that the figure is
// the HUD's own cost.
#include "hud/SystemPalette.h"
#include "hud/VisualCueHUD.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `seconds` and returns the CPU share of one core.
double measure(QApplication& app, double seconds) {
    QElapsedTimer wall;
    const double cpuStart = cpuSeconds();
    wall.start();
    QTimer::singleShot(int(seconds * 1000), &app, &QApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpuStart;
    return 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    double seconds = 10;
    bool efficient = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--efficient") == 0) {
            efficient = true;
        } else {
            seconds = std::stod(argv[i]);
        }
    }

    auto& hud = talvex::VisualCueHUD::shared();
    hud.configure({0, 0}, efficient, nullptr);

    // Warm up: build the panel, then measure an idle loop of the same length.
    hud.show("Ready", talvex::SystemPalette::green());
    measure(app, 0.5);
    hud.hide();
    measure(app, 0.5);
    const double idle = measure(app, seconds);

    // The recording metering: a voice-like level every 0.05 s.
    QTimer metering;
    double t = 0;
    QObject::connect(&metering, &QTimer::timeout, [&] {
        t += 0.05;
        hud.setCurrentAudioLevel(float(-35 + 20 * std::sin(t * 3.1) * std::sin(t * 0.7)));
    });
    metering.start(50);
    hud.show("Listening", talvex::SystemPalette::red());
    const double running = measure(app, seconds);
    metering.stop();

    std::printf("HUD waveform %s for %.0f s: %.2f %% of one core (process %.2f %%, idle loop %.2f %%)\n",
                efficient ? "(resource-efficient, 10 Hz)" : "(30 Hz)", seconds, running - idle, running, idle);
    return 0;
}
