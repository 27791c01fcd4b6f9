/*
 * Declares the widget pointers the settings window keeps, grouped by tab, and the small helpers
 * that its tab builders share. Each build method stores a control here as it creates it. The
 * change handlers read that control back into the working configuration. The rebuild methods
 * refill the row layouts and the workflow table from that configuration. Every pointer starts
 * null, so a control can only be used once its tab has been built.
 */
#pragma once
// Internal to the settings window: the controls it keeps and the small
// helpers its tabs share.
#include "ui/SettingsWindow.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QFormLayout;
class QGroupBox;
class QLayout;

namespace talvex {

// Held by the window through c_. These pointers only view the widgets; once a widget is placed in
// a layout, its Qt parent owns it.
struct SettingsWindow::Controls {
    QTabWidget* tabs = nullptr;
    // Voice
    QWidget* chips = nullptr;
    QComboBox* dictationKey = nullptr;
    QComboBox* commandKey = nullptr;
    QLabel* keysStatus = nullptr;
    QComboBox* microphone = nullptr;
    QCheckBox* wakeWordEnabled = nullptr;
    QLineEdit* wakeWord = nullptr;
    QLabel* wakeWordStatus = nullptr;
    QComboBox* soundMode = nullptr;
    QComboBox* hudTheme = nullptr;
    QCheckBox* resourceEfficient = nullptr;
    QCheckBox* meetingApps = nullptr;
    QCheckBox* captureFromKeyDown = nullptr;
    QCheckBox* meetingSystemSound = nullptr;
    QLabel* meetingSystemSoundStatus = nullptr;
    QLineEdit* maxRecording = nullptr;
    QLineEdit* retries = nullptr;
    QCheckBox* autostart = nullptr;
    QLabel* autostartStatus = nullptr;
    // AI
    QComboBox* languageMode = nullptr;
    QComboBox* script = nullptr;
    QComboBox* backend = nullptr;
    QComboBox* model = nullptr;
    QCheckBox* thinking = nullptr;
    QComboBox* budget = nullptr;
    QLineEdit* budgetField = nullptr;
    QLineEdit* geminiKey = nullptr;
    QPushButton* geminiSave = nullptr;
    QPushButton* geminiClear = nullptr;
    QLabel* geminiStatus = nullptr;
    QLineEdit* openAIKey = nullptr;
    QPushButton* openAISave = nullptr;
    QPushButton* openAIClear = nullptr;
    QLabel* openAIStatus = nullptr;
    QCheckBox* compressAudio = nullptr;
    QCheckBox* offlineFallback = nullptr;
    QLineEdit* whisperBinary = nullptr;
    QLineEdit* whisperModel = nullptr;
    QLineEdit* parakeetBinary = nullptr;
    QLineEdit* parakeetModel = nullptr;
    QPushButton* parakeetDownload = nullptr;
    QLabel* parakeetStatus = nullptr;
    QLabel* onDeviceStatus = nullptr;
    QPushButton* onDeviceDownload = nullptr;
    // Output
    QCheckBox* stripFillers = nullptr;
    QCheckBox* autoPunctuation = nullptr;
    QCheckBox* spokenLists = nullptr;
    QCheckBox* voiceEditing = nullptr;
    QCheckBox* blockSensitive = nullptr;
    QCheckBox* dynamicExpansions = nullptr;
    QCheckBox* captions = nullptr;
    QCheckBox* translateCaptions = nullptr;
    QLineEdit* captionLanguage = nullptr;
    // Modes and utilities
    QVBoxLayout* modeRows = nullptr;
    QLineEdit* modeEmoji = nullptr;
    QLineEdit* modeName = nullptr;
    QLineEdit* modePrompt = nullptr;
    QVBoxLayout* utilityRows = nullptr;
    QLineEdit* utilityEmoji = nullptr;
    QLineEdit* utilityName = nullptr;
    QLineEdit* utilityPrompt = nullptr;
    // Shortcuts
    QVBoxLayout* snippetRows = nullptr;
    QLineEdit* snippetTrigger = nullptr;
    QLineEdit* snippetExpansion = nullptr;
    QLineEdit* acronyms = nullptr;
    QVBoxLayout* replacementRows = nullptr;
    QLineEdit* replacementFrom = nullptr;
    QLineEdit* replacementTo = nullptr;
    // Automations
    QVBoxLayout* appStyleRows = nullptr;
    QComboBox* appStylePreset = nullptr;
    QLineEdit* appStyleID = nullptr;
    QLineEdit* appStyleText = nullptr;
    // Has four columns: the enabled check box, the trigger, the description, and a remove button
    // for workflows that are not built in. A row's index is the workflow's position in
    // voiceWorkflows.
    QTableWidget* workflows = nullptr;
    QLineEdit* workflowTrigger = nullptr;
    QComboBox* workflowType = nullptr;
    QLineEdit* workflowValue = nullptr;
    QLineEdit* workflowLabel = nullptr;
    // Starts hidden. addWorkflow writes its error messages here through setStatus.
    QLabel* workflowStatus = nullptr;
};

namespace settingsui {
// Returns the text as a std::string with the surrounding spaces removed. The list tabs treat an
// empty result as a missing value and add nothing.
std::string trimmed(const QString& text);
std::int64_t leadingInteger(const QString& text);
QLabel* wrappedLabel(const QString& text);
QLabel* noteLabel(const QString& text);
QGroupBox* section(const QString& title, QLayout* layout);
QFormLayout* formLayout();
// Sets both the object name that tests look up and the name given to the accessibility tree.
void name(QWidget* w, const char* objectName, const QString& accessible);
QWidget* scrolling(QWidget* content);
// addWorkflow calls this with empty text and a palette colour to clear an earlier message.
void setStatus(QLabel* label, const QString& text, const char* color);
QString soundModeTitle(SoundMode mode);
QString backendTitle(TranscriptionBackend backend);
// The backends in the order of the Settings list (the engine registry's).
std::vector<TranscriptionBackend> settingsBackends();
}  // namespace settingsui

}  // namespace talvex
