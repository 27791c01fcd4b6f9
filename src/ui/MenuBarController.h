#pragma once
// The tray: a status item (StatusNotifierItem with its menu over D-Bus where a
// panel hosts one, else an XEmbed icon) and the menu it pops up. It knows
// nothing of the service: commands go out through MenuBarActionProxy's slots
// and the choice callbacks, state comes in through refresh().
//
// Threads: main thread only, for every method and every callback.
#include "config/Catalogues.h"
#include "ui/MenuBarModel.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace talvex {

// One callback per menu command; empty slots make their items do nothing.
struct MenuBarActionProxy {
    std::function<void()> onToggle;
    std::function<void()> onShowHistory;
    std::function<void()> onOpenSettings;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onStopRecording;
    std::function<void()> onQuit;
    std::function<void()> onExportDiagnostics;
    std::function<void()> onToggleContinuous;
    std::function<void()> onToggleWakeWord;
    std::function<void()> onTranscribeFile;
    std::function<void()> onToggleMeeting;
    std::function<void()> onOpenMeetingNotes;
    std::function<void()> onTakeTour;
    std::function<void()> onPasteLastDictation;
    std::function<void()> onInstallUpdate;
};

// The target of one backend, mode or utility item; lives as long as its item.
class ModeSelectionProxy : public QObject {
    Q_OBJECT
public:
    ModeSelectionProxy(std::function<void()> action, QObject* item);
    std::function<void()> action;
public Q_SLOTS:
    void select();
};

class MenuBarController {
public:
    struct Choices {
        std::function<void(TranscriptionBackend)> switchBackend;
        std::function<void(const std::string& modeID)> selectMode;
        std::function<void(const CustomUtility&)> runUtility;
        // "Manage Modes…" and "Manage Utilities…": Settings on that tab
        // ("Modes", "Utilities"); openSettings when no tab can be chosen.
        std::function<void()> openSettings;
        std::function<void(const std::string& tab)> openSettingsTab;
    };

    MenuBarController(MenuBarActionProxy proxy, Choices choices);
    ~MenuBarController();
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    // Builds the item and the menu once; later calls do nothing.
    void setupStatusBarMenu();
    [[nodiscard]] bool isBuilt() const { return statusItem_ != nullptr; }

    // Steps of a refresh that follow the service state: status line, titles,
    // check marks, tooltip, and the icon (replaced only when the symbol changes).
    void refresh(const MenuBarSnapshot& state);
    // Rebuilds the mode submenu and retitles the mode item.
    void updateModesMenu(const std::vector<DictationMode>& modes, const std::string& activeModeID);
    // Refills "AI Utilities ✨".
    void rebuildCustomUtilitiesMenu(const std::vector<CustomUtility>& utilities);

    void setPasteLastDictationEnabled(bool enabled);
    // Unhides the update item with this title.
    void showUpdateAvailable(const std::string& title);
    void setMeetingItemTitle(const std::string& title);
    // A running meeting's recorded time, each second: the status line and the
    // tooltip only (the menu is not rebuilt).
    void setMeetingElapsed(std::int64_t seconds);

    // The status item's click: pops the menu up at the pointer.
    void statusBarButtonClicked();

    [[nodiscard]] QMenu* statusBarMenu() const { return statusBarMenu_.get(); }
    [[nodiscard]] QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    [[nodiscard]] const std::optional<std::string>& lastStatusSymbolName() const { return lastStatusSymbolName_; }
    // How many times the status image was replaced (for tests of the refresh rule).
    [[nodiscard]] int statusImageReplacements() const { return statusImageReplacements_; }

private:
    QAction* addCommand(QMenu* menu, const char* title, std::function<void()> MenuBarActionProxy::*slot);

    MenuBarActionProxy proxy_;
    Choices choices_;
    std::unique_ptr<QMenu> statusBarMenu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QAction* statusTextMenuItem_ = nullptr;
    QAction* updateAvailableMenuItem_ = nullptr;
    QAction* toggleListenerMenuItem_ = nullptr;
    QAction* backendMenuItem_ = nullptr;
    QMenu* backendSubmenu_ = nullptr;
    QAction* modeMenuItem_ = nullptr;
    QMenu* modeSubmenu_ = nullptr;
    QAction* showHistoryMenuItem_ = nullptr;
    QAction* pastLastDictationMenuItem_ = nullptr;
    QAction* stopRecordingMenuItem_ = nullptr;
    QAction* continuousModeMenuItem_ = nullptr;
    QAction* wakeWordMenuItem_ = nullptr;
    QAction* customUtilitiesMenuItem_ = nullptr;
    QMenu* customUtilitiesSubmenu_ = nullptr;
    QAction* meetingMenuItem_ = nullptr;
    QAction* meetingNotesMenuItem_ = nullptr;
    QAction* settingsMenuItem_ = nullptr;
    std::optional<std::string> lastStatusSymbolName_;
    std::optional<MenuBarSnapshot> lastState_;
    int statusImageReplacements_ = 0;
};

}  // namespace talvex
