#pragma once
// The settings window: the graphical editor of config.json and of the two API
// keys. It shows the configuration owner's current value and follows every
// change made elsewhere (the tray, a HUD drag, an installer). A control hands
// exactly the setting it edits to the owner: check boxes and combo boxes on a
// change of value, text and number fields when editing finishes. When a save
// fails the window beeps and shows the stored value again. There is no OK or
// Cancel.
//
// Main thread only. Controls carry object names (and accessible names) so
// that the accessibility tree and tests can find them.
#include "config/ConfigurationOwner.h"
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
    struct ModelOption {
        const char* title;
        const char* modelID;
    };
    static const std::vector<ModelOption>& modelOptions();

    explicit SettingsWindow(ConfigurationOwner& owner);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Builds the window once (not destroyed when closed), then refreshUI().
    void ensureWindow();
    // Every control from the current configuration and the keyring.
    void refreshUI();
    void showAndActivate();
    // Selects the tab with this title ("Modes", "Utilities"); nothing when none has it.
    void selectTab(const std::string& title);
    // The wake-word status line under the trigger word (hidden when empty);
    // `problem` shows it as an error.
    void setWakeWordStatus(const std::string& text, bool problem);

    [[nodiscard]] const FlowConfig& config() const { return config_; }
    [[nodiscard]] QWidget* window() const { return window_.get(); }

private:
    // One label column for all the forms of each tab.
    void alignLabelColumns();
    struct Controls;

    // Hands what a control changed in config_ to the owner. On a failed save
    // the window beeps and shows the stored value again. Returns whether the
    // save worked.
    bool apply();
    // The owner's value, shown again (after a change from elsewhere or a failure).
    void showCurrent();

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

    ConfigurationOwner& owner_;
    std::uint64_t observer_ = 0;
    // The window's working copy: the owner's current value plus the edit of
    // the control being handled; apply() hands the difference to the owner.
    FlowConfig config_;
    bool applying_ = false;  // a change of ours is being saved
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
