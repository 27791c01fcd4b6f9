#pragma once
// Commands on selected text: command mode (hold the command key, speak an
// instruction, the selection is rewritten), the AI utilities of the tray
// menu (a fixed instruction on the selection; this controller keeps the
// utilities submenu) and the script conversions of the history window.
// Command mode records with the one recorder the dictation also uses; it
// never starts while a dictation records.
//
// Threads: every public method is called on the main thread; the model calls
// run on the worker queue. Created as a shared_ptr (listener callbacks and
// queued jobs hold it weakly and do nothing once it is gone).
#include "app/ServiceParts.h"
#include "input/KeySourceChooser.h"
#include "ui/MenuBarController.h"
#include "text/HistoryTextTransformer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

class CommandModeListener;

class CommandsController : public std::enable_shared_from_this<CommandsController> {
public:
    struct Links {
        // Dictation: a recording runs; its ":date"-style expansions; how the
        // hotkey is read (the command key uses the same kind of source).
        std::function<bool()> isRecording;
        std::function<std::string(const std::string&)> performDynamicExpansions;
        std::function<std::optional<KeySourceKind>()> keySourceKind;
        // The wake word gives the microphone up while a command is recorded.
        std::function<void()> stopWakeWordListener;
        std::function<void()> startWakeWordIfEnabled;
        // The history changed (newest first): the history window follows.
        std::function<void(std::vector<DictationHistoryEntry>)> historyChanged;
        // The tray menu, once it is built (nullptr before).
        std::function<MenuBarController*()> menuBar;
    };

    CommandsController(std::shared_ptr<ServiceParts> parts, Links links);
    ~CommandsController();

    // ---- Command mode ----
    // Starts the command-key listener unless one runs or the key is the
    // hotkey's own key without modifiers; prints whether it listens.
    void startCommandModeListenerIfNeeded();
    // After the command key changed in settings: a command being recorded is
    // cancelled and a listener for the new key started.
    void restartCommandModeListener();
    // The listener's hold start, release, and a key pressed during the hold.
    void startCommandMode();
    void stopCommandMode();
    void cancelCommandMode();
    [[nodiscard]] bool isCommandModeActive() const { return commandModeActive_; }
    [[nodiscard]] bool hasCommandModeListener() const { return commandModeListener_ != nullptr; }

    // ---- AI utilities and history transforms ----
    // Hands the controller's tray items to the menu being built.
    void addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices& choices);
    // Refills the tray's utilities submenu from the configuration.
    void rebuildCustomUtilitiesMenu();
    // A utility chosen in the menu: the selection, rewritten by the utility's
    // prompt, replaces itself. Nothing goes to the history.
    void executeCustomUtility(const CustomUtility& utility);
    // Returns at once; the model call runs on the worker queue.
    void runUtility(const CustomUtility& utility, const std::string& text, const FlowConfig& config);
    // The history window's "To English" / "To Hindi": the converted text
    // replaces the entry's text in the history and goes on the clipboard.
    void transformHistoryEntry(const DictationHistoryEntry& entry, HistoryTransformMode mode);

private:
    // Worker queue: the model call, insertion and history entry of a command.
    // startedAt: steady seconds at the key's release.
    void processCommandMode(const std::filesystem::path& audioURL, const std::string& selectedText,
                            const DictationContext& context, const FlowConfig& config, double startedAt);
    void backupCommandResult(const std::string& result, const std::string& appName, const std::string& model,
                             const std::string& selectedText, std::int64_t latencyMs);
    void showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) const;

    std::shared_ptr<ServiceParts> parts_;
    const FlowConfig& config_;  // the owner's current value
    Links links_;
    std::unique_ptr<CommandModeListener> commandModeListener_;
    bool commandModeActive_ = false;
    std::optional<std::string> commandModeSelectedText_;
    std::optional<double> commandModeStartedAt_;  // steady seconds
    DictationContext commandContext_;             // the application the command is for
};

}  // namespace talvex
