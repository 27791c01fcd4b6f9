#pragma once
// The real program, as the end-to-end tests run it.
#include "EventLoop.h"
#include "OnboardingDone.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex::testing {

// One running Talvex with its own home folder; its output is collected line by line.
class Talvex {
public:
    // Started for what it does once set up: the first-start wizard stays
    // closed, unless firstStart asks for a new user's first start.
    Talvex(const std::filesystem::path& home, const std::map<std::string, std::string>& env, bool firstStart = false) {
        closeUpdateFeed(home);
        if (!firstStart) markOnboardingCompleted(home);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("GEMINI_API_KEY");
        e.remove("XDG_CONFIG_HOME");
        e.insert("HOME", QString::fromStdString(home.string()));
        e.insert("TALVEX_TRACE_HUD", "1");
        for (const auto& [k, v] : env) e.insert(QString::fromStdString(k), QString::fromStdString(v));
        process_.setProcessEnvironment(e);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(TALVEX_BINARY, {});
    }
    ~Talvex() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    [[nodiscard]] qint64 pid() const { return process_.processId(); }
    // Waits for the program to end; its exit status, or nothing when it still
    // runs after timeoutMs or did not exit normally.
    std::optional<int> waitForExit(int timeoutMs) {
        processEventsUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
        if (process_.state() != QProcess::NotRunning || process_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process_.exitCode();
    }
    // Waits for a line that starts with `prefix`; returns it.
    std::optional<std::string> waitForLine(const std::string& prefix, int timeoutMs = 15000) {
        std::optional<std::string> found;
        processEventsUntil(
            [&] {
                collect();
                for (std::size_t i = seen_; i < lines_.size(); ++i)
                    if (lines_[i].rfind(prefix, 0) == 0) {
                        found = lines_[i];
                        seen_ = i + 1;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    [[nodiscard]] bool printed(const std::string& prefix) {
        collect();
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    std::string output() {
        collect();
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }

private:
    // The release feed is read only when a test serves it: a configuration
    // without a feed address gets a closed loopback port.
    static void closeUpdateFeed(const std::filesystem::path& home) {
        const auto file = home / ".talvex" / "config.json";
        nlohmann::json config = nlohmann::json::object();
        if (std::ifstream in(file); in) config = nlohmann::json::parse(in, nullptr, false);
        if (!config.is_object() || config.contains("updatesLatestReleaseAPIURL")) return;
        config["updatesLatestReleaseAPIURL"] = "http://127.0.0.1:9/releases/latest";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << config.dump(2);
    }

    void collect() {
        process_.waitForReadyRead(5);
        buffer_ += process_.readAll().toStdString();
        for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
            lines_.push_back(buffer_.substr(0, nl));
            buffer_.erase(0, nl + 1);
        }
    }
    QProcess process_;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;
};

}  // namespace talvex::testing
