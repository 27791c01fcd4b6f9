// Figures of the running program in the tray, measured on the headless
// desktop (not asserted anywhere):
//   - idle CPU over a window of time, as a share of one core;
//   - resident memory after start-up;
//   - a click on the tray icon until the menu's window is on screen.
//
//   scripts/with-desktop.sh build-test/tray_figure build-test/talvex [idle-seconds] [clicks]
//
// Set TALVEX_FIGURE_CONFIG to a JSON object to merge into the configuration
// (for example {"resourceEfficientMode": true}).
#include "EventLoop.h"
#include "OnboardingDone.h"
#include "tray/XEmbedTray.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

// utime + stime of a process, in clock ticks.
long cpuTicks(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
}

long residentKiB(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: tray_figure TALVEX_BINARY [idle-seconds] [clicks]\n";
        return 2;
    }
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int clicks = argc > 3 ? std::atoi(argv[3]) : 20;

    char tmpl[] = "/tmp/talvex-figure.XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    std::filesystem::create_directories(home / ".talvex");
    nlohmann::json config = {{"updatesLatestReleaseAPIURL", "http://127.0.0.1:9/"}};
    if (const char* extra = std::getenv("TALVEX_FIGURE_CONFIG")) config.update(nlohmann::json::parse(extra));
    std::ofstream(home / ".talvex" / "config.json") << config.dump();
    talvex::testing::markOnboardingCompleted(home);

    QProcess talvex;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.remove("XDG_CONFIG_HOME");
    talvex.setProcessEnvironment(env);
    talvex.setProcessChannelMode(QProcess::MergedChannels);
    talvex.start(argv[1], {});
    if (!talvex.waitForStarted(10000)) return 1;
    const qint64 pid = talvex.processId();

    talvex::testing::tray::XEmbedTray tray;
    const auto icon = tray.waitForDockedIcon(pid, {}, 20000);
    if (!icon) {
        std::cerr << "no tray icon: " << tray.lastError().toStdString() << "\n";
        return 1;
    }
    // Let the start-up work (recogniser preload, warm-ups) finish first.
    talvex::testing::processEventsFor(5000);
    std::printf("resident memory after start-up: %.1f MiB\n", residentKiB(pid) / 1024.0);

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long before = cpuTicks(pid);
    QElapsedTimer wall;
    wall.start();
    talvex::testing::processEventsFor(idleSeconds * 1000);
    const double cpuSeconds = static_cast<double>(cpuTicks(pid) - before) / static_cast<double>(ticksPerSecond);
    std::printf("idle CPU over %d s: %.3f %% of one core\n", idleSeconds,
                100.0 * cpuSeconds / (static_cast<double>(wall.elapsed()) / 1000.0));

    std::vector<double> samples;
    for (int i = 0; i < clicks; ++i) {
        const auto open = tray.popups(pid);
        QElapsedTimer t;
        t.start();
        if (!tray.click(*icon, 1)) break;
        const auto popup = tray.waitForNewPopup(pid, open, 5000);
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (!popup) break;
        samples.push_back(ms);
        // Close it again until it is gone.
        for (int k = 0; k < 20 && !tray.popups(pid).empty(); ++k) {
            tray.key("Escape");
            talvex::testing::processEventsFor(50);
        }
        talvex::testing::processEventsFor(200);
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        std::printf("click -> menu on screen: median %.1f ms, max %.1f ms over %zu clicks (polled every ~5 ms)\n",
                    samples[samples.size() / 2], samples.back(), samples.size());
    }
    talvex.terminate();
    talvex.waitForFinished(5000);
    std::filesystem::remove_all(home);
    return 0;
}
