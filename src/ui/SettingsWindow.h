#pragma once
// The settings window: the graphical editor of config.json and of the two API
// keys. It edits its own copy of the configuration; every control writes its
// key into that copy at once, saves the whole copy and, when the save worked,
// hands a copy to the service. There is no OK or Cancel.
//
// Main thread only. Controls carry object names (and accessible names) so
// that the accessibility tree and tests can find them.
#include "config/ConfigStore.h"
#include "config/FlowConfig.h"
#include "pipeline/AudioInputDeviceManager.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace talvex {

class ParakeetDownloader;

class SettingsWindow {
public:
    using ConfigApplied = std::function<void(const FlowConfig&)>;

    struct ModelOption {
        const char* title;
        const char* modelID;
    };
    static const std::vector<ModelOption>& modelOptions();

    SettingsWindow(ConfigStore store, FlowConfig initialConfig, ConfigApplied onConfigApplied);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Builds the window once (not destroyed when closed), then refreshUI().
    void ensureWindow();
    // Every control from the working copy and the keyring.
    void refreshUI();
    // Replaces the working copy (the service's current configuration) and refreshes.
    void setConfig(FlowConfig config);
    void showAndActivate();
    // The wake-word status line under the trigger word (hidden when empty);
    // `problem` shows it as an error.
    void setWakeWordStatus(const std::string& text, bool problem);

    [[nodiscard]] const FlowConfig& config() const { return config_; }
    [[nodiscard]] QWidget* window() const { return window_.get(); }

private:
    struct Controls;

    // Saves the working copy; on success the service gets a copy. Returns
    // whether the save worked; `beepOnFailure` sounds the system beep.
    bool apply(bool beepOnFailure);

    QWidget* buildVoiceTab();
    QWidget* buildAITab();
    QWidget* buildOutputTab();
    QWidget* buildModesTab();
    QWidget* buildUtilitiesTab();
    QWidget* buildShortcutsTab();
    QWidget* buildAutomationsTab();

    void onToggleChanged();
    void onHotkeyChanged(int index);
    void onCommandModeKeyChanged(int index);
    void onMicrophoneChanged(int index);
    void onWakeWordToggled();
    void onWakeWordTextChanged();
    void onSoundModeChanged(int index);
    void onThemeChanged(int index);
    void onAdvancedChanged();
    void onLanguageChanged();
    void onBackendChanged(int index);
    void onModelChanged(int index);
    void onThinkingToggled();
    void onBudgetChanged(int index);
    void onBudgetFieldChanged();
    void onCaptionsChanged();
    void onAcronymChanged();
    void onAutostartToggled(bool on);
    void saveKey(bool openAI);
    void clearKey(bool openAI);
    void choosePath(QLineEdit* field, const char* title);
    void showLater(QLabel* label, const std::string& text, const char* color);
    // The "Installing Parakeet (sherpa-onnx)" sheet and its download; cancelParakeetDownload ends both.
    void downloadParakeet();
    void cancelParakeetDownload();
    // The whisper.cpp model's sheet: download and load with their progress and status.
    void downloadOnDeviceWhisper();
    static QString onDeviceDownloadTitle();

    void rebuildChips();
    void rebuildModes();
    void rebuildUtilities();
    void rebuildSnippets();
    void rebuildReplacements();
    void rebuildAppStyles();
    void rebuildWorkflows();
    void addCustomMode();
    void addCustomUtility();
    void addSnippet();
    void addReplacement();
    void addAppStyle();
    void addAppStylePreset(int index);
    void addWorkflow();
    void onWorkflowTypeChanged(int index);

    ConfigStore configStore_;
    FlowConfig config_;
    ConfigApplied onConfigApplied_;
    std::vector<InputDevice> micDevices_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<Controls> c_;
    bool refreshing_ = false;
    std::shared_ptr<ParakeetDownloader> downloader_;  // the running Parakeet download, if any
    QWidget* downloadSheet_ = nullptr;                // its sheet while shown
    bool onDeviceDownloading_ = false;                // the whisper.cpp model is being fetched or loaded
    QWidget* onDeviceSheet_ = nullptr;                // its sheet while shown
};

// The key popups: item titles in order and the hotkey or key code each stands for.
struct HotkeyChoice {
    const char* title;
    HotkeyConfig hotkey;
};
const std::vector<HotkeyChoice>& dictationKeyChoices();
struct CommandKeyChoice {
    const char* title;
    std::int64_t keyCode;
};
const std::vector<CommandKeyChoice>& commandModeKeyChoices();
// The item shown for a stored hotkey / command-mode key code.
int dictationKeyIndex(const HotkeyConfig& hotkey);
int commandModeKeyIndex(std::int64_t keyCode);

}  // namespace talvex
