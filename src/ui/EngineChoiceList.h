#pragma once
// The list of transcription engines the user chooses from (the wizard's "How
// Talvex hears you" step and the Settings window's AI tab): the registry's
// engines in three groups — in the cloud, on this computer and accurate, the
// basic recogniser — each with its size, an estimated speed on this computer
// and what leaves the computer. Downloadable models are fetched right there
// (progress, speed, time left, Cancel; a failure says why and offers "Try
// Again"). A choice goes through the configuration owner at once.
//
// Main thread; downloads run on the shared pool and report back to the main
// thread, doing nothing once the list is gone (a running download is then
// cancelled and leaves nothing behind).
#include "backends/engines/EngineRegistry.h"
#include "config/ConfigurationOwner.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace talvex {

// "about 2.1 s after 10 s of speech (estimated)": the engine's figure, scaled
// from 4 cores to `cores` when it runs on this computer.
std::string estimatedSpeedText(double secondsPer10s, bool scalesWithCores, unsigned cores);
// "12.5 MB of 142 MB · 6.2 MB/s · about 21 s left"
std::string downloadProgressText(std::uint64_t received, std::uint64_t total, double seconds);

class EngineChoiceList : public QWidget {
public:
    EngineChoiceList(ConfigurationOwner& owner, QWidget* parent);
    ~EngineChoiceList() override;

    // Called after a choice was saved (to load what the first dictation would wait for).
    std::function<void(TranscriptionBackend)> onChosen;
    // Whether a Gemini key is there (the keyring by default).
    std::function<bool(const FlowConfig&)> geminiKeyPresent;

    // Rebuilds the rows from the registry and the current configuration.
    void refresh();

private:
    struct Download {
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
        std::uint64_t received = 0, total = 0;
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        bool running = false;
        std::string failure;
        QPointer<QProgressBar> bar;
        QPointer<QLabel> text;
    };
    void addRow(const EnginePtr& engine, const OfferedModel* model, const FlowConfig& config);
    void choose(const EnginePtr& engine, const OfferedModel* model);
    void startDownload(const EnginePtr& engine, const OfferedModel& model);
    void cancelDownload(const std::string& id);
    void showProgress(const std::string& id);

    ConfigurationOwner& owner_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::string revealId_;  // the row to bring into view after the next refresh
    QWidget* body_ = nullptr;
    std::map<std::string, Download> downloads_;  // by model id
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::uint64_t observer_ = 0;
};

}  // namespace talvex
