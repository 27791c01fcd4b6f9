#pragma once
// The real program, as the end-to-end tests run it.
#include "EventLoop.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex::testing {

// One running Talvex with its own home folder; its output is collected line by line.
class Talvex {
public:
    Talvex(const std::filesystem::path& home, const std::map<std::string, std::string>& env) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("GEMINI_API_KEY");
        e.insert("HOME", QString::fromStdString(home.string()));
        e.insert("TALVEX_TRACE_HUD", "1");
        for (const auto& [k, v] : env) e.insert(QString::fromStdString(k), QString::fromStdString(v));
        process_.setProcessEnvironment(e);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(TALVEX_BINARY, {});
    }
    ~Talvex() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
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
