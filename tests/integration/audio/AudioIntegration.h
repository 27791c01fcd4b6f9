/*
 * Helpers shared by the audio integration tests: running a shell command and reading what it
 * prints, sleeping, building silent 16 kHz buffers, and a macro that skips a test unless
 * TALVEX_MIC_FIFO announces a virtual microphone.
 */
#pragma once
// Shared pieces of the audio tests on the headless desktop.
#include "MicFeeder.h"
#include "../../unit/audio/SpeechTestData.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace talvex::testing {


// Output of a shell command, trailing newline removed.
inline std::string shell(const std::string& command) {
    std::string out;
    // The pclose deleter closes the pipe and waits for the command on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    // If popen fails, the result is the same empty string as a command that prints nothing.
    if (!pipe) return out;
    std::array<char, 256> buf{};
    while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline std::vector<std::int16_t> silence(double seconds) {
    // The count is truncated: 0.5 s gives 8000 zero samples.
    return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), 0);
}

// GTEST_SKIP returns from the enclosing function, so use the macro only in SetUp or a test body;
// do-while(0) keeps it one statement.
#define TALVEX_REQUIRE_DESKTOP()                                                   \
    do {                                                                           \
        if (!std::getenv("TALVEX_MIC_FIFO"))                                       \
            GTEST_SKIP() << "needs scripts/with-desktop.sh (virtual microphone)"; \
    } while (0)

}  // namespace talvex::testing
