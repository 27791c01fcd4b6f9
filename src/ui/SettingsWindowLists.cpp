// The settings window's list tabs: modes, utilities, shortcuts (snippets,
// acronyms, word corrections) and automations (app styles, voice workflows).
#include "ui/SettingsWindow.h"
#include "ui/SettingsWindowControls.h"

#include "backends/engines/EngineRegistry.h"
#include "core/PlatformText.h"
#include "ui/MenuBarModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace talvex {

using namespace settingsui;

namespace settingsui {

// Gives each sound mode the title shown in its popup item.
QString soundModeTitle(SoundMode mode) {
    switch (mode) {
        case SoundMode::chime: return "Chime \u2191  (default)";
        case SoundMode::bell: return "Bell";
        case SoundMode::softClick: return "Soft Click";
        case SoundMode::doubleTap: return "Double Tap";
        case SoundMode::ping: return "Ping";
        case SoundMode::pop: return "Pop";
        case SoundMode::glass: return "Glass";
        case SoundMode::woodblock: return "Woodblock";
        case SoundMode::whisper: return "Whisper (quiet)";
        case SoundMode::none: return "None (silent)";
    }
    // Only reached for a value outside the enumerators listed above, which gets an empty title.
    return {};
}

QString backendTitle(TranscriptionBackend backend) {
    // The title comes from the engine registered for this backend.
    const std::string_view title = engineFor(backend)->settingsTitle();
    // The string_view is converted with its explicit size, because a string_view need not end in a
    // null character.
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

std::vector<TranscriptionBackend> settingsBackends() {
    std::vector<TranscriptionBackend> list;
    // The list follows the registry's order of engines, so the Settings list shows the backends in
    // that same order.
    for (const auto& engine : EngineRegistry::shared().engines()) list.push_back(engine->value());
    return list;
}

}  // namespace settingsui

namespace {

void clearRows(QVBoxLayout* rows) {
    // Takes items from the front until the layout is empty. A widget is removed with deleteLater
    // rather than deleted at once, because a remove button's own click handler rebuilds the list
    // that holds it and is still running when its row is cleared. Deleting the layout item does
    // not delete its widget.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

// Shown in place of the rows when a list is empty.
QLabel* emptyLabel(const QString& text) {
    auto* label = new QLabel(text);
    // Secondary text in the window's palette, light or dark.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// One row of a list: the texts side by side and a remove button (or a badge).
QWidget* listRow(const std::vector<QString>& texts, const std::function<void()>& onRemove, const QString& badge = {}) {
    // A row has two texts (key and value) or three (emoji, name and prompt). texts.front() also
    // names the remove button, so every caller must pass at least one text.
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(2, 1, 2, 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto* label = new QLabel(texts[i]);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        // The last text takes the stretch and shows its full value as a tooltip. Its Ignored
        // horizontal policy lets it shrink below its natural width, so a long value does not widen
        // the window.
        if (i + 1 == texts.size()) {
            // Long prompts wrap; the short values of two-column lists stay on one line.
            label->setWordWrap(texts.size() > 2);
            label->setToolTip(texts[i]);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            h->addWidget(label, 1);
        } else {
            label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
            // The first column stays plain and any middle column is bold. For a mode row ("✏️",
            // "Summary", prompt), only "Summary" is bold. A two-column row such as "/sig →" has no
            // middle column.
            label->setStyleSheet(i == 0 ? "" : "font-weight: bold;");
            h->addWidget(label);
        }
    }
    // An empty onRemove marks a built-in entry. It gets the badge text instead of a button, and no
    // badge when the badge text is empty.
    if (onRemove) {
        auto* remove = new QPushButton("Remove");
        remove->setObjectName("removeButton");
        remove->setAccessibleName("Remove " + texts.front());
        // Using the button as the connection's context ties the connection's lifetime to the
        // button.
        QObject::connect(remove, &QPushButton::clicked, remove, onRemove);
        h->addWidget(remove, 0, Qt::AlignVCenter);
    } else if (!badge.isEmpty()) {
        // Plain text, not a button look-alike: there is nothing to press.
        auto* tag = new QLabel(badge);
        tag->setForegroundRole(QPalette::PlaceholderText);
        tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        h->addWidget(tag, 0, Qt::AlignVCenter);
    }
    return row;
}

// A row of fields with an add button; returns the button.
QPushButton* addRow(QVBoxLayout* into, const std::vector<QWidget*>& fields, const QString& title, const char* objectName) {
    // A field capped below 200 pixels keeps its width, and any other field takes the spare space.
    // The 60-pixel emoji field and the 140-pixel trigger field get stretch 0. The expansion field,
    // which has no cap, gets stretch 1.
    auto* h = new QHBoxLayout;
    for (QWidget* field : fields) h->addWidget(field, field->maximumWidth() < 200 ? 0 : 1);
    auto* button = new QPushButton(title);
    name(button, objectName, title);
    h->addWidget(button);
    into->addLayout(h);
    return button;
}

// A maxWidth of 0 leaves the field's width uncapped. addRow relies on this to decide which fields
// stretch.
QLineEdit* field(const char* objectName, const QString& accessible, const QString& placeholder, int maxWidth = 0) {
    auto* f = new QLineEdit;
    name(f, objectName, accessible);
    f->setPlaceholderText(placeholder);
    if (maxWidth) f->setMaximumWidth(maxWidth);
    return f;
}

// Preset entry i appears as item i + 1 of the quick-add popup, because item 0 is the "pick preset"
// prompt.
struct AppStylePreset {
    const char* title;
    const char* appID;
    const char* style;
};
const AppStylePreset kAppStylePresets[] = {
    {"Slack", "slack", "Casual, concise Slack message. No formalities."},
    {"Thunderbird (email)", "org.mozilla.Thunderbird", "Polished professional email tone."},
    {"WhatsApp", "whatsapp-for-linux", "Short, conversational, no punctuation overkill."},
    {"Notion", "notion-app", "Clean structured notes, use markdown when helpful."},
    {"VS Code", "code", "Code comment style: terse, precise, technical."},
    {"Twitter / X", "twitter", "Punchy, concise. Under 280 characters."},
    {"LinkedIn", "linkedin", "Professional, positive LinkedIn tone."},
};

}  // namespace

// ---- Modes ---------------------------------------------------------------------------

QWidget* SettingsWindow::buildModesTab() {
    // Only builds the widgets and stores them in Controls. rebuildModes fills in the rows
    // afterwards.
    Controls& c = *c_;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* list = new QVBoxLayout;
    list->addWidget(noteLabel(QString::fromUtf8(platformText::modesIntro.data())));
    c.modeRows = new QVBoxLayout;
    c.modeRows->setSpacing(2);
    list->addLayout(c.modeRows);
    v->addWidget(section("Dictation Modes", list));
    auto* add = new QVBoxLayout;
    c.modeEmoji = field("modeEmojiField", "Emoji", "\u270F\uFE0F", 60);
    c.modeName = field("modeNameField", "Mode name", "Mode name", 180);
    c.modePrompt = field("modePromptField", "Instructions",
                         "Instructions for Gemini (e.g. Format as a bullet-point summary)");
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(c.modeEmoji);
    nameRow->addWidget(c.modeName);
    nameRow->addStretch(1);
    add->addLayout(nameRow);
    // The page is the context object, so the click connection ends when the page is destroyed.
    QObject::connect(addRow(add, {c.modePrompt}, "+ Add Mode", "addModeButton"), &QPushButton::clicked, page,
                     [this] { addCustomMode(); });
    v->addWidget(section("Add Custom Mode", add));
    v->addStretch(1);
    return scrolling(page);
}

void SettingsWindow::rebuildModes() {
    // Clears and rebuilds the rows from config_.dictationModes, in vector order.
    clearRows(c_->modeRows);
    if (config_.dictationModes.empty()) c_->modeRows->addWidget(emptyLabel("No modes configured."));
    for (const auto& mode : config_.dictationModes) {
        // The id is copied into the lambda because the loop's reference into config_ is invalid
        // once the vector changes.
        const std::string id = mode.id;
        std::function<void()> remove;
        // Only custom modes can be removed. Built-in modes keep the "built-in" badge.
        if (!mode.isBuiltIn) remove = [this, id] {
            // The erase also checks isBuiltIn, so a built-in mode with the same id is never
            // removed.
            std::erase_if(config_.dictationModes, [&](const DictationMode& m) { return m.id == id && !m.isBuiltIn; });
            // Removing the active mode switches the active mode back to the standard one, so
            // activeModeID never names a mode that no longer exists.
            if (config_.activeModeID == id) config_.activeModeID = DictationMode::standardID;
            apply();
            // Rebuilding after apply() makes the rows show config_ as apply() leaves it, whether
            // or not the save worked.
            rebuildModes();
        };
        c_->modeRows->addWidget(listRow({QString::fromStdString(mode.emoji), QString::fromStdString(mode.name),
                                         mode.prompt.empty() ? "(no extra instructions)" : QString::fromStdString(mode.prompt)},
                                        remove, "built-in"));
    }
}

// The name is required. The emoji falls back to ✏️ and the prompt may be empty. The id comes from
// makeUUID, so two modes with the same name are both kept.
void SettingsWindow::addCustomMode() {
    const std::string name = trimmed(c_->modeName->text());
    if (name.empty()) return;
    std::string emoji = trimmed(c_->modeEmoji->text());
    if (emoji.empty()) emoji = "\u270F\uFE0F";
    config_.dictationModes.push_back({makeUUID(), name, emoji, trimmed(c_->modePrompt->text()), false});
    // The input fields are cleared before the save, even if the save later fails.
    c_->modeEmoji->clear();
    c_->modeName->clear();
    c_->modePrompt->clear();
    apply();
    rebuildModes();
}

// ---- Utilities -----------------------------------------------------------------------

QWidget* SettingsWindow::buildUtilitiesTab() {
    Controls& c = *c_;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* list = new QVBoxLayout;
    list->addWidget(noteLabel(QString::fromUtf8(platformText::utilitiesIntro.data())));
    c.utilityRows = new QVBoxLayout;
    c.utilityRows->setSpacing(2);
    list->addLayout(c.utilityRows);
    v->addWidget(section("AI Utilities", list));
    auto* add = new QVBoxLayout;
    c.utilityEmoji = field("utilityEmojiField", "Emoji", "\u2728", 60);
    c.utilityName = field("utilityNameField", "Utility name", "Utility name", 180);
    c.utilityPrompt = field("utilityPromptField", "Instruction",
                            "Instruction for Gemini (e.g. Rewrite this as an email subject line)");
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(c.utilityEmoji);
    nameRow->addWidget(c.utilityName);
    nameRow->addStretch(1);
    add->addLayout(nameRow);
    QObject::connect(addRow(add, {c.utilityPrompt}, "+ Add Utility", "addUtilityButton"), &QPushButton::clicked, page,
                     [this] { addCustomUtility(); });
    v->addWidget(section("Add Custom Utility", add));
    v->addStretch(1);
    return scrolling(page);
}

void SettingsWindow::rebuildUtilities() {
    // Follows the same pattern as rebuildModes, except that removing a utility changes no active
    // selection.
    clearRows(c_->utilityRows);
    if (config_.customUtilities.empty()) c_->utilityRows->addWidget(emptyLabel("No utilities configured."));
    for (const auto& utility : config_.customUtilities) {
        const std::string id = utility.id;
        std::function<void()> remove;
        if (!utility.isBuiltIn) remove = [this, id] {
            std::erase_if(config_.customUtilities, [&](const CustomUtility& u) { return u.id == id && !u.isBuiltIn; });
            apply();
            rebuildUtilities();
        };
        c_->utilityRows->addWidget(listRow({QString::fromStdString(utility.emoji), QString::fromStdString(utility.name),
                                            utility.prompt.empty() ? "(no instructions)" : QString::fromStdString(utility.prompt)},
                                           remove, "built-in"));
    }
}

// Only the name is required. An empty emoji becomes ✨, and an empty prompt shows as "(no
// instructions)".
void SettingsWindow::addCustomUtility() {
    const std::string name = trimmed(c_->utilityName->text());
    if (name.empty()) return;
    std::string emoji = trimmed(c_->utilityEmoji->text());
    if (emoji.empty()) emoji = "\u2728";
    config_.customUtilities.push_back({makeUUID(), name, emoji, trimmed(c_->utilityPrompt->text()), false});
    c_->utilityEmoji->clear();
    c_->utilityName->clear();
    c_->utilityPrompt->clear();
    apply();
    rebuildUtilities();
}

// ---- Shortcuts -----------------------------------------------------------------------

QWidget* SettingsWindow::buildShortcutsTab() {
    Controls& c = *c_;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);

    auto* snippets = new QVBoxLayout;
    snippets->addWidget(noteLabel("Say the trigger phrase to instantly paste the expansion. E.g. say \"/sig\" \u2192 "
                                  "pastes your signature."));
    c.snippetRows = new QVBoxLayout;
    c.snippetRows->setSpacing(2);
    snippets->addLayout(c.snippetRows);
    c.snippetTrigger = field("snippetTriggerField", "Trigger", "/trigger", 140);
    c.snippetExpansion = field("snippetExpansionField", "Expansion", "Expansion text\u2026");
    QObject::connect(addRow(snippets, {c.snippetTrigger, c.snippetExpansion}, "+ Add", "addSnippetButton"),
                     &QPushButton::clicked, page, [this] { addSnippet(); });
    v->addWidget(section("Voice Shortcuts", snippets));

    auto* acronyms = new QVBoxLayout;
    acronyms->addWidget(noteLabel("Comma-separated. Example: AI, API, GST, UPI, OTP"));
    c.acronyms = field("acronymsField", "Acronyms", "AI, API, GST");
    // The acronym list is written only when editing finishes, not on every keystroke.
    QObject::connect(c.acronyms, &QLineEdit::editingFinished, c.acronyms, [this] { onAcronymChanged(); });
    acronyms->addWidget(c.acronyms);
    v->addWidget(section("Acronyms \u2014 always capitalize these", acronyms));

    auto* corrections = new QVBoxLayout;
    corrections->addWidget(noteLabel("Replace a word or phrase with another in every transcription."));
    c.replacementRows = new QVBoxLayout;
    c.replacementRows->setSpacing(2);
    corrections->addLayout(c.replacementRows);
    c.replacementFrom = field("replacementFromField", "from", "from");
    c.replacementTo = field("replacementToField", "to", "to");
    QObject::connect(addRow(corrections, {c.replacementFrom, c.replacementTo}, "+ Add", "addReplacementButton"),
                     &QPushButton::clicked, page, [this] { addReplacement(); });
    v->addWidget(section("Word Corrections", corrections));
    v->addStretch(1);
    return scrolling(page);
}

void SettingsWindow::rebuildSnippets() {
    clearRows(c_->snippetRows);
    if (config_.snippets.empty()) c_->snippetRows->addWidget(emptyLabel("No snippets yet. Add one below."));
    for (const auto& [trigger, expansion] : config_.snippets) {  // std::map: ascending by trigger
        const std::string key = trigger;
        c_->snippetRows->addWidget(listRow({QString::fromStdString(trigger) + "  \u2192", QString::fromStdString(expansion)},
                                           [this, key] {
                                               // Removes the entry by its trigger key, which is
                                               // unique in the map.
                                               config_.snippets.erase(key);
                                               apply();
                                               rebuildSnippets();
                                           }));
    }
}

// Both fields must be non-empty. If the trigger already exists, its expansion is replaced and no
// second entry is added.
void SettingsWindow::addSnippet() {
    const std::string trigger = trimmed(c_->snippetTrigger->text());
    const std::string expansion = trimmed(c_->snippetExpansion->text());
    if (trigger.empty() || expansion.empty()) return;
    config_.snippets[trigger] = expansion;
    c_->snippetTrigger->clear();
    c_->snippetExpansion->clear();
    apply();
    rebuildSnippets();
}

void SettingsWindow::onAcronymChanged() {
    // refreshUI sets this field's text while refreshing_ is true. Returning here keeps that
    // programmatic change from being written back as an edit.
    if (refreshing_) return;
    std::vector<std::string> list;
    // Splits on commas and drops empty pieces. For example, " AI, ,api " becomes ["AI", "api"],
    // and an empty field gives an empty list.
    for (const QString& piece : c_->acronyms->text().trimmed().split(',')) {
        std::string item = trimmed(piece);
        if (!item.empty()) list.push_back(item);
    }
    config_.acronyms = std::move(list);
    apply();
}

void SettingsWindow::rebuildReplacements() {
    clearRows(c_->replacementRows);
    if (config_.replacements.empty()) c_->replacementRows->addWidget(emptyLabel("No corrections yet."));
    for (const auto& [from, to] : config_.replacements) {
        const std::string key = from;
        c_->replacementRows->addWidget(listRow({QString::fromStdString(from) + "  \u2192", QString::fromStdString(to)},
                                               [this, key] {
                                                   // Removes the correction by its "from" text.
                                                   config_.replacements.erase(key);
                                                   apply();
                                                   rebuildReplacements();
                                               }));
    }
}

// Both texts are required. Adding a "from" text that already exists replaces its target.
void SettingsWindow::addReplacement() {
    const std::string from = trimmed(c_->replacementFrom->text());
    const std::string to = trimmed(c_->replacementTo->text());
    if (from.empty() || to.empty()) return;
    config_.replacements[from] = to;
    c_->replacementFrom->clear();
    c_->replacementTo->clear();
    apply();
    rebuildReplacements();
}

// ---- Automations ---------------------------------------------------------------------

QWidget* SettingsWindow::buildAutomationsTab() {
    Controls& c = *c_;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);

    auto* styles = new QVBoxLayout;
    styles->addWidget(noteLabel(QString::fromUtf8(platformText::appStylesIntro.data())));
    c.appStyleRows = new QVBoxLayout;
    c.appStyleRows->setSpacing(2);
    styles->addLayout(c.appStyleRows);
    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(new QLabel("Quick add:"));
    c.appStylePreset = new QComboBox;
    name(c.appStylePreset, "appStylePresetPopup", "Quick add");
    c.appStylePreset->addItem("\u2014 pick preset \u2014");
    for (const auto& preset : kAppStylePresets) c.appStylePreset->addItem(preset.title);
    // activated fires only on a user's choice, so setting the index back to 0 in addAppStylePreset
    // does not trigger another add.
    QObject::connect(c.appStylePreset, &QComboBox::activated, c.appStylePreset, [this](int i) { addAppStylePreset(i); });
    presetRow->addWidget(c.appStylePreset);
    presetRow->addStretch(1);
    styles->addLayout(presetRow);
    c.appStyleID = field("appStyleIDField", "Application ID", QString::fromUtf8(platformText::appIDPlaceholder.data()));
    c.appStyleText = field("appStyleTextField", "Style", "Style description\u2026");
    QObject::connect(addRow(styles, {c.appStyleID, c.appStyleText}, "+ Add", "addAppStyleButton"), &QPushButton::clicked,
                     page, [this] { addAppStyle(); });
    v->addWidget(section("App-Aware Formatting", styles));

    auto* flows = new QVBoxLayout;
    flows->addWidget(noteLabel("Say a trigger phrase to open an app, a web page or a folder, search the web or run a "
                               "command. Words after the trigger become the search query."));
    // A table rather than list rows, so that each row can carry an enabled check box that can be
    // toggled in place.
    c.workflows = new QTableWidget(0, 4);
    c.workflows->setObjectName("workflowTable");
    c.workflows->setAccessibleName("Voice Workflows");
    c.workflows->setHorizontalHeaderLabels({"ON", "TRIGGER", "ACTION", ""});
    c.workflows->verticalHeader()->setVisible(false);
    c.workflows->setSelectionMode(QAbstractItemView::NoSelection);
    c.workflows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c.workflows->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    c.workflows->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    c.workflows->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    c.workflows->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    c.workflows->setColumnWidth(1, 170);
    c.workflows->setMinimumHeight(240);
    QObject::connect(c.workflows, &QTableWidget::itemChanged, c.workflows, [this](QTableWidgetItem* item) {
        // Setting check states in rebuildWorkflows also emits itemChanged, and the refreshing_
        // guard ignores those. Only column 0 holds a check box.
        if (refreshing_ || item->column() != 0) return;
        const int index = item->row();
        // Rows are built in voiceWorkflows order, so the row number is the vector index. The
        // bounds check covers rows that no longer match a workflow.
        if (index < 0 || index >= static_cast<int>(config_.voiceWorkflows.size())) return;
        config_.voiceWorkflows[static_cast<std::size_t>(index)].isEnabled = item->checkState() == Qt::Checked;
        apply();
    });
    flows->addWidget(c.workflows);

    c.workflowTrigger = field("workflowTriggerField", "Trigger", "e.g. open spotify", 160);
    c.workflowType = new QComboBox;
    name(c.workflowType, "workflowTypePopup", "Action type");
    // The item order must match VoiceWorkflow::ActionType. addWorkflow casts the selected index
    // straight to that type.
    c.workflowType->addItems({"Web Search (URL + query)", "Open URL (fixed)", "Open App (desktop-file ID)",
                              "Open Folder (path)", "Shell Command"});
    QObject::connect(c.workflowType, &QComboBox::currentIndexChanged, c.workflowType,
                     [this](int i) { onWorkflowTypeChanged(i); });
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(c.workflowTrigger);
    typeRow->addWidget(c.workflowType);
    typeRow->addStretch(1);
    flows->addLayout(typeRow);
    c.workflowValue = field("workflowValueField", "Action value", "");
    flows->addWidget(c.workflowValue);
    c.workflowLabel = field("workflowLabelField", "Label", "Label (optional)");
    QObject::connect(addRow(flows, {c.workflowLabel}, "+ Add Workflow", "addWorkflowButton"), &QPushButton::clicked, page,
                     [this] { addWorkflow(); });
    c.workflowStatus = new QLabel;
    c.workflowStatus->setObjectName("workflowStatus");
    c.workflowStatus->setVisible(false);
    flows->addWidget(c.workflowStatus);
    // The items were added before the signal was connected, so the first placeholder is set
    // explicitly here.
    onWorkflowTypeChanged(0);
    v->addWidget(section("Voice Workflows", flows));
    v->addStretch(1);
    return scrolling(page);
}

void SettingsWindow::rebuildAppStyles() {
    clearRows(c_->appStyleRows);
    if (config_.appStyles.empty()) c_->appStyleRows->addWidget(emptyLabel("No app styles yet."));
    for (const auto& [appID, style] : config_.appStyles) {
        const std::string key = appID;
        c_->appStyleRows->addWidget(listRow({QString::fromStdString(appID) + "  \u2192", QString::fromStdString(style)},
                                            [this, key] {
                                                config_.appStyles.erase(key);
                                                apply();
                                                rebuildAppStyles();
                                            }));
    }
}

void SettingsWindow::addAppStyle() {
    const std::string appID = trimmed(c_->appStyleID->text());
    const std::string style = trimmed(c_->appStyleText->text());
    // Both the application ID and the style are required. An existing ID has its style replaced.
    if (appID.empty() || style.empty()) return;
    config_.appStyles[appID] = style;
    c_->appStyleID->clear();
    c_->appStyleText->clear();
    apply();
    rebuildAppStyles();
}

void SettingsWindow::addAppStylePreset(int index) {
    // Index 0 is the prompt item, and any other index outside the preset list is ignored. For
    // example, index 1 adds the Slack style under "slack".
    if (index < 1 || index > static_cast<int>(std::size(kAppStylePresets))) return;
    const AppStylePreset& preset = kAppStylePresets[index - 1];
    config_.appStyles[preset.appID] = preset.style;
    // Shows the prompt item again after a preset is added.
    c_->appStylePreset->setCurrentIndex(0);
    apply();
    rebuildAppStyles();
}

void SettingsWindow::onWorkflowTypeChanged(int index) {
    // The entries are in the same order as the type popup's items. An index outside 0–4 leaves the
    // placeholder unchanged.
    static const QString placeholders[] = {
        "https://duckduckgo.com/?q=  (URL ending with = so query is appended)",
        "https://calendar.google.com  (any fixed URL)",
        QString::fromUtf8(platformText::workflowOpenAppPlaceholder.data()),
        QString::fromUtf8(platformText::workflowFolderPlaceholder.data()),
        QString::fromUtf8(platformText::workflowShellPlaceholder.data()),
    };
    if (index >= 0 && index < 5) c_->workflowValue->setPlaceholderText(placeholders[index]);
}

void SettingsWindow::rebuildWorkflows() {
    QTableWidget* table = c_->workflows;
    // Restores the earlier flag rather than clearing it, because refreshUI may call this while it
    // is already refreshing.
    const bool wasRefreshing = refreshing_;
    refreshing_ = true;
    table->setUpdatesEnabled(false);
    // No row keeps an item or a remove button of an earlier build.
    table->clearSpans();
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(config_.voiceWorkflows.size()));
    for (std::size_t i = 0; i < config_.voiceWorkflows.size(); ++i) {
        const VoiceWorkflow& flow = config_.voiceWorkflows[i];
        const int row = static_cast<int>(i);
        auto* on = new QTableWidgetItem;
        on->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        on->setCheckState(flow.isEnabled ? Qt::Checked : Qt::Unchecked);
        // The check box has no text of its own, so the trigger phrase gives it an accessible name.
        on->setData(Qt::AccessibleTextRole, QString::fromStdString(flow.triggerPhrase));
        table->setItem(row, 0, on);
        table->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(flow.triggerPhrase)));
        table->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(flow.actionDescription)));
        // Built-in workflows get no widget in column 3, so they cannot be removed.
        if (!flow.isBuiltIn) {
            auto* remove = new QPushButton("Remove");
            remove->setObjectName("removeWorkflowButton");
            remove->setAccessibleName("Remove " + QString::fromStdString(flow.triggerPhrase));
            const std::string id = flow.id;
            QObject::connect(remove, &QPushButton::clicked, remove, [this, id] {
                std::erase_if(config_.voiceWorkflows, [&](const VoiceWorkflow& w) { return w.id == id && !w.isBuiltIn; });
                apply();
                rebuildWorkflows();
            });
            table->setCellWidget(row, 3, remove);
        }
    }
    // When there are no workflows, one row shows the empty-list message across the trigger and
    // action columns. That row has no column-0 item, so it has no check box.
    if (config_.voiceWorkflows.empty()) {
        table->setRowCount(1);
        auto* item = new QTableWidgetItem("No workflows. Add one below.");
        item->setFlags(Qt::ItemIsEnabled);
        table->setItem(0, 1, item);
        table->setSpan(0, 1, 1, 2);
    }
    table->setUpdatesEnabled(true);
    refreshing_ = wasRefreshing;
}

void SettingsWindow::addWorkflow() {
    // The trigger is lowercased before trimming, so "Open Spotify" is stored as "open spotify".
    const std::string trigger = trimmed(c_->workflowTrigger->text().toLower());
    const std::string value = trimmed(c_->workflowValue->text());
    if (trigger.empty() || value.empty()) {
        setStatus(c_->workflowStatus, "Enter a trigger phrase and an action value.", "#c0392b");
        return;
    }
    // Duplicates are found by exact comparison with the stored triggers.
    for (const auto& flow : config_.voiceWorkflows)
        if (flow.triggerPhrase == trigger) {
            setStatus(c_->workflowStatus, "Duplicate trigger", "#c0392b");
            return;
        }
    VoiceWorkflow flow;
    flow.id = makeUUID();
    flow.triggerPhrase = trigger;
    // The index is clamped to the five action types, so an unselected popup (index -1) gives type
    // 0.
    flow.actionType = static_cast<VoiceWorkflow::ActionType>(std::clamp(c_->workflowType->currentIndex(), 0, 4));
    flow.actionValue = value;
    const std::string label = trimmed(c_->workflowLabel->text());
    // Without a label, the action value also serves as the description shown in the table.
    flow.actionDescription = label.empty() ? value : label;
    flow.isEnabled = true;
    flow.isBuiltIn = false;
    config_.voiceWorkflows.push_back(std::move(flow));
    c_->workflowTrigger->clear();
    c_->workflowValue->clear();
    c_->workflowLabel->clear();
    // Clears any earlier error message once the workflow is accepted.
    setStatus(c_->workflowStatus, "", "palette(mid)");
    apply();
    rebuildWorkflows();
}

}  // namespace talvex
