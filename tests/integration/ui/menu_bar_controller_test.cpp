// The tray menu as built: titles, order, initial states, key equivalents,
// check marks, and the refresh rules (the icon is replaced only on change).
#include "ui/MenuBarController.h"
#include "ui/StatusSymbols.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "EventLoop.h"

namespace talvex {
namespace {

using testing::processEventsUntil;

std::vector<std::string> titles(const QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

QAction* find(const QMenu* menu, const std::string& title) {
    for (QAction* a : menu->actions())
        if (a->text().toStdString() == title) return a;
    return nullptr;
}

QMenu* submenu(const QMenu* menu, const std::string& title) {
    QAction* a = find(menu, title);
    return a ? a->menu() : nullptr;
}

MenuBarSnapshot listening() {
    MenuBarSnapshot s;
    s.hasHotkeyListener = true;
    s.hotkeyText = "Right Alt";
    s.wakeWord = "record";
    return s;
}

struct Fixture : ::testing::Test {
    std::vector<std::string> calls;
    std::unique_ptr<MenuBarController> controller;

    void SetUp() override {
        MenuBarActionProxy proxy;
        auto record = [this](const char* name) { return [this, name] { calls.emplace_back(name); }; };
        proxy.onToggle = record("toggle");
        proxy.onShowHistory = record("history");
        proxy.onOpenSettings = record("settings");
        proxy.onCheckForUpdates = record("check updates");
        proxy.onStopRecording = record("stop");
        proxy.onQuit = record("quit");
        proxy.onExportDiagnostics = record("diagnostics");
        proxy.onToggleContinuous = record("continuous");
        proxy.onToggleWakeWord = record("wake word");
        proxy.onTranscribeFile = record("transcribe file");
        proxy.onToggleMeeting = record("meeting");
        proxy.onOpenMeetingNotes = record("meeting notes");
        proxy.onTakeTour = record("tour");
        proxy.onPasteLastDictation = record("paste last");
        proxy.onInstallUpdate = record("install update");
        MenuBarController::Choices choices;
        choices.switchBackend = [this](TranscriptionBackend b) { calls.push_back("backend " + std::string(rawValue(b))); };
        choices.selectMode = [this](const std::string& id) { calls.push_back("mode " + id); };
        choices.runUtility = [this](const CustomUtility& u) { calls.push_back("utility " + u.name); };
        choices.openSettings = [this] { calls.emplace_back("manage"); };
        controller = std::make_unique<MenuBarController>(std::move(proxy), std::move(choices));
    }
};

using MenuBarControllerTest = Fixture;

TEST_F(MenuBarControllerTest, BuildsOneMenuWithTheTitlesOrderAndInitialStates) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    ASSERT_NE(menu, nullptr);
    controller->setupStatusBarMenu();
    EXPECT_EQ(controller->statusBarMenu(), menu) << "a second setup builds nothing";

    EXPECT_EQ(titles(menu), (std::vector<std::string>{
                                "Status: Starting...", "\u2B06\uFE0F  Update Available \u2014 Open Release Page", "-",
                                "Pause Dictation Service", "Backend: Gemini", "Mode: Standard \U0001F399\uFE0F",
                                "Recent Dictations", "Paste Last Dictation", "Tools", "Settings\u2026", "About && Help",
                                "-", "Quit Talvex"}));
    EXPECT_EQ(titles(submenu(menu, "Tools")),
              (std::vector<std::string>{"Stop Recording Now", "-", "Continuous Dictation: Off", "Wake Word: Off", "-",
                                        "AI Utilities \u2728", "Transcribe File\u2026", "-", "Start Meeting Recording",
                                        "Meeting Notes\u2026"}));
    EXPECT_EQ(titles(submenu(menu, "About && Help")),
              (std::vector<std::string>{"Check for Updates\u2026", "Take the Tour\u2026", "-", "Export Diagnostics\u2026"}));
    EXPECT_EQ(titles(submenu(menu, "Backend: Gemini")),
              (std::vector<std::string>{"Gemini", "OpenAI Whisper", "PocketSphinx", "Parakeet", "Parakeet+Gemini", "whisper.cpp"}));

    EXPECT_FALSE(find(menu, "Status: Starting...")->isEnabled());
    EXPECT_FALSE(find(menu, "\u2B06\uFE0F  Update Available \u2014 Open Release Page")->isVisible());
    EXPECT_FALSE(find(menu, "Paste Last Dictation")->isEnabled());
    EXPECT_FALSE(find(submenu(menu, "Tools"), "Stop Recording Now")->isEnabled());

    EXPECT_EQ(find(menu, "Recent Dictations")->shortcut(), QKeySequence("Ctrl+H"));
    EXPECT_EQ(find(menu, "Paste Last Dictation")->shortcut(), QKeySequence("Ctrl+Shift+V"));
    EXPECT_EQ(find(menu, "Settings\u2026")->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(find(menu, "Quit Talvex")->shortcut(), QKeySequence("Ctrl+Q"));
    for (QAction* a : menu->actions()) {
        if (a->shortcut().isEmpty()) continue;
        EXPECT_EQ(a->shortcutContext(), Qt::ApplicationShortcut) << "never a global grab";
    }

    ASSERT_NE(controller->statusItem(), nullptr);
    EXPECT_FALSE(controller->statusItem()->icon().isNull());
    EXPECT_EQ(controller->statusItem()->contextMenu(), menu);
}

TEST_F(MenuBarControllerTest, CommandItemsReachTheirSlots) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    QMenu* tools = submenu(menu, "Tools");
    QMenu* about = submenu(menu, "About && Help");
    find(menu, "Pause Dictation Service")->trigger();
    find(menu, "Recent Dictations")->trigger();
    find(menu, "Quit Talvex")->trigger();
    find(tools, "Transcribe File\u2026")->trigger();
    find(about, "Export Diagnostics\u2026")->trigger();
    find(about, "Check for Updates\u2026")->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"toggle", "history", "quit", "transcribe file", "diagnostics",
                                               "check updates"}));
}

TEST_F(MenuBarControllerTest, RefreshRetitlesChecksAndReplacesTheIconOnlyOnChange) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    MenuBarSnapshot s = listening();
    s.backend = TranscriptionBackend::appleBuiltIn;
    controller->refresh(s);
    EXPECT_EQ(controller->lastStatusSymbolName(), "waveform");
    EXPECT_EQ(controller->statusImageReplacements(), 1);
    EXPECT_EQ(controller->statusItem()->toolTip().toStdString(), "Listening (Right Alt)");
    EXPECT_EQ(menu->actions().front()->text().toStdString(), "Status: Listening (Right Alt)");

    controller->refresh(s);
    controller->refresh(s);
    EXPECT_EQ(controller->statusImageReplacements(), 1) << "an unchanged state keeps the image";

    QMenu* backends = submenu(menu, "Backend: PocketSphinx");
    ASSERT_NE(backends, nullptr);
    for (QAction* a : backends->actions()) EXPECT_EQ(a->isChecked(), a->text() == "PocketSphinx") << a->text().toStdString();

    s.isRecording = true;
    s.recordingAppName = "Notes";
    s.continuousDictationEnabled = true;
    controller->refresh(s);
    EXPECT_EQ(controller->statusImageReplacements(), 2);
    EXPECT_EQ(controller->lastStatusSymbolName(), "mic.fill");
    EXPECT_EQ(controller->statusItem()->toolTip().toStdString(), "Recording (Notes)");
    QMenu* tools = submenu(menu, "Tools");
    EXPECT_TRUE(find(tools, "Stop Recording Now")->isEnabled());
    QAction* continuous = find(tools, "Continuous Dictation: On \u2713");
    ASSERT_NE(continuous, nullptr);
    EXPECT_TRUE(continuous->isChecked());
    EXPECT_FALSE(controller->statusItem()->icon().isNull());
}

TEST_F(MenuBarControllerTest, ModeAndBackendItemsCheckTheCurrentChoiceAndReportAPick) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    const auto& modes = DictationMode::builtIn();
    controller->updateModesMenu(modes, "not-a-mode");
    QMenu* modeMenu = submenu(menu, "Mode: Standard \U0001F399\uFE0F");
    ASSERT_NE(modeMenu, nullptr);
    ASSERT_EQ(modeMenu->actions().size(), static_cast<qsizetype>(modes.size() + 2));
    for (QAction* a : modeMenu->actions()) EXPECT_FALSE(a->isChecked()) << "no mode has that id";
    EXPECT_EQ(modeMenu->actions().back()->text().toStdString(), "Manage Modes\u2026");

    controller->updateModesMenu(modes, DictationMode::emailID);
    int checked = 0;
    for (QAction* a : modeMenu->actions())
        if (a->isChecked()) {
            ++checked;
            EXPECT_EQ(a->data().toString().toStdString(), DictationMode::emailID);
        }
    EXPECT_EQ(checked, 1);

    // A pick rebuilds the submenu that holds the item: the choice arrives from the event loop.
    modeMenu->actions().front()->trigger();
    submenu(menu, "Backend: Gemini")->actions().at(1)->trigger();
    modeMenu->actions().back()->trigger();
    EXPECT_TRUE(calls.empty());
    processEventsUntil([&] { return calls.size() == 3; }, 2000);
    EXPECT_EQ(calls, (std::vector<std::string>{"mode " + modes.front().id, "backend openai_whisper", "manage"}));
}

TEST_F(MenuBarControllerTest, UtilitiesSubmenuListsTheUtilitiesThenManage) {
    controller->setupStatusBarMenu();
    QMenu* utilities = submenu(submenu(controller->statusBarMenu(), "Tools"), "AI Utilities \u2728");
    ASSERT_NE(utilities, nullptr);
    controller->rebuildCustomUtilitiesMenu(CustomUtility::builtIn());
    controller->rebuildCustomUtilitiesMenu(CustomUtility::builtIn());  // refilled, not appended
    const auto list = titles(utilities);
    ASSERT_EQ(list.size(), CustomUtility::builtIn().size() + 2);
    EXPECT_EQ(list.front(), utilityItemTitle(CustomUtility::builtIn().front()));
    EXPECT_EQ(list.back(), "Manage Utilities\u2026");
    utilities->actions().front()->trigger();
    processEventsUntil([&] { return !calls.empty(); }, 2000);
    EXPECT_EQ(calls, (std::vector<std::string>{"utility " + CustomUtility::builtIn().front().name}));
}

TEST_F(MenuBarControllerTest, UpdateItemAppearsWhenAnUpdateIsFound) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    QAction* item = menu->actions().at(1);
    EXPECT_FALSE(item->isVisible());
    controller->showUpdateAvailable("\u2B06\uFE0F  Update Available \u2014 Open Release Page");
    EXPECT_TRUE(item->isVisible());
    item->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"install update"}));
}

TEST(StatusSymbols, EverySymbolHasAnIconAndATheme) {
    for (const char* symbol : {"mic.fill", "waveform", "exclamationmark.triangle.fill", "pause.fill"}) {
        SCOPED_TRACE(symbol);
        EXPECT_FALSE(themeIconName(symbol).empty());
        const QIcon icon = statusSymbolIcon(symbol);
        EXPECT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.pixmap(22, 22).isNull());
    }
    EXPECT_FALSE(statusSymbolIcon("no.such.symbol").isNull());
    EXPECT_FALSE(applicationIcon().pixmap(64, 64).isNull());
}

}  // namespace
}  // namespace talvex
