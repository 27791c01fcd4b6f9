/*
 * With TALVEX_MEASURE_STARTUP set to exactly "1", a zero-delay timer fires once the event loop is
 * running, prints the marker and quits. With any other value, or no value, nothing is scheduled.
 */
#include "app/StartupProbe.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <string>

namespace talvex::StartupProbe {

void reportWhenLoopRuns() {
    const char* flag = std::getenv("TALVEX_MEASURE_STARTUP");
    if (!flag || std::string(flag) != "1") return;
    QTimer::singleShot(0, [] {
        std::cerr << "event_loop_running" << std::endl;
        QCoreApplication::quit();
    });
}

}  // namespace talvex::StartupProbe
