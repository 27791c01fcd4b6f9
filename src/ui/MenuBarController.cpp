#include "ui/MenuBarController.h"

#include "ui/StatusSymbols.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

namespace talvex {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Key equivalents work while a menu or window of ours is active, never as a
// global grab.
void setKey(QAction* action, const char* sequence) {
    action->setShortcut(QKeySequence(QString::fromLatin1(sequence)));
    action->setShortcutContext(Qt::ApplicationShortcut);
    action->setShortcutVisibleInContextMenu(true);
}

}  // namespace

ModeSelectionProxy::ModeSelectionProxy(std::function<void()> a, QObject* item) : QObject(item), action(std::move(a)) {}

void ModeSelectionProxy::select() {
    // Later, from the event loop: the action may rebuild the menu that holds
    // this item, which must not happen while the item is still signalling.
    QTimer::singleShot(0, qApp, [a = action] {
        if (a) a();
    });
}

MenuBarController::MenuBarController(MenuBarActionProxy proxy, Choices choices)
    : proxy_(std::move(proxy)), choices_(std::move(choices)) {}

MenuBarController::~MenuBarController() {
    // The item refers to the menu: it goes first.
    statusItem_.reset();
    statusBarMenu_.reset();
}

QAction* MenuBarController::addCommand(QMenu* menu, const char* title, std::function<void()> MenuBarActionProxy::*slot) {
    QAction* action = menu->addAction(QString::fromUtf8(title));
    QObject::connect(action, &QAction::triggered, [this, slot] {
        const auto& callback = proxy_.*slot;
        if (callback) callback();
    });
    return action;
}

void MenuBarController::setupStatusBarMenu() {
    if (statusItem_) return;
    statusBarMenu_ = std::make_unique<QMenu>();
    QMenu* menu = statusBarMenu_.get();
    menu->setTitle("Talvex");
    menu->setToolTipsVisible(true);

    statusTextMenuItem_ = menu->addAction("Status: Starting...");
    statusTextMenuItem_->setEnabled(false);
    updateAvailableMenuItem_ =
        addCommand(menu, "\u2B06\uFE0F  Update Available \u2014 Open Release Page", &MenuBarActionProxy::onInstallUpdate);
    updateAvailableMenuItem_->setVisible(false);
    menu->addSeparator();
    toggleListenerMenuItem_ = addCommand(menu, "Pause Dictation Service", &MenuBarActionProxy::onToggle);

    backendSubmenu_ = menu->addMenu("Backend: Gemini");
    backendMenuItem_ = backendSubmenu_->menuAction();
    for (const auto& choice : menuBackends()) {
        QAction* item = backendSubmenu_->addAction(QString::fromStdString(choice.displayName));
        item->setCheckable(true);
        item->setData(QString::fromUtf8(rawValue(choice.backend).data(), static_cast<int>(rawValue(choice.backend).size())));
        const TranscriptionBackend backend = choice.backend;
        auto* target = new ModeSelectionProxy(
            [this, backend] {
                if (choices_.switchBackend) choices_.switchBackend(backend);
            },
            item);
        item->setProperty("backendProxy", QVariant::fromValue(static_cast<QObject*>(target)));
        QObject::connect(item, &QAction::triggered, target, &ModeSelectionProxy::select);
    }

    modeSubmenu_ = menu->addMenu("Mode: Standard \U0001F399\uFE0F");
    modeMenuItem_ = modeSubmenu_->menuAction();
    showHistoryMenuItem_ = addCommand(menu, "Recent Dictations", &MenuBarActionProxy::onShowHistory);
    setKey(showHistoryMenuItem_, "Ctrl+H");
    pastLastDictationMenuItem_ = addCommand(menu, "Paste Last Dictation", &MenuBarActionProxy::onPasteLastDictation);
    setKey(pastLastDictationMenuItem_, "Ctrl+Shift+V");
    pastLastDictationMenuItem_->setEnabled(false);

    QMenu* tools = menu->addMenu("Tools");
    stopRecordingMenuItem_ = addCommand(tools, "Stop Recording Now", &MenuBarActionProxy::onStopRecording);
    stopRecordingMenuItem_->setEnabled(false);
    tools->addSeparator();
    continuousModeMenuItem_ = addCommand(tools, "Continuous Dictation: Off", &MenuBarActionProxy::onToggleContinuous);
    continuousModeMenuItem_->setCheckable(true);
    wakeWordMenuItem_ = addCommand(tools, "Wake Word: Off", &MenuBarActionProxy::onToggleWakeWord);
    wakeWordMenuItem_->setCheckable(true);
    tools->addSeparator();
    customUtilitiesSubmenu_ = tools->addMenu("AI Utilities \u2728");
    customUtilitiesMenuItem_ = customUtilitiesSubmenu_->menuAction();
    addCommand(tools, "Transcribe File\u2026", &MenuBarActionProxy::onTranscribeFile);
    tools->addSeparator();
    meetingMenuItem_ = addCommand(tools, "Start Meeting Recording", &MenuBarActionProxy::onToggleMeeting);
    meetingNotesMenuItem_ = addCommand(tools, "Meeting Notes\u2026", &MenuBarActionProxy::onOpenMeetingNotes);

    settingsMenuItem_ = addCommand(menu, "Settings\u2026", &MenuBarActionProxy::onOpenSettings);
    setKey(settingsMenuItem_, "Ctrl+,");

    // "&&": a single "&" would mark a mnemonic and vanish from the title.
    QMenu* about = menu->addMenu("About && Help");
    addCommand(about, "Check for Updates\u2026", &MenuBarActionProxy::onCheckForUpdates);
    addCommand(about, "Take the Tour\u2026", &MenuBarActionProxy::onTakeTour);
    about->addSeparator();
    addCommand(about, "Export Diagnostics\u2026", &MenuBarActionProxy::onExportDiagnostics);

    menu->addSeparator();
    QAction* quit = addCommand(menu, "Quit Talvex", &MenuBarActionProxy::onQuit);
    setKey(quit, "Ctrl+Q");

    // The placeholder until the first refresh puts the status symbol there.
    statusItem_ = std::make_unique<QSystemTrayIcon>(applicationIcon());
    statusItem_->setToolTip("Talvex");
    // Panels that host the item over D-Bus read the menu from here; an XEmbed
    // tray shows it on a right click.
    statusItem_->setContextMenu(menu);
    QObject::connect(statusItem_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click pops the menu as a right click does.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) statusBarButtonClicked();
    });
    statusItem_->show();
}

void MenuBarController::statusBarButtonClicked() {
    if (!statusBarMenu_ || !statusItem_) return;
    statusBarMenu_->popup(QCursor::pos());
}

void MenuBarController::refresh(const MenuBarSnapshot& state) {
    if (!statusItem_) return;
    const MenuBarTexts t = describeMenuBar(state);
    statusTextMenuItem_->setText(q(t.statusLine));
    toggleListenerMenuItem_->setText(q(t.pauseTitle));
    stopRecordingMenuItem_->setEnabled(t.stopEnabled);
    backendMenuItem_->setText(q(t.backendTitle));
    const std::string_view current = rawValue(state.backend);
    for (QAction* item : backendSubmenu_->actions()) {
        const QString value = item->data().toString();
        if (value.isEmpty()) continue;
        item->setChecked(value == QString::fromUtf8(current.data(), static_cast<int>(current.size())));
    }
    continuousModeMenuItem_->setText(q(t.continuousTitle));
    continuousModeMenuItem_->setChecked(t.continuousChecked);
    wakeWordMenuItem_->setText(q(t.wakeWordTitle));
    wakeWordMenuItem_->setChecked(t.wakeWordChecked);

    statusItem_->setToolTip(q(t.statusText));
    if (lastStatusSymbolName_ != t.symbolName) {
        lastStatusSymbolName_ = t.symbolName;
        statusItem_->setIcon(statusSymbolIcon(t.symbolName));
        ++statusImageReplacements_;
    }
}

void MenuBarController::updateModesMenu(const std::vector<DictationMode>& modes, const std::string& activeModeID) {
    if (!modeSubmenu_) return;
    // The proxies are children of the items and go with them.
    modeSubmenu_->clear();
    for (const auto& mode : modes) {
        QAction* item = modeSubmenu_->addAction(q(modeItemTitle(mode)));
        item->setCheckable(true);
        item->setChecked(mode.id == activeModeID);
        item->setData(q(mode.id));
        const std::string id = mode.id;
        auto* target = new ModeSelectionProxy(
            [this, id] {
                if (choices_.selectMode) choices_.selectMode(id);
            },
            item);
        item->setProperty("modeProxy", QVariant::fromValue(static_cast<QObject*>(target)));
        QObject::connect(item, &QAction::triggered, target, &ModeSelectionProxy::select);
    }
    modeSubmenu_->addSeparator();
    QAction* manage = modeSubmenu_->addAction("Manage Modes\u2026");
    auto* target = new ModeSelectionProxy(
        [this] {
            if (choices_.openSettings) choices_.openSettings();
        },
        manage);
    QObject::connect(manage, &QAction::triggered, target, &ModeSelectionProxy::select);
    modeMenuItem_->setText(q(modeMenuTitle(modes, activeModeID)));
}

void MenuBarController::rebuildCustomUtilitiesMenu(const std::vector<CustomUtility>& utilities) {
    if (!customUtilitiesSubmenu_) return;
    customUtilitiesSubmenu_->clear();
    for (const auto& utility : utilities) {
        QAction* item = customUtilitiesSubmenu_->addAction(q(utilityItemTitle(utility)));
        auto* target = new ModeSelectionProxy(
            [this, utility] {
                if (choices_.runUtility) choices_.runUtility(utility);
            },
            item);
        QObject::connect(item, &QAction::triggered, target, &ModeSelectionProxy::select);
    }
    customUtilitiesSubmenu_->addSeparator();
    QAction* manage = customUtilitiesSubmenu_->addAction("Manage Utilities\u2026");
    auto* target = new ModeSelectionProxy(
        [this] {
            if (choices_.openSettings) choices_.openSettings();
        },
        manage);
    QObject::connect(manage, &QAction::triggered, target, &ModeSelectionProxy::select);
}

void MenuBarController::setPasteLastDictationEnabled(bool enabled) {
    if (pastLastDictationMenuItem_) pastLastDictationMenuItem_->setEnabled(enabled);
}

void MenuBarController::showUpdateAvailable(const std::string& title) {
    if (!updateAvailableMenuItem_) return;
    updateAvailableMenuItem_->setText(q(title));
    updateAvailableMenuItem_->setVisible(true);
}

void MenuBarController::setMeetingItemTitle(const std::string& title) {
    if (meetingMenuItem_) meetingMenuItem_->setText(q(title));
}

}  // namespace talvex
