// The settings window's frame, the apply step, and the Voice, AI and Output tabs.
#include "ui/SettingsWindow.h"
#include "ui/DesktopFolders.h"
#include "ui/DesktopLook.h"
#include "ui/EngineChoiceList.h"
#include "ui/WindowKeys.h"
#include "ui/SettingsWindowControls.h"

#include "config/KeychainStore.h"
#include "core/PlatformText.h"
#include "hud/VisualCueHUD.h"
#include "input/HotkeyFormat.h"
#include "platform/FileManager.h"
#include "pipeline/TalvexTone.h"
#include "ui/AutostartEntry.h"
#include "ui/ScrolledPageWheelGuard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace talvex {

using namespace settingsui;

// ---- Fixed choices -------------------------------------------------------------------

const std::vector<SettingsWindow::ModelOption>& SettingsWindow::modelOptions() {
    // Built once on first use. refreshUI and onModelChanged both turn a combo row into an entry by
    // its position, so the combo rows follow this order.
    static const std::vector<ModelOption> options = {
        {"Gemini 3 Flash Preview \u2014 Fastest", "gemini-3-flash-preview"},
        {"Gemini 2.5 Flash Lite \u2014 Fast", "gemini-2.5-flash-lite"},
        {"Gemini 2.5 Flash \u2014 Smart", "gemini-2.5-flash"},
    };
    return options;
}

// The combo fills its rows in this order, and dictationKeyIndex maps a stored hotkey back to the
// same positions. A reordering here has to be mirrored there.
const std::vector<HotkeyChoice>& dictationKeyChoices() {
    static const std::vector<HotkeyChoice> choices = {
        {platformText::dictationKeyAltSpace.data(), {49, {HotkeyModifier::option}}},
        {platformText::dictationKeyCtrlAltSpace.data(), {49, {HotkeyModifier::control, HotkeyModifier::option}}},
        {platformText::dictationKeyRightAlt.data(), {61, {}}},
        {"Left Control (hold / double-press)", {59, {}}},
        {platformText::dictationKeyFn.data(), {63, {}}},
    };
    return choices;
}

// dictationKey works the same way: commandModeKeyIndex turns a stored key code back into a
// position in this list, so the two must keep the same order.
const std::vector<CommandKeyChoice>& commandModeKeyChoices() {
    static const std::vector<CommandKeyChoice> choices = {
        {platformText::commandKeyFn.data(), 63},
        {platformText::commandKeyRightAlt.data(), 61},
        {"Right Control (hold)", 62},
        {platformText::commandKeyLeftAlt.data(), 58},
    };
    return choices;
}

// Turns a stored hotkey into a row of dictationKeyChoices. Anything the list does not hold, such
// as key code 61 with a modifier, falls back to row 0.
int dictationKeyIndex(const HotkeyConfig& hotkey) {
    // Key code 49 appears twice in the list, so only the modifiers can tell the rows apart.
    if (hotkey.keyCode == 49) {
        // Sorting and removing duplicates makes the test ignore order and repeats. {option,
        // control, control} still matches row 1, and any other set, including none, gives row 0.
        std::vector<HotkeyModifier> sorted = hotkey.modifiers;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        const std::vector<HotkeyModifier> controlOption = {HotkeyModifier::control, HotkeyModifier::option};
        return sorted == controlOption ? 1 : 0;
    }
    // The other entries carry no modifiers, so any modifier means the hotkey is none of them.
    if (!hotkey.modifiers.empty()) return 0;
    switch (hotkey.keyCode) {
        case 61: return 2;
        case 59: return 3;
        case 63: return 4;
        default: return 0;
    }
}

// Unknown codes give row 0, the same row as key code 63, the first entry of commandModeKeyChoices.
int commandModeKeyIndex(std::int64_t keyCode) {
    switch (keyCode) {
        case 58: return 3;
        case 61: return 1;
        case 62: return 2;
        default: return 0;
    }
}

namespace settingsui {

// Trims the Qt string and converts it to UTF-8. Every text field is read through this before it is
// stored.
std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

// Worked values: "  -42abc" gives -42, "abc" or a bare "+" gives 0, and "7.9" gives 7.
std::int64_t leadingInteger(const QString& text) {
    // A number field's integer value: the leading integer of the text, 0 when there is none.
    const std::string s = text.trimmed().toStdString();
    std::size_t i = 0;
    bool negative = false;
    // Only one sign character is read. "--3" has no digit after the first sign, so it gives 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t value = 0;
    bool any = false;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        any = true;
        // Digits stop counting once the value reaches 10^12, which keeps the sum far from the
        // int64 limit. For fourteen 9s, the first thirteen make 9999999999999 and the fourteenth
        // is dropped.
        if (value < 1'000'000'000'000) value = value * 10 + (s[i] - '0');
    }
    if (!any) return 0;
    return negative ? -value : value;
}

// With a vertical Minimum policy, the label's height can grow to fit wrapped lines inside a form
// row.
QLabel* wrappedLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QLabel* noteLabel(const QString& text) {
    auto* label = wrappedLabel(text);
    // Secondary text in the window's palette, light or dark.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The group box takes ownership of the layout and, through it, of the widgets in it.
QGroupBox* section(const QString& title, QLayout* layout) {
    auto* box = new QGroupBox(title);
    box->setLayout(layout);
    return box;
}

// Each tab section gets one of these. Fields stretch to the row width whatever the style's default
// is, and labels sit right-aligned next to their field.
QFormLayout* formLayout() {
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

// The object name lets a widget be found with findChild. The accessible name is what screen
// readers announce.
void name(QWidget* w, const char* objectName, const QString& accessible) {
    w->setObjectName(objectName);
    w->setAccessibleName(accessible);
}

// Makes sure the application-wide wheel guard is installed, so combo boxes and sliders on this
// page do not take the wheel meant for scrolling. The content follows the width of the view, and
// with no horizontal bar, long labels wrap instead.
QWidget* scrolling(QWidget* content) {
    guardWheelInScrolledPages();
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

// The colour is adjusted against the palette's window colour, so a fixed red or green stays
// readable on a light or a dark theme.
void setStatus(QLabel* label, const QString& text, const char* color) {
    label->setText(text);
    const QColor readable = readableOn(QColor(QString::fromLatin1(color)), QApplication::palette().color(QPalette::Window));
    label->setStyleSheet(QString("color: %1;").arg(readable.name()));
    // An empty status takes no room.
    label->setVisible(!text.isEmpty());
}

}  // namespace settingsui

// ---- Life cycle ----------------------------------------------------------------------

SettingsWindow::SettingsWindow(ConfigurationOwner& owner)
    : owner_(owner), config_(owner.current()), c_(std::make_unique<Controls>()) {
    // The owner calls this on every configuration change. Changes made by this window's own apply
    // are skipped, because apply reloads config_ itself. Any other change reloads the controls.
    observer_ = owner_.observe([this](const FlowConfig&, const FlowConfig&) {
        if (!applying_) showCurrent();
    });
}

// Without this, the owner would keep a callback that refers to a destroyed window.
SettingsWindow::~SettingsWindow() { owner_.stopObserving(observer_); }

// The window is built lazily, on the first call that needs it, and kept afterwards. Building it
// means the seven tabs, the label alignment and one refreshUI. Every tab is built before refreshUI
// and the handlers run, and they read controls from several tabs.
void SettingsWindow::ensureWindow() {
    if (window_) return;
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    window_->setObjectName("settingsWindow");
    // selectTab finds tabs by these exact titles.
    window_->setWindowTitle("Talvex Settings");
    window_->resize(680, 560);
    window_->setMinimumSize(600, 460);
    installWindowKeys(window_.get());
    auto* outer = new QVBoxLayout(window_.get());
    outer->setContentsMargins(14, 14, 14, 14);
    c_->tabs = new QTabWidget;
    c_->tabs->setObjectName("settingsTabs");
    c_->tabs->setDocumentMode(false);
    c_->tabs->addTab(buildVoiceTab(), "Voice");
    c_->tabs->addTab(buildAITab(), "AI");
    c_->tabs->addTab(buildOutputTab(), "Output");
    c_->tabs->addTab(buildModesTab(), "Modes");
    c_->tabs->addTab(buildUtilitiesTab(), "Utilities");
    c_->tabs->addTab(buildShortcutsTab(), "Shortcuts");
    c_->tabs->addTab(buildAutomationsTab(), "Automations");
    outer->addWidget(c_->tabs);
    alignLabelColumns();
    refreshUI();
}

// Example: if a tab's labels measure 90, 120 and 140 pixels, each gets a minimum width of 140.
// Labels in other tabs do not count.
void SettingsWindow::alignLabelColumns() {
    // The sections of a tab are separate forms: one label width for all of
    // them puts every field of the tab on one column.
    for (int t = 0; t < c_->tabs->count(); ++t) {
        const QList<QFormLayout*> forms = c_->tabs->widget(t)->findChildren<QFormLayout*>();
        std::vector<QWidget*> labels;
        int widest = 0;
        for (QFormLayout* form : forms)
            for (int row = 0; row < form->rowCount(); ++row)
                if (QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole))
                    if (QWidget* label = item->widget()) {
                        labels.push_back(label);
                        widest = std::max(widest, label->sizeHint().width());
                    }
        for (QWidget* label : labels) label->setMinimumWidth(widest);
    }
}

// Throws away any edits in config_ that were not applied, then reloads the controls if the window
// exists.
void SettingsWindow::showCurrent() {
    config_ = owner_.current();
    if (window_) refreshUI();
}

// Unlike windows Talvex opens on its own, this one was asked for by the user, so it is raised and
// given the focus.
void SettingsWindow::showAndActivate() {
    ensureWindow();
    showCurrent();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// A title that matches no tab leaves the current tab as it is.
void SettingsWindow::selectTab(const std::string& title) {
    ensureWindow();
    for (int i = 0; i < c_->tabs->count(); ++i)
        if (c_->tabs->tabText(i) == QString::fromStdString(title)) c_->tabs->setCurrentIndex(i);
}

// The owner gets its current configuration together with the edited copy.
bool SettingsWindow::apply() {
    const FlowConfig shown = owner_.current();
    // While this flag is set, the observer ignores the change notice this call causes, so config_
    // is not reloaded in the middle of the change.
    applying_ = true;
    const auto outcome = owner_.changeFieldsEdited(shown, config_);
    applying_ = false;
    // When the save fails, the controls go back to what the owner holds and the edits are lost.
    // The beep and the log line are the only signs of the failure.
    if (!outcome.saved) {
        std::cerr << "Settings save failed: " << outcome.error << std::endl;
        QApplication::beep();
        showCurrent();
        return false;
    }
    config_ = owner_.current();
    return true;
}

// Shows a status message for 3 seconds. The message is cleared only if the label still shows the
// same text, so a newer message put there in the meantime stays.
void SettingsWindow::showLater(QLabel* label, const std::string& text, const char* color) {
    setStatus(label, QString::fromStdString(text), color);
    // The weak pointer makes the timer callback do nothing if the label is already gone.
    QPointer<QLabel> weak(label);
    QTimer::singleShot(3000, label, [weak, text] {
        if (weak && weak->text() == QString::fromStdString(text)) setStatus(weak, "", "palette(text)");
    });
}

// ---- refreshUI -----------------------------------------------------------------------

void SettingsWindow::refreshUI() {
    // Does nothing before ensureWindow has built the controls.
    if (!window_) return;
    // While this is set, the handlers that check refreshing_ return early, so filling the controls
    // does not write back into config_.
    refreshing_ = true;
    Controls& c = *c_;

    // Voice
    c.dictationKey->setCurrentIndex(dictationKeyIndex(config_.hotkey));
    c.commandKey->setCurrentIndex(commandModeKeyIndex(config_.commandModeKeyCode));
    // Row 0 is "System Default", and device i is row i + 1. A saved device that is no longer in
    // the list shows as row 0, while the configuration keeps its UID.
    int micIndex = 0;
    if (config_.preferredInputDeviceUID)
        for (std::size_t i = 0; i < micDevices_.size(); ++i)
            if (micDevices_[i].uid == *config_.preferredInputDeviceUID) micIndex = static_cast<int>(i) + 1;
    c.microphone->setCurrentIndex(micIndex);
    c.wakeWordEnabled->setChecked(config_.wakeWordEnabled);
    c.wakeWord->setText(QString::fromStdString(config_.wakeWord));
    const auto& modes = allSoundModes();
    const auto soundIt = std::find(modes.begin(), modes.end(), config_.soundMode);
    c.soundMode->setCurrentIndex(soundIt == modes.end() ? 0 : static_cast<int>(soundIt - modes.begin()));
    // A theme index outside the list is clamped for display only. With five themes, 9 shows row 4
    // and -1 shows row 0.
    c.hudTheme->setCurrentIndex(static_cast<int>(std::clamp<std::int64_t>(
        config_.hudThemeIndex, 0, static_cast<std::int64_t>(HUDTheme::themes().size()) - 1)));
    c.resourceEfficient->setChecked(config_.resourceEfficientMode);
    c.meetingApps->setChecked(config_.autoDetectMeetingApps);
    c.captureFromKeyDown->setChecked(config_.captureFromKeyDown);
    c.meetingSystemSound->setChecked(config_.meetingCaptureSystemSound);
    c.maxRecording->setText(QString::number(config_.maxRecordingSeconds));
    c.retries->setText(QString::number(config_.maxTranscriptionRetries));
    c.autostart->setChecked(autostart::isEnabled());

    // AI
    c.languageMode->setCurrentIndex(static_cast<int>(config_.languageMode));
    c.script->setCurrentIndex(static_cast<int>(config_.scriptPreference));
    const auto backends = settingsBackends();
    const auto backendIt = std::find(backends.begin(), backends.end(), config_.transcriptionBackend);
    c.backend->setCurrentIndex(backendIt == backends.end() ? 0 : static_cast<int>(backendIt - backends.begin()));
    // A model ID that is not in modelOptions shows row 0.
    int modelIndex = 0;
    for (std::size_t i = 0; i < modelOptions().size(); ++i)
        if (config_.geminiModel == modelOptions()[i].modelID) modelIndex = static_cast<int>(i);
    c.model->setCurrentIndex(modelIndex);
    c.thinking->setChecked(config_.geminiDictationThinkingEnabled);
    const std::int64_t budget = config_.geminiDictationThinkingBudget;
    // Only 512, 1024 and 2048 have their own rows. Any other value, for example 1500, selects
    // "Custom…" (row 3) and shows the number in the field.
    const int budgetIndex = budget == 512 ? 0 : budget == 1024 ? 1 : budget == 2048 ? 2 : 3;
    c.budget->setCurrentIndex(budgetIndex);
    c.budgetField->setText(QString::number(budget));
    c.budgetField->setVisible(budgetIndex == 3);
    // The budget controls can only be used while thinking is on.
    c.budget->setEnabled(config_.geminiDictationThinkingEnabled);
    c.budgetField->setEnabled(config_.geminiDictationThinkingEnabled);

    // An unreadable keyring counts as no key, and the row says why.
    const auto hasKey = [&](const std::string& account, QLabel* status) {
        try {
            return KeychainStore::read(config_.keychainService, account).has_value();
        } catch (const std::exception& e) {
            setStatus(status,
                      QString("Could not read the system keyring (%1). Unlock or start the desktop keyring, then reopen "
                              "Settings.").arg(QString::fromUtf8(e.what())),
                      "#c0392b");
            return false;
        }
    };
    const bool hasGemini = hasKey(config_.keychainAccount, c.geminiStatus);
    // The saved key is never shown. The placeholder text only says whether one exists.
    c.geminiKey->setPlaceholderText(hasGemini ? "API key saved \u2014 paste new key to update"
                                              : "Paste your Gemini API key here");
    c.geminiClear->setEnabled(hasGemini);
    const bool hasOpenAI = hasKey(kOpenAIKeychainAccount, c.openAIStatus);
    c.openAIKey->setPlaceholderText(hasOpenAI ? "OpenAI key saved \u2014 paste new key to update"
                                              : "Paste your OpenAI API key (for Whisper backend)");
    c.openAIClear->setEnabled(hasOpenAI);

    c.compressAudio->setChecked(config_.compressAudioForUpload);
    c.offlineFallback->setChecked(config_.enableOfflineWhisperFallback);
    // A path that is not set shows an empty field.
    c.whisperBinary->setText(QString::fromStdString(config_.offlineWhisperBinaryPath.value_or("")));
    c.whisperModel->setText(QString::fromStdString(config_.offlineWhisperModelPath.value_or("")));
    c.parakeetBinary->setText(QString::fromStdString(config_.parakeetBinaryPath.value_or("")));
    c.parakeetModel->setText(QString::fromStdString(config_.parakeetModelPath.value_or("")));

    // Output
    c.stripFillers->setChecked(config_.stripFillers);
    c.autoPunctuation->setChecked(config_.autoPunctuation);
    c.spokenLists->setChecked(config_.formatSpokenLists);
    c.voiceEditing->setChecked(config_.enableVoiceEditingCommands);
    c.blockSensitive->setChecked(config_.blockInSensitiveFields);
    c.dynamicExpansions->setChecked(config_.dynamicExpansionsEnabled);
    c.captions->setChecked(config_.liveCaptionsEnabled);
    c.translateCaptions->setChecked(config_.liveCaptionsTranslationEnabled);
    c.captionLanguage->setText(QString::fromStdString(config_.liveCaptionsTargetLanguage));
    // Translation needs captions on, and the target language needs both captions and translation
    // on.
    c.translateCaptions->setEnabled(config_.liveCaptionsEnabled);
    c.captionLanguage->setEnabled(config_.liveCaptionsEnabled && config_.liveCaptionsTranslationEnabled);

    // Shortcuts
    QString acronyms;
    for (std::size_t i = 0; i < config_.acronyms.size(); ++i)
        acronyms += (i ? ", " : "") + QString::fromStdString(config_.acronyms[i]);
    c.acronyms->setText(acronyms);

    // The list sections of the other tabs are rebuilt from config_ as well, before the refreshing
    // flag is cleared.
    rebuildChips();
    rebuildModes();
    rebuildUtilities();
    rebuildSnippets();
    rebuildReplacements();
    rebuildAppStyles();
    rebuildWorkflows();
    refreshing_ = false;
}

// ---- Voice tab -----------------------------------------------------------------------

QWidget* SettingsWindow::buildVoiceTab() {
    Controls& c = *c_;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);

    // A grid, so that rebuildChips can lay the chips out in rows of three.
    auto* chipsRow = new QGridLayout;
    chipsRow->setHorizontalSpacing(6);
    chipsRow->setVerticalSpacing(4);
    c.chips = new QWidget;
    c.chips->setObjectName("activeFeatureChips");
    c.chips->setLayout(chipsRow);
    chipsRow->setContentsMargins(0, 0, 0, 0);
    auto* chipsBox = new QVBoxLayout;
    chipsBox->addWidget(c.chips);
    v->addWidget(section("Active Features", chipsBox));

    auto* keys = formLayout();
    c.dictationKey = new QComboBox;
    name(c.dictationKey, "dictationKeyPopup", "Dictation Key");
    for (const auto& choice : dictationKeyChoices()) c.dictationKey->addItem(choice.title);
    // QComboBox::activated fires only on a user's choice, not on setCurrentIndex, so refreshUI can
    // set the row without storing anything. The combo is the connection's context, so the
    // connection ends when the combo is destroyed.
    QObject::connect(c.dictationKey, &QComboBox::activated, c.dictationKey, [this](int i) { onHotkeyChanged(i); });
    keys->addRow("Dictation Key", c.dictationKey);
    c.commandKey = new QComboBox;
    name(c.commandKey, "commandModeKeyPopup", "Command Mode Key");
    for (const auto& choice : commandModeKeyChoices()) c.commandKey->addItem(choice.title);
    QObject::connect(c.commandKey, &QComboBox::activated, c.commandKey, [this](int i) { onCommandModeKeyChanged(i); });
    keys->addRow("Command Mode Key", c.commandKey);
    // The keys status stays hidden until a key choice needs a warning.
    c.keysStatus = noteLabel("");
    c.keysStatus->setObjectName("keysStatus");
    c.keysStatus->setVisible(false);
    keys->addRow("", c.keysStatus);
    v->addWidget(section("Keys", keys));

    auto* mic = formLayout();
    c.microphone = new QComboBox;
    name(c.microphone, "microphonePopup", "Input Device");
    // The device list is read once, when the tab is built. onMicrophoneChanged and refreshUI rely
    // on the combo rows after "System Default" matching micDevices_ in the same order.
    micDevices_ = AudioInputDeviceManager::listInputDevices();
    c.microphone->addItem("System Default");
    for (const auto& device : micDevices_) c.microphone->addItem(QString::fromStdString(device.name));
    QObject::connect(c.microphone, &QComboBox::activated, c.microphone, [this](int i) { onMicrophoneChanged(i); });
    mic->addRow("Input Device", c.microphone);
    v->addWidget(section("Microphone", mic));

    auto* wake = formLayout();
    c.wakeWordEnabled = new QCheckBox("Enable wake word to start dictation");
    name(c.wakeWordEnabled, "wakeWordCheckbox", "Enable wake word to start dictation");
    QObject::connect(c.wakeWordEnabled, &QCheckBox::clicked, c.wakeWordEnabled, [this] { onWakeWordToggled(); });
    wake->addRow(c.wakeWordEnabled);
    c.wakeWord = new QLineEdit;
    c.wakeWord->setPlaceholderText("e.g. record");
    name(c.wakeWord, "wakeWordField", "Trigger Word");
    // The word is stored only when editing finishes, with Return or when the field loses focus,
    // not on every keystroke.
    QObject::connect(c.wakeWord, &QLineEdit::editingFinished, c.wakeWord, [this] { onWakeWordTextChanged(); });
    wake->addRow("Trigger Word", c.wakeWord);
    c.wakeWordStatus = noteLabel("");
    c.wakeWordStatus->setWordWrap(true);
    c.wakeWordStatus->setObjectName("wakeWordStatus");
    wake->addRow("", c.wakeWordStatus);
    v->addWidget(section("Wake Word", wake));

    auto* sound = formLayout();
    c.soundMode = new QComboBox;
    name(c.soundMode, "soundModePopup", "Sound Mode");
    for (SoundMode mode : allSoundModes()) c.soundMode->addItem(soundModeTitle(mode));
    QObject::connect(c.soundMode, &QComboBox::activated, c.soundMode, [this](int i) { onSoundModeChanged(i); });
    sound->addRow("Sound Mode", c.soundMode);
    c.hudTheme = new QComboBox;
    name(c.hudTheme, "hudThemePopup", "HUD Theme");
    for (const auto& theme : HUDTheme::themes()) c.hudTheme->addItem(QString::fromStdString(theme.name));
    QObject::connect(c.hudTheme, &QComboBox::activated, c.hudTheme, [this](int i) { onThemeChanged(i); });
    sound->addRow("HUD Theme", c.hudTheme);
    // The doubled ampersand shows as one "&" in the title. A single one would be taken as a
    // keyboard shortcut marker.
    v->addWidget(section("Sound && Appearance", sound));

    auto* adv = formLayout();
    c.resourceEfficient = new QCheckBox("Resource efficient mode");
    name(c.resourceEfficient, "resourceEfficientCheckbox", "Resource efficient mode");
    adv->addRow("Resource Mode", c.resourceEfficient);
    const QString keyDown = QString::fromUtf8(platformText::captureFromKeyDownTitle.data());
    c.captureFromKeyDown = new QCheckBox(keyDown);
    name(c.captureFromKeyDown, "captureFromKeyDownCheckbox", keyDown);
    c.captureFromKeyDown->setToolTip(QString::fromUtf8(platformText::captureFromKeyDownTooltip.data()));
    adv->addRow("Microphone", c.captureFromKeyDown);
    c.meetingApps = new QCheckBox("Auto-detect meeting apps on recording start");
    name(c.meetingApps, "meetingAppsCheckbox", "Auto-detect meeting apps on recording start");
    adv->addRow("Meeting Apps", c.meetingApps);
    const QString systemSound = QString::fromUtf8(platformText::meetingSystemSoundTitle.data());
    c.meetingSystemSound = new QCheckBox(systemSound);
    name(c.meetingSystemSound, "meetingSystemSoundCheckbox", systemSound);
    c.meetingSystemSound->setToolTip(QString::fromUtf8(platformText::meetingSystemSoundTooltip.data()));
    adv->addRow("", c.meetingSystemSound);
    c.meetingSystemSoundStatus = noteLabel(QString::fromUtf8(platformText::meetingSystemSoundNote.data()));
    c.meetingSystemSoundStatus->setObjectName("meetingSystemSoundStatus");
    adv->addRow("", c.meetingSystemSoundStatus);
    // These four boxes share onToggleChanged, which reads every checkbox on every tab.
    for (QCheckBox* box : {c.resourceEfficient, c.captureFromKeyDown, c.meetingApps, c.meetingSystemSound})
        QObject::connect(box, &QCheckBox::clicked, box, [this] { onToggleChanged(); });
    c.maxRecording = new QLineEdit;
    name(c.maxRecording, "maxRecordingField", "Max Recording (sec)");
    c.maxRecording->setMaximumWidth(120);
    adv->addRow("Max Recording (sec)", c.maxRecording);
    c.retries = new QLineEdit;
    name(c.retries, "retriesField", "Retries");
    c.retries->setMaximumWidth(120);
    adv->addRow("Retries", c.retries);
    // Both numbers are checked and stored together by onAdvancedChanged.
    for (QLineEdit* field : {c.maxRecording, c.retries})
        QObject::connect(field, &QLineEdit::editingFinished, field, [this] { onAdvancedChanged(); });
    c.autostart = new QCheckBox("Start Talvex when I log in");
    name(c.autostart, "autostartCheckbox", "Start Talvex when I log in");
    // clicked passes the new checked state. onAutostartToggled then sets the box again to what the
    // login entry really is.
    QObject::connect(c.autostart, &QCheckBox::clicked, c.autostart, [this](bool on) { onAutostartToggled(on); });
    adv->addRow("Log In", c.autostart);
    c.autostartStatus = noteLabel("");
    c.autostartStatus->setObjectName("autostartStatus");
    c.autostartStatus->setVisible(false);
    adv->addRow("", c.autostartStatus);
    v->addWidget(section("Advanced", adv));
    v->addStretch(1);
    return scrolling(page);
}

// Called after each toggle, so it always reflects config_ as it is now.
void SettingsWindow::rebuildChips() {
    auto* row = static_cast<QGridLayout*>(c_->chips->layout());
    // Empties the grid first. Each chip label and its layout item are deleted, so rebuilding does
    // not pile up widgets.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::pair<const char*, bool> chips[] = {
        {"Wake Word", config_.wakeWordEnabled},
        {"Auto Punct", config_.autoPunctuation},
        {"Filler Strip", config_.stripFillers},
        {"Live Captions", config_.liveCaptionsEnabled},
        {"Voice Commands", config_.enableVoiceEditingCommands},
        {"Compress Audio", config_.compressAudioForUpload},
    };
    int position = 0;
    for (const auto& [title, on] : chips) {
        // Plain status text: the switches themselves are on the tabs.
        auto* chip = new QLabel(QString(title) + (on ? ": On" : ": Off"));
        chip->setObjectName(QString("chip:") + title);
        chip->setAccessibleName(QString(title) + (on ? " on" : " off"));
        if (!on) chip->setForegroundRole(QPalette::PlaceholderText);
        chip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Two rows of three: the tab stays narrow enough for the window.
        row->addWidget(chip, position / 3, position % 3);
        ++position;
    }
}

// Whichever box was clicked, the state of all twelve checkboxes listed here, on the Voice, AI and
// Output tabs, is copied into config_. This relies on every tab having been built.
void SettingsWindow::onToggleChanged() {
    if (refreshing_) return;
    Controls& c = *c_;
    config_.resourceEfficientMode = c.resourceEfficient->isChecked();
    config_.autoDetectMeetingApps = c.meetingApps->isChecked();
    config_.captureFromKeyDown = c.captureFromKeyDown->isChecked();
    config_.meetingCaptureSystemSound = c.meetingSystemSound->isChecked();
    config_.compressAudioForUpload = c.compressAudio->isChecked();
    config_.enableOfflineWhisperFallback = c.offlineFallback->isChecked();
    config_.stripFillers = c.stripFillers->isChecked();
    config_.autoPunctuation = c.autoPunctuation->isChecked();
    config_.formatSpokenLists = c.spokenLists->isChecked();
    config_.enableVoiceEditingCommands = c.voiceEditing->isChecked();
    config_.blockInSensitiveFields = c.blockSensitive->isChecked();
    config_.dynamicExpansionsEnabled = c.dynamicExpansions->isChecked();
    apply();
    // The chips show several of these switches, so they are rebuilt after the change is stored.
    rebuildChips();
}

void SettingsWindow::onHotkeyChanged(int index) {
    // An index outside the list is ignored, and nothing is stored.
    if (index < 0 || index >= static_cast<int>(dictationKeyChoices().size())) return;
    config_.hotkey = dictationKeyChoices()[static_cast<std::size_t>(index)].hotkey;
    apply();
    // This label is shared with the command key. Choosing key code 63 shows
    // platformText::fnKeyUnavailable; any other choice sets empty text, which hides the label.
    setStatus(c_->keysStatus,
              config_.hotkey.keyCode == 63 ? QString::fromUtf8(platformText::fnKeyUnavailable.data()) : QString(),
              "#c0392b");
}

void SettingsWindow::onCommandModeKeyChanged(int index) {
    if (index < 0 || index >= static_cast<int>(commandModeKeyChoices().size())) return;
    config_.commandModeKeyCode = commandModeKeyChoices()[static_cast<std::size_t>(index)].keyCode;
    apply();
    setStatus(c_->keysStatus,
              config_.commandModeKeyCode == 63 ? QString::fromUtf8(platformText::fnKeyUnavailable.data()) : QString(),
              "#c0392b");
}

// Row 0, or any row past the device list, clears the preference, which means the system default.
// Row i picks micDevices_[i - 1].
void SettingsWindow::onMicrophoneChanged(int index) {
    if (index <= 0 || index > static_cast<int>(micDevices_.size()))
        config_.preferredInputDeviceUID.reset();
    else
        config_.preferredInputDeviceUID = micDevices_[static_cast<std::size_t>(index - 1)].uid;
    apply();
    refreshUI();
}

void SettingsWindow::onWakeWordToggled() {
    config_.wakeWordEnabled = c_->wakeWordEnabled->isChecked();
    apply();
    rebuildChips();
}

// Can be called before the user ever opened Settings. It builds the window so the status label
// exists.
void SettingsWindow::setWakeWordStatus(const std::string& text, bool problem) {
    ensureWindow();
    setStatus(c_->wakeWordStatus, QString::fromStdString(text), problem ? "#c0392b" : "palette(mid)");
}

void SettingsWindow::onWakeWordTextChanged() {
    if (refreshing_) return;
    // Lowercased and trimmed before it is stored. "  Start " becomes "start", and an empty field
    // falls back to "record", which is also written back into the field.
    std::string word = trimmed(c_->wakeWord->text().toLower());
    if (word.empty()) word = "record";
    config_.wakeWord = word;
    c_->wakeWord->setText(QString::fromStdString(word));
    apply();
}

void SettingsWindow::onSoundModeChanged(int index) {
    const auto& modes = allSoundModes();
    if (index < 0 || index >= static_cast<int>(modes.size())) return;
    config_.soundMode = modes[static_cast<std::size_t>(index)];
    apply();
    // Plays the start sound of the new mode as a preview.
    TalvexTone::shared().playStart(config_.soundMode);
}

// After storing the index, the theme is applied to the HUD at once and the HUD shows its name, so
// the choice can be seen right away.
void SettingsWindow::onThemeChanged(int index) {
    if (index < 0 || index >= static_cast<int>(HUDTheme::themes().size())) return;
    config_.hudThemeIndex = index;
    apply();
    const HUDTheme& theme = HUDTheme::forIndex(index);
    VisualCueHUD::shared().applyTheme(theme);
    VisualCueHUD::shared().show(theme.name, RGBA::white(1.0), 1.4);
}

// Any of the number fields or the path fields, on the Voice and AI tabs, stores all of them
// together.
void SettingsWindow::onAdvancedChanged() {
    if (refreshing_) return;
    Controls& c = *c_;
    // Recording has a floor of 5 and retries a floor of 0. "3" becomes 5, "-2" retries becomes 0,
    // and "abc" gives 5 and 0.
    config_.maxRecordingSeconds = std::max<std::int64_t>(5, leadingInteger(c.maxRecording->text()));
    config_.maxTranscriptionRetries = std::max<std::int64_t>(0, leadingInteger(c.retries->text()));
    // An empty path is stored as unset, not as an empty string.
    const auto path = [](QLineEdit* field) -> std::optional<std::string> {
        std::string text = trimmed(field->text());
        if (text.empty()) return std::nullopt;
        return text;
    };
    config_.offlineWhisperBinaryPath = path(c.whisperBinary);
    config_.offlineWhisperModelPath = path(c.whisperModel);
    config_.parakeetBinaryPath = path(c.parakeetBinary);
    config_.parakeetModelPath = path(c.parakeetModel);
    // The fields show what was stored.
    c.maxRecording->setText(QString::number(config_.maxRecordingSeconds));
    c.retries->setText(QString::number(config_.maxTranscriptionRetries));
    apply();
}

// Changes the login entry directly, without going through the configuration owner.
void SettingsWindow::onAutostartToggled(bool on) {
    try {
        if (on)
            autostart::enable(QCoreApplication::applicationFilePath().toStdString());
        else
            autostart::disable();
        setStatus(c_->autostartStatus, "", "palette(mid)");
    } catch (const std::exception& e) {
        QApplication::beep();
        showLater(c_->autostartStatus,
                  std::string(on ? "Could not add the login entry: " : "Could not remove the login entry: ") + e.what(),
                  "#c0392b");
    }
    // Whether the change worked or failed, the box is set back to the real state of the login
    // entry. If enabling failed, it ends up unchecked. Its signals are blocked while it is set.
    QSignalBlocker block(c_->autostart);
    c_->autostart->setChecked(autostart::isEnabled());
}

// ---- AI tab --------------------------------------------------------------------------

QWidget* SettingsWindow::buildAITab() {
    Controls& c = *c_;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);

    auto* lang = formLayout();
    c.languageMode = new QComboBox;
    name(c.languageMode, "languageModePopup", "Language Mode");
    // onLanguageChanged and refreshUI treat the row as the LanguageMode value, so this order must
    // match that enum.
    c.languageMode->addItems({"Auto", "English", "Hindi", "Mixed"});
    lang->addRow("Language Mode", c.languageMode);
    c.script = new QComboBox;
    name(c.script, "scriptPopup", "Script");
    // onLanguageChanged maps row 1 to native and row 2 to romanized. Every other row means
    // autoDetect.
    c.script->addItems({"Auto", "Native", "Romanized"});
    lang->addRow("Script", c.script);
    for (QComboBox* box : {c.languageMode, c.script})
        QObject::connect(box, &QComboBox::activated, box, [this] { onLanguageChanged(); });
    v->addWidget(section("Language", lang));

    auto* model = formLayout();
    c.backend = new QComboBox;
    name(c.backend, "backendPopup", "Backend");
    for (TranscriptionBackend backend : settingsBackends()) c.backend->addItem(backendTitle(backend));
    QObject::connect(c.backend, &QComboBox::activated, c.backend, [this](int i) { onBackendChanged(i); });
    model->addRow("Backend", c.backend);
    c.model = new QComboBox;
    name(c.model, "geminiModelPopup", "Gemini Model");
    for (const auto& option : modelOptions()) c.model->addItem(QString::fromUtf8(option.title));
    QObject::connect(c.model, &QComboBox::activated, c.model, [this](int i) { onModelChanged(i); });
    model->addRow("Gemini Model", c.model);
    c.thinking = new QCheckBox("Enable Gemini thinking (slower, more accurate)");
    name(c.thinking, "thinkingCheckbox", "Enable Gemini thinking (slower, more accurate)");
    c.thinking->setToolTip(
        "Allows Gemini to reason before formatting. Slower but may improve accuracy on complex dictation.");
    QObject::connect(c.thinking, &QCheckBox::clicked, c.thinking, [this] { onThinkingToggled(); });
    model->addRow("Thinking", c.thinking);
    auto* budgetRow = new QHBoxLayout;
    c.budget = new QComboBox;
    name(c.budget, "budgetPopup", "Budget");
    // Rows 0 to 2 match the fixed budgets in onBudgetChanged. Row 3 shows the custom field
    // instead.
    c.budget->addItems({"Low (512 tokens)", "Medium (1024 tokens)", "High (2048 tokens)", "Custom\u2026"});
    QObject::connect(c.budget, &QComboBox::activated, c.budget, [this](int i) { onBudgetChanged(i); });
    c.budgetField = new QLineEdit;
    name(c.budgetField, "budgetField", "Custom budget");
    c.budgetField->setPlaceholderText("e.g. 1500");
    c.budgetField->setMaximumWidth(110);
    QObject::connect(c.budgetField, &QLineEdit::editingFinished, c.budgetField, [this] { onBudgetFieldChanged(); });
    budgetRow->addWidget(c.budget);
    budgetRow->addWidget(c.budgetField);
    budgetRow->addStretch(1);
    model->addRow("Budget", budgetRow);
    v->addWidget(section("Transcription Model", model));
    // The same engine list and downloads as the wizard's "How Talvex hears you".
    auto* engines = new QVBoxLayout;
    // The page owns this list, so it is destroyed with the tab.
    auto* engineList = new EngineChoiceList(owner_, page);
    engineList->setMinimumHeight(330);
    engines->addWidget(engineList);
    v->addWidget(section("How Talvex hears you", engines));

    auto* keys = formLayout();
    // Builds the field, Save, Clear and status row for one key. The openAI flag, captured by each
    // connection, chooses which keyring account saveKey and clearKey use.
    const auto keyRow = [&](const char* objectPrefix, const QString& label, QLineEdit*& field, QPushButton*& save,
                            QPushButton*& clear, QLabel*& status, bool openAI) {
        field = new QLineEdit;
        // The key is masked while it is typed or pasted.
        field->setEchoMode(QLineEdit::Password);
        name(field, (std::string(objectPrefix) + "KeyField").c_str(), label);
        save = new QPushButton("Save");
        name(save, (std::string(objectPrefix) + "KeySave").c_str(), label + " Save");
        clear = new QPushButton("Clear");
        name(clear, (std::string(objectPrefix) + "KeyClear").c_str(), label + " Clear");
        QObject::connect(save, &QPushButton::clicked, save, [this, openAI] { saveKey(openAI); });
        // Pressing Return in the field saves the key, like the Save button does.
        QObject::connect(field, &QLineEdit::returnPressed, field, [this, openAI] { saveKey(openAI); });
        QObject::connect(clear, &QPushButton::clicked, clear, [this, openAI] { clearKey(openAI); });
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(save);
        row->addWidget(clear);
        keys->addRow(label, row);
        status = new QLabel;
        status->setWordWrap(true);
        status->setObjectName((std::string(objectPrefix) + "KeyStatus").c_str());
        status->setVisible(false);
        keys->addRow("", status);
    };
    keyRow("gemini", "Gemini Key", c.geminiKey, c.geminiSave, c.geminiClear, c.geminiStatus, false);
    keyRow("openAI", "OpenAI Key", c.openAIKey, c.openAISave, c.openAIClear, c.openAIStatus, true);
    keys->addRow("", noteLabel(QString::fromUtf8(platformText::settingsKeysStoredIn.data())));
    v->addWidget(section("API Keys", keys));

    auto* local = new QVBoxLayout;
    c.compressAudio = new QCheckBox("Record / upload compressed audio (faster uploads)");
    name(c.compressAudio, "compressAudioCheckbox", c.compressAudio->text());
    c.offlineFallback = new QCheckBox("Offline Whisper fallback (if Gemini fails)");
    name(c.offlineFallback, "offlineFallbackCheckbox", c.offlineFallback->text());
    for (QCheckBox* box : {c.compressAudio, c.offlineFallback}) {
        QObject::connect(box, &QCheckBox::clicked, box, [this] { onToggleChanged(); });
        local->addWidget(box);
    }
    v->addWidget(section("Local && Offline Models", local));

    // Builds a path field with a "Choose…" button. Editing the field by hand or choosing a file
    // both end in onAdvancedChanged.
    const auto pathRow = [&](QFormLayout* form, const QString& label, const char* objectName, const char* placeholder,
                             const char* chooserTitle, QLineEdit*& field) {
        field = new QLineEdit;
        field->setPlaceholderText(placeholder);
        name(field, objectName, label);
        QObject::connect(field, &QLineEdit::editingFinished, field, [this] { onAdvancedChanged(); });
        auto* choose = new QPushButton("Choose\u2026");
        name(choose, (std::string(objectName) + "Choose").c_str(), label + " Choose");
        // The lambda gets its own copy of the new pointer, so it does not keep a reference into
        // the Controls member.
        QLineEdit* target = field;
        QObject::connect(choose, &QPushButton::clicked, choose, [this, target, chooserTitle] { choosePath(target, chooserTitle); });
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(choose);
        form->addRow(label, row);
    };
    auto* whisper = formLayout();
    // whisper.cpp is built in: the stored binary path is kept, no longer offered.
    pathRow(whisper, "Binary", "whisperBinaryField", "/path/to/whisper.cpp/main", "Choose whisper.cpp binary",
            c.whisperBinary);
    // The binary row is hidden but still exists. refreshUI keeps filling it, and onAdvancedChanged
    // stores it again unchanged.
    whisper->setRowVisible(whisper->rowCount() - 1, false);
    pathRow(whisper, "Model file", "whisperModelField", "/path/to/ggml-model.bin", "Choose Whisper model (.bin)",
            c.whisperModel);
    v->addWidget(section("Whisper (Offline Fallback)", whisper));

    auto* parakeet = formLayout();
    pathRow(parakeet, "Binary", "parakeetBinaryField", "/path/to/nemo_asr_inference", "Choose Parakeet inference binary",
            c.parakeetBinary);
    pathRow(parakeet, "Model file", "parakeetModelField", "/path/to/parakeet-ctc-0.6b-en.nemo",
            "Choose Parakeet model (.nemo)", c.parakeetModel);
    c.parakeetDownload = new QPushButton("Download Parakeet (sherpa-onnx) ~130 MB\u2026");
    name(c.parakeetDownload, "parakeetDownloadButton", c.parakeetDownload->text());
    c.parakeetStatus = noteLabel("");
    c.parakeetStatus->setObjectName("parakeetStatus");
    c.parakeetStatus->setVisible(false);
    QObject::connect(c.parakeetDownload, &QPushButton::clicked, c.parakeetDownload, [this] { downloadParakeet(); });
    auto* parakeetRow = new QHBoxLayout;
    parakeetRow->addWidget(c.parakeetDownload);
    parakeetRow->addStretch(1);
    parakeet->addRow("", parakeetRow);
    parakeet->addRow("", c.parakeetStatus);
    v->addWidget(section("Parakeet (On-Device \u2014 FREE)", parakeet));

    auto* onDevice = new QVBoxLayout;
    onDevice->addWidget(wrappedLabel(QString::fromUtf8(platformText::onDeviceWhisperDescription.data())));
    c.onDeviceStatus = new QLabel(QString::fromUtf8(platformText::onDeviceWhisperNotDownloaded.data()));
    c.onDeviceStatus->setObjectName("onDeviceWhisperStatus");
    c.onDeviceStatus->setWordWrap(true);
    onDevice->addWidget(c.onDeviceStatus);
    c.onDeviceDownload = new QPushButton(onDeviceDownloadTitle());
    name(c.onDeviceDownload, "onDeviceWhisperDownloadButton", c.onDeviceDownload->text());
    QObject::connect(c.onDeviceDownload, &QPushButton::clicked, c.onDeviceDownload,
                     [this] { downloadOnDeviceWhisper(); });
    auto* downloadRow = new QHBoxLayout;
    downloadRow->addWidget(c.onDeviceDownload);
    downloadRow->addStretch(1);
    onDevice->addLayout(downloadRow);
    v->addWidget(section("On-Device Whisper (whisper.cpp)", onDevice));

    auto* reveal = new QPushButton(QString::fromUtf8(platformText::openConfigInFileManager.data()));
    name(reveal, "openConfigButton", reveal->text());
    QObject::connect(reveal, &QPushButton::clicked, reveal, [this] {
        // If the file manager cannot be opened, the HUD shows a red message. Nothing else reports
        // the failure.
        if (!platform::revealInFileManager(owner_.store().configURL()))
            VisualCueHUD::shared().show("Could not open the file manager", SystemColor::red, 1.5);
    });
    auto* revealRow = new QHBoxLayout;
    revealRow->addWidget(reveal);
    revealRow->addStretch(1);
    v->addLayout(revealRow);
    v->addStretch(1);
    return scrolling(page);
}

void SettingsWindow::onLanguageChanged() {
    const int lang = c_->languageMode->currentIndex();
    // A row outside the enum's range leaves the stored mode as it was.
    if (lang >= 0 && lang <= static_cast<int>(LanguageMode::mixed)) config_.languageMode = static_cast<LanguageMode>(lang);
    const int script = c_->script->currentIndex();
    config_.scriptPreference = script == 1   ? ScriptPreference::native
                               : script == 2 ? ScriptPreference::romanized
                                             : ScriptPreference::autoDetect;
    apply();
    // Reloads all controls after the change is stored.
    refreshUI();
}

void SettingsWindow::onBackendChanged(int index) {
    const auto backends = settingsBackends();
    if (index < 0 || index >= static_cast<int>(backends.size())) return;
    config_.transcriptionBackend = backends[static_cast<std::size_t>(index)];
    apply();
}

void SettingsWindow::onModelChanged(int index) {
    const int last = static_cast<int>(modelOptions().size()) - 1;
    // The row is clamped, so -1 picks the first model and a row past the end picks the last one.
    config_.geminiModel = modelOptions()[static_cast<std::size_t>(std::clamp(index, 0, last))].modelID;
    apply();
}

void SettingsWindow::onThinkingToggled() {
    config_.geminiDictationThinkingEnabled = c_->thinking->isChecked();
    // Only enables or disables the controls. The budget value itself stays as it was.
    c_->budget->setEnabled(config_.geminiDictationThinkingEnabled);
    c_->budgetField->setEnabled(config_.geminiDictationThinkingEnabled);
    apply();
}

void SettingsWindow::onBudgetChanged(int index) {
    static const std::int64_t budgets[] = {512, 1024, 2048};
    // For a fixed row the budget is stored at once. "Custom…" only shows the field with the
    // current value and focuses it; nothing is stored until the field is edited.
    if (index >= 0 && index < 3) {
        config_.geminiDictationThinkingBudget = budgets[index];
        c_->budgetField->setVisible(false);
        apply();
        return;
    }
    c_->budgetField->setText(QString::number(config_.geminiDictationThinkingBudget));
    c_->budgetField->setVisible(true);
    c_->budgetField->setFocus();
}

void SettingsWindow::onBudgetFieldChanged() {
    if (refreshing_) return;
    bool ok = false;
    // The whole text must be a base-10 number. "1500" is stored, but "15k", "abc", "0" and "-5"
    // are ignored and the old budget stays. leadingInteger, by contrast, would keep 15 from "15k".
    const qlonglong value = c_->budgetField->text().trimmed().toLongLong(&ok, 10);
    if (!ok || value <= 0) return;
    config_.geminiDictationThinkingBudget = value;
    apply();
}

// An empty field does nothing. On success the field is cleared, so the key is not left in the
// widget, and refreshUI updates the placeholder and the Clear button.
void SettingsWindow::saveKey(bool openAI) {
    QLineEdit* field = openAI ? c_->openAIKey : c_->geminiKey;
    QLabel* status = openAI ? c_->openAIStatus : c_->geminiStatus;
    const std::string key = trimmed(field->text());
    if (key.empty()) return;
    try {
        KeychainStore::save(key, config_.keychainService, openAI ? kOpenAIKeychainAccount : config_.keychainAccount);
    } catch (const std::exception& e) {
        std::cerr << "Key save failed: " << e.what() << std::endl;
        showLater(status, "Save failed \u2014 try again", "#c0392b");
        return;
    }
    field->clear();
    showLater(status, openAI ? "OpenAI key saved \u2713" : "API key saved \u2713", "#1b7f3b");
    refreshUI();
}

// Removes the key without asking first. refreshUI then shows the empty-key placeholder and
// disables Clear.
void SettingsWindow::clearKey(bool openAI) {
    QLabel* status = openAI ? c_->openAIStatus : c_->geminiStatus;
    try {
        KeychainStore::remove(config_.keychainService, openAI ? kOpenAIKeychainAccount : config_.keychainAccount);
    } catch (const std::exception& e) {
        std::cerr << "Key removal failed: " << e.what() << std::endl;
        showLater(status, "Clear failed", "#c0392b");
        return;
    }
    showLater(status, openAI ? "OpenAI key cleared" : "API key cleared", "#d35400");
    refreshUI();
}

// The dialog runs modally on top of the settings window. It opens at the current path if there is
// one, otherwise in the home folder, and it only accepts an existing file.
void SettingsWindow::choosePath(QLineEdit* field, const char* title) {
    QFileDialog dialog(window_.get(), title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!field->text().trimmed().isEmpty())
        dialog.selectFile(field->text().trimmed());
    else
        dialog.setDirectory(QDir::homePath());
    // If the dialog is cancelled, or no file was chosen, the field and config_ stay unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    field->setText(dialog.selectedFiles().first());
    // Setting the text does not emit editingFinished, so the new path is stored by calling the
    // handler directly.
    onAdvancedChanged();
    refreshUI();
}

// ---- Output tab ----------------------------------------------------------------------

QWidget* SettingsWindow::buildOutputTab() {
    Controls& c = *c_;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);

    auto* text = new QVBoxLayout;
    // Each output checkbox shares onToggleChanged, which copies every checkbox on all tabs into
    // config_.
    const auto box = [&](QCheckBox*& target, const char* title, const char* objectName) {
        target = new QCheckBox(title);
        name(target, objectName, title);
        QObject::connect(target, &QCheckBox::clicked, target, [this] { onToggleChanged(); });
        text->addWidget(target);
    };
    box(c.stripFillers, "Strip filler words (um, uh, like)", "stripFillersCheckbox");
    box(c.autoPunctuation, "Auto punctuation", "autoPunctuationCheckbox");
    box(c.spokenLists, "Format spoken lists (numbered)", "spokenListsCheckbox");
    box(c.voiceEditing, "Voice editing commands", "voiceEditingCheckbox");
    box(c.blockSensitive, "Block in password/secure fields", "blockSensitiveCheckbox");
    box(c.dynamicExpansions, "Enable dynamic expansions", "dynamicExpansionsCheckbox");
    v->addWidget(section("Text Processing", text));

    auto* captions = formLayout();
    captions->addRow(noteLabel("Floating subtitle bar at the bottom of your screen while you dictate."));
    c.captions = new QCheckBox("Show live captions during dictation");
    name(c.captions, "captionsCheckbox", c.captions->text());
    captions->addRow(c.captions);
    c.translateCaptions = new QCheckBox("Translate captions (uses Gemini)");
    name(c.translateCaptions, "translateCaptionsCheckbox", c.translateCaptions->text());
    captions->addRow(c.translateCaptions);
    for (QCheckBox* b : {c.captions, c.translateCaptions})
        QObject::connect(b, &QCheckBox::clicked, b, [this] { onCaptionsChanged(); });
    c.captionLanguage = new QLineEdit;
    c.captionLanguage->setPlaceholderText("en, fr, es, hi, de\u2026");
    c.captionLanguage->setMaximumWidth(200);
    name(c.captionLanguage, "captionLanguageField", "Target language");
    QObject::connect(c.captionLanguage, &QLineEdit::editingFinished, c.captionLanguage, [this] { onCaptionsChanged(); });
    captions->addRow("Target language", c.captionLanguage);
    v->addWidget(section("Live Captions", captions));
    v->addStretch(1);
    return scrolling(page);
}

// Both caption checkboxes and the language field come here. All three values are stored together.
void SettingsWindow::onCaptionsChanged() {
    if (refreshing_) return;
    Controls& c = *c_;
    config_.liveCaptionsEnabled = c.captions->isChecked();
    config_.liveCaptionsTranslationEnabled = c.translateCaptions->isChecked();
    std::string language = trimmed(c.captionLanguage->text());
    // An empty target language is stored as "en".
    config_.liveCaptionsTargetLanguage = language.empty() ? "en" : language;
    // The enabled states follow the rule refreshUI uses, so the controls change as soon as a box
    // is clicked.
    c.translateCaptions->setEnabled(config_.liveCaptionsEnabled);
    c.captionLanguage->setEnabled(config_.liveCaptionsEnabled && config_.liveCaptionsTranslationEnabled);
    apply();
    // The "Live Captions" chip follows the captions switch.
    rebuildChips();
}

}  // namespace talvex
