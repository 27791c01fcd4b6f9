#pragma once
// The one owner of every long-lived object of the running program. Created once
// by the entry point (as a shared_ptr, so that closures can hold it weakly) and
// alive until the process ends. Every public method is called on the main thread.
#include "app/SerialQueue.h"
#include "config/ConfigStore.h"
#include "config/DictationHistoryStore.h"
#include "config/FlowConfig.h"
#include "config/TalvexStats.h"
#include "input/PasteInjector.h"
#include "meetings/MeetingNoteStore.h"
#include "pipeline/DictationContext.h"

#include <filesystem>
#include <memory>
#include <string>

namespace talvex {

class VantorService : public std::enable_shared_from_this<VantorService> {
public:
    // Builds the fields in order; throws when the configuration cannot be loaded.
    static std::shared_ptr<VantorService> create(ConfigStore store = ConfigStore());
    ~VantorService();

    // The start-up sequence, ending in the application event loop. Returns the
    // loop's exit code once the user quits.
    int run();

    void printStartup() const;
    void purgeTemporaryDirectory();
    // Saves a copy of `config`; a failure is printed and the in-memory copy stays.
    void persistConfig();
    // The menu's quit command (also SIGINT and SIGTERM).
    void quitFromMenu();

    [[nodiscard]] const FlowConfig& config() const { return config_; }
    [[nodiscard]] FlowConfig& mutableConfig() { return config_; }
    [[nodiscard]] const ConfigStore& configStore() const { return configStore_; }
    [[nodiscard]] std::filesystem::path configDirectory() const { return configStore_.configDirectory(); }
    [[nodiscard]] SerialQueue& workerQueue() { return *workerQueue_; }
    [[nodiscard]] bool isListenerEnabled() const { return isListenerEnabled_; }
    [[nodiscard]] const DictationContext& activeContext() const { return activeContext_; }
    [[nodiscard]] DictationHistoryStore& historyStore() { return *historyStore_; }
    [[nodiscard]] PasteInjector& injector() { return *injector_; }
    // Absent when the statistics or meeting files could not be set up.
    [[nodiscard]] DictationStatsStore* statsStore() { return statsStore_.get(); }
    [[nodiscard]] MeetingNoteStore* meetingNoteStore() { return meetingNoteStore_.get(); }

private:
    explicit VantorService(ConfigStore store);
    // Start-up step 8: what Talvex needs from the desktop.
    void requestPermissions();
    // Start-up step 11: the HUD's saved place, efficiency flag and theme.
    void configureHUD();

    ConfigStore configStore_;
    std::unique_ptr<PasteInjector> injector_;
    std::unique_ptr<SerialQueue> workerQueue_;
    bool isListenerEnabled_ = true;
    DictationContext activeContext_;
    FlowConfig config_;
    std::unique_ptr<DictationHistoryStore> historyStore_;
    std::unique_ptr<DictationStatsStore> statsStore_;
    std::unique_ptr<MeetingNoteStore> meetingNoteStore_;
};

// The lines printStartup() prints, for tests.
std::string startupSummary(const FlowConfig& config, const std::filesystem::path& configURL);

}  // namespace talvex
