/*
 * Builds the tray menu once, keeps pointers to the items whose text, check mark or enabled state
 * changes later, and updates them when the service calls in. Plain commands go through addCommand,
 * which reads a MenuBarActionProxy slot each time its item fires; backend, mode and utility items
 * each get a ModeSelectionProxy child that runs its callback later from the event loop. refresh()
 * turns a snapshot into texts with describeMenuBar and keeps the snapshot as lastState_, which
 * setMeetingElapsed reuses to redraw only the status line and tooltip. Every updater returns early
 * until setupStatusBarMenu has built the menu.
 */
#include "ui/MenuBarController.h"

#include "ui/AboutTalvex.h"
#include "ui/StatusSymbols.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QTimer>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

namespace talvex {

namespace {

// Reads the std::string as UTF-8, which is how every title and name here is handed over.
QString q(const std::string& s) { return QString::fromStdString(s); }

// A panel shows the tray menu in its own process: key equivalents written in
// it would promise keys that never reach Talvex. The windows carry the keys
// that work (WindowKeys.h).

// One-of-many items: a panel shows them as radio items ("toggle-type" radio
// over dbusmenu), the widget menu as round marks.
QActionGroup* radioGroup(QMenu* menu) {
    // The group is a child of the menu, not of its items, so QMenu::clear() leaves it behind;
    // updateModesMenu deletes old groups itself.
    auto* group = new QActionGroup(menu);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    return group;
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

// The slot is a member pointer looked up in proxy_ at each trigger, so an empty slot makes the
// item do nothing. The lambda captures this, so it relies on the menu going before the controller,
// as the destructor arranges.
QAction* MenuBarController::addCommand(QMenu* menu, const char* title, std::function<void()> MenuBarActionProxy::*slot) {
    QAction* action = menu->addAction(QString::fromUtf8(title));
    QObject::connect(action, &QAction::triggered, [this, slot] {
        const auto& callback = proxy_.*slot;
        if (callback) callback();
    });
    return action;
}

void MenuBarController::setupStatusBarMenu() {
    // statusItem_ is created last, so a second call, or a call after a finished build, returns
    // here.
    if (statusItem_) return;
    statusBarMenu_ = std::make_unique<QMenu>();
    QMenu* menu = statusBarMenu_.get();
    menu->setTitle("Talvex");
    menu->setToolTipsVisible(true);

    // A disabled item shows text but cannot be chosen; refresh and setMeetingElapsed rewrite it.
    statusTextMenuItem_ = menu->addAction("Status: Starting...");
    statusTextMenuItem_->setEnabled(false);
    updateAvailableMenuItem_ =
        addCommand(menu, "\u2B06\uFE0F  Update Available \u2014 Open Release Page", &MenuBarActionProxy::onInstallUpdate);
    // Stays hidden until showUpdateAvailable; nothing here hides it again.
    updateAvailableMenuItem_->setVisible(false);
    menu->addSeparator();
    toggleListenerMenuItem_ = addCommand(menu, "Pause Dictation Service", &MenuBarActionProxy::onToggle);

    // A placeholder title until the first refresh sets backendTitle.
    backendSubmenu_ = menu->addMenu("Backend: Gemini");
    backendMenuItem_ = backendSubmenu_->menuAction();
    QActionGroup* backends = radioGroup(backendSubmenu_);
    for (const auto& choice : menuBackends()) {
        QAction* item = backendSubmenu_->addAction(QString::fromStdString(choice.displayName));
        item->setCheckable(true);
        backends->addAction(item);
        // The backend's raw value is kept as the item's data; refresh compares it with the
        // snapshot's backend to move the check mark.
        item->setData(QString::fromUtf8(rawValue(choice.backend).data(), static_cast<int>(rawValue(choice.backend).size())));
        const TranscriptionBackend backend = choice.backend;
        // The proxy is parented to the item, so it is deleted with it.
        auto* target = new ModeSelectionProxy(
            [this, backend] {
                if (choices_.switchBackend) choices_.switchBackend(backend);
            },
            item);
        item->setProperty("backendProxy", QVariant::fromValue(static_cast<QObject*>(target)));
        QObject::connect(item, &QAction::triggered, target, &ModeSelectionProxy::select);
    }

    // The placeholder title and the empty submenu last until updateModesMenu fills them.
    modeSubmenu_ = menu->addMenu("Mode: Standard \U0001F399\uFE0F");
    modeMenuItem_ = modeSubmenu_->menuAction();
    showHistoryMenuItem_ = addCommand(menu, "Recent Dictations", &MenuBarActionProxy::onShowHistory);
    pastLastDictationMenuItem_ = addCommand(menu, "Paste Last Dictation", &MenuBarActionProxy::onPasteLastDictation);
    // Disabled until setPasteLastDictationEnabled(true).
    pastLastDictationMenuItem_->setEnabled(false);

    QMenu* tools = menu->addMenu("Tools");
    stopRecordingMenuItem_ = addCommand(tools, "Stop Recording Now", &MenuBarActionProxy::onStopRecording);
    // refresh enables it only while a dictation is recording (stopEnabled).
    stopRecordingMenuItem_->setEnabled(false);
    tools->addSeparator();
    continuousModeMenuItem_ = addCommand(tools, "Continuous Dictation: Off", &MenuBarActionProxy::onToggleContinuous);
    // Checkable so refresh can show the state as a check mark beside the worded title.
    continuousModeMenuItem_->setCheckable(true);
    wakeWordMenuItem_ = addCommand(tools, "Wake Word: Off", &MenuBarActionProxy::onToggleWakeWord);
    wakeWordMenuItem_->setCheckable(true);
    tools->addSeparator();
    // Empty until rebuildCustomUtilitiesMenu refills it.
    customUtilitiesSubmenu_ = tools->addMenu("AI Utilities \u2728");
    customUtilitiesMenuItem_ = customUtilitiesSubmenu_->menuAction();
    addCommand(tools, "Transcribe File\u2026", &MenuBarActionProxy::onTranscribeFile);
    tools->addSeparator();
    // setMeetingItemTitle retitles this item; refresh leaves it alone.
    meetingMenuItem_ = addCommand(tools, "Start Meeting Recording", &MenuBarActionProxy::onToggleMeeting);
    meetingNotesMenuItem_ = addCommand(tools, "Meeting Notes\u2026", &MenuBarActionProxy::onOpenMeetingNotes);

    settingsMenuItem_ = addCommand(menu, "Settings\u2026", &MenuBarActionProxy::onOpenSettings);

    // No "&" in titles: Qt hands a panel the first "&" as a mnemonic mark
    // ("&&" arrives as "_&"), so an ampersand can never reach it as text.
    QMenu* about = menu->addMenu("About and Help");
    QObject::connect(about->addAction("About Talvex"), &QAction::triggered, [] {
        // Deferred like ModeSelectionProxy::select, so the About window opens after the item has
        // finished signalling.
        QTimer::singleShot(0, qApp, [] { showAboutTalvex(); });
    });
    addCommand(about, "Check for Updates\u2026", &MenuBarActionProxy::onCheckForUpdates);
    addCommand(about, "Take the Tour\u2026", &MenuBarActionProxy::onTakeTour);
    about->addSeparator();
    addCommand(about, "Export Diagnostics\u2026", &MenuBarActionProxy::onExportDiagnostics);

    menu->addSeparator();
    addCommand(menu, "Quit Talvex", &MenuBarActionProxy::onQuit);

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

// Does nothing before the menu is built; otherwise the menu opens at the pointer's position.
void MenuBarController::statusBarButtonClicked() {
    if (!statusBarMenu_ || !statusItem_) return;
    statusBarMenu_->popup(QCursor::pos());
}

// Before setup this returns without storing the snapshot, so setMeetingElapsed has nothing to work
// from until a refresh after setup.
void MenuBarController::refresh(const MenuBarSnapshot& state) {
    if (!statusItem_) return;
    // Kept so setMeetingElapsed can redraw the status with a new elapsed time and the rest of this
    // state.
    lastState_ = state;
    const MenuBarTexts t = describeMenuBar(state);
    statusTextMenuItem_->setText(q(t.statusLine));
    toggleListenerMenuItem_->setText(q(t.pauseTitle));
    stopRecordingMenuItem_->setEnabled(t.stopEnabled);
    backendMenuItem_->setText(q(t.backendTitle));
    const std::string_view current = rawValue(state.backend);
    // Exactly the item whose data matches the current backend is checked; items with empty data
    // are left untouched.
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
    // The first refresh always sets the icon, since the optional starts empty; two refreshes that
    // both give "waveform" replace it once and count 1.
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
    // The new group is made before the old ones are removed; the loop skips it, and deleteLater
    // frees the old groups once control returns to the event loop.
    QActionGroup* group = radioGroup(modeSubmenu_);
    // The previous rebuild's group has no actions left.
    for (QActionGroup* old : modeSubmenu_->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly))
        if (old != group) old->deleteLater();
    for (const auto& mode : modes) {
        QAction* item = modeSubmenu_->addAction(q(modeItemTitle(mode)));
        item->setCheckable(true);
        group->addAction(item);
        // Only the mode whose id equals activeModeID is checked; with no match none is, and the
        // title falls back to "Standard".
        item->setChecked(mode.id == activeModeID);
        item->setData(q(mode.id));
        // Copied so the callback owns the id after the mode list is gone.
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
            // "Modes" selects the tab when a tab handler exists; with neither handler the item
            // does nothing.
            if (choices_.openSettingsTab)
                choices_.openSettingsTab("Modes");
            else if (choices_.openSettings)
                choices_.openSettings();
        },
        manage);
    QObject::connect(manage, &QAction::triggered, target, &ModeSelectionProxy::select);
    modeMenuItem_->setText(q(modeMenuTitle(modes, activeModeID)));
}

void MenuBarController::rebuildCustomUtilitiesMenu(const std::vector<CustomUtility>& utilities) {
    if (!customUtilitiesSubmenu_) return;
    // clear() deletes the previous items and, with them, their child proxies.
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
            if (choices_.openSettingsTab)
                choices_.openSettingsTab("Utilities");
            else if (choices_.openSettings)
                choices_.openSettings();
        },
        manage);
    QObject::connect(manage, &QAction::triggered, target, &ModeSelectionProxy::select);
}

void MenuBarController::setPasteLastDictationEnabled(bool enabled) {
    if (pastLastDictationMenuItem_) pastLastDictationMenuItem_->setEnabled(enabled);
}

// Returns before setup, so a call made then shows nothing later either.
void MenuBarController::showUpdateAvailable(const std::string& title) {
    if (!updateAvailableMenuItem_) return;
    updateAvailableMenuItem_->setText(q(title));
    updateAvailableMenuItem_->setVisible(true);
}

void MenuBarController::setMeetingElapsed(std::int64_t seconds) {
    // Works only after a refresh that reported a meeting recording; the icon and the other items
    // are left as they are.
    if (!statusItem_ || !lastState_ || !lastState_->isMeetingRecording) return;
    // A later refresh replaces the whole snapshot, this elapsed value included.
    lastState_->meetingElapsedSeconds = seconds;
    // For example 65 seconds with the meeting running gives "Recording meeting — 1:05".
    const MenuBarTexts t = describeMenuBar(*lastState_);
    statusTextMenuItem_->setText(q(t.statusLine));
    statusItem_->setToolTip(q(t.statusText));
}

void MenuBarController::setMeetingItemTitle(const std::string& title) {
    if (meetingMenuItem_) meetingMenuItem_->setText(q(title));
}

}  // namespace talvex
