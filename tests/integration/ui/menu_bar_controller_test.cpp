// The tray menu as built: titles, order, initial states, key equivalents,
// check marks, and the refresh rules (the icon is replaced only on change).
#include "ui/DesktopLook.h"
#include "ui/MenuBarController.h"
#include "ui/StatusSymbols.h"

#include "platform/KeyEvent.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "EventLoop.h"

namespace talvex {
namespace {

using testing::processEventsUntil;

// Lists the action texts of one menu level, writing separators as "-" so that the layout compares
// as a vector of strings.
std::vector<std::string> titles(const QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

// Returns the first action on this level whose text matches exactly, without descending into
// submenus; it returns null when none matches.
QAction* find(const QMenu* menu, const std::string& title) {
    for (QAction* a : menu->actions())
        if (a->text().toStdString() == title) return a;
    return nullptr;
}

// Returns null both when no item has that title and when the item has no submenu.
QMenu* submenu(const QMenu* menu, const std::string& title) {
    QAction* a = find(menu, title);
    return a ? a->menu() : nullptr;
}

// A base state with a hotkey listener on the right option key and a wake word set; tests change
// single fields of it.
MenuBarSnapshot listening() {
    MenuBarSnapshot s;
    s.hasHotkeyListener = true;
    s.hotkey = HotkeyConfig{keyCodes::rightOption, {}};
    s.wakeWord = "record";
    return s;
}

// Every callback appends its name to calls, so tests can check which items fired and in what
// order.
struct Fixture : ::testing::Test {
    std::vector<std::string> calls;
    std::unique_ptr<MenuBarController> controller;

    void SetUp() override {
        MenuBarActionProxy proxy;
        // The factory captures a string literal's pointer, so each recorded name stays valid for
        // the whole test.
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
        // A backend pick is recorded by its raw value, for example "backend openai_whisper".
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
    // A second setup call keeps the same menu object instead of building another one.
    controller->setupStatusBarMenu();
    EXPECT_EQ(controller->statusBarMenu(), menu) << "a second setup builds nothing";

    EXPECT_EQ(titles(menu), (std::vector<std::string>{
                                "Status: Starting...", "\u2B06\uFE0F  Update Available \u2014 Open Release Page", "-",
                                "Pause Dictation Service", "Backend: Gemini", "Mode: Standard \U0001F399\uFE0F",
                                "Recent Dictations", "Paste Last Dictation", "Tools", "Settings\u2026", "About and Help",
                                "-", "Quit Talvex"}));
    EXPECT_EQ(titles(submenu(menu, "Tools")),
              (std::vector<std::string>{"Stop Recording Now", "-", "Continuous Dictation: Off", "Wake Word: Off", "-",
                                        "AI Utilities \u2728", "Transcribe File\u2026", "-", "Start Meeting Recording",
                                        "Meeting Notes\u2026"}));
    EXPECT_EQ(titles(submenu(menu, "About and Help")),
              (std::vector<std::string>{"About Talvex", "Check for Updates\u2026", "Take the Tour\u2026", "-",
                                        "Export Diagnostics\u2026"}));
    EXPECT_EQ(titles(submenu(menu, "Backend: Gemini")),
              (std::vector<std::string>{"Gemini", "OpenAI Whisper", "PocketSphinx", "Parakeet", "Parakeet+Gemini", "whisper.cpp"}));

    // Before any refresh the status line is disabled, the update item is hidden, and both
    // paste-last and stop-recording are disabled.
    EXPECT_FALSE(find(menu, "Status: Starting...")->isEnabled());
    EXPECT_FALSE(find(menu, "\u2B06\uFE0F  Update Available \u2014 Open Release Page")->isVisible());
    EXPECT_FALSE(find(menu, "Paste Last Dictation")->isEnabled());
    EXPECT_FALSE(find(submenu(menu, "Tools"), "Stop Recording Now")->isEnabled());

    // A panel shows the menu in its own process: no key written there would reach Talvex.
    const std::function<void(const QMenu*)> noKeys = [&](const QMenu* m) {
        for (QAction* a : m->actions()) {
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
            EXPECT_FALSE(a->text().contains(u'&')) << "a panel would take it for a mnemonic: " << a->text().toStdString();
            if (a->menu()) noKeys(a->menu());
        }
    };
    noKeys(menu);

    // The tray icon has an image from the start and uses the same menu as its context menu.
    ASSERT_NE(controller->statusItem(), nullptr);
    EXPECT_FALSE(controller->statusItem()->icon().isNull());
    EXPECT_EQ(controller->statusItem()->contextMenu(), menu);
}

TEST_F(MenuBarControllerTest, CommandItemsReachTheirSlots) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    QMenu* tools = submenu(menu, "Tools");
    QMenu* about = submenu(menu, "About and Help");
    // Command items fire synchronously: calls is checked right after the triggers, without running
    // the event loop, and keeps their order.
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
    // After a refresh the backend submenu's title follows the backend in the snapshot, so it is
    // looked up below by its new title.
    s.backend = TranscriptionBackend::appleBuiltIn;
    controller->refresh(s);
    // The ready state uses the waveform symbol and counts as the first image replacement; the
    // right option hotkey is described as Right Alt.
    EXPECT_EQ(controller->lastStatusSymbolName(), "waveform");
    EXPECT_EQ(controller->statusImageReplacements(), 1);
    EXPECT_EQ(controller->statusItem()->toolTip().toStdString(), "Ready \u2014 hold Right Alt to dictate");
    EXPECT_EQ(menu->actions().front()->text().toStdString(), "Status: Ready \u2014 hold Right Alt to dictate");

    // Two more refreshes with the same snapshot leave the replacement count at 1.
    controller->refresh(s);
    controller->refresh(s);
    EXPECT_EQ(controller->statusImageReplacements(), 1) << "an unchanged state keeps the image";

    QMenu* backends = submenu(menu, "Backend: PocketSphinx");
    ASSERT_NE(backends, nullptr);
    // Exactly one backend item is checked: the one whose text matches the current backend.
    for (QAction* a : backends->actions()) EXPECT_EQ(a->isChecked(), a->text() == "PocketSphinx") << a->text().toStdString();

    // Recording changes the symbol, so the count rises to 2, enables Stop Recording Now, and
    // retitles the continuous item to On with a check mark.
    s.isRecording = true;
    s.recordingAppName = "Notes";
    s.continuousDictationEnabled = true;
    controller->refresh(s);
    EXPECT_EQ(controller->statusImageReplacements(), 2);
    EXPECT_EQ(controller->lastStatusSymbolName(), "mic.fill");
    EXPECT_EQ(controller->statusItem()->toolTip().toStdString(), "Recording (Notes)");
    QMenu* tools = submenu(menu, "Tools");
    EXPECT_TRUE(find(tools, "Stop Recording Now")->isEnabled());
    QAction* continuous = find(tools, "Continuous Dictation: On");
    ASSERT_NE(continuous, nullptr);
    EXPECT_TRUE(continuous->isChecked());
    EXPECT_FALSE(controller->statusItem()->icon().isNull());
}

TEST_F(MenuBarControllerTest, ModeAndBackendItemsCheckTheCurrentChoiceAndReportAPick) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    const auto& modes = DictationMode::builtIn();
    // An id that matches no mode leaves every item unchecked; the submenu holds the modes plus two
    // extra entries, ending with the manage item.
    controller->updateModesMenu(modes, "not-a-mode");
    QMenu* modeMenu = submenu(menu, "Mode: Standard \U0001F399\uFE0F");
    ASSERT_NE(modeMenu, nullptr);
    ASSERT_EQ(modeMenu->actions().size(), static_cast<qsizetype>(modes.size() + 2));
    for (QAction* a : modeMenu->actions()) EXPECT_FALSE(a->isChecked()) << "no mode has that id";
    EXPECT_EQ(modeMenu->actions().back()->text().toStdString(), "Manage Modes\u2026");

    // The checked item is identified by the mode id stored in its data, and only one item is
    // checked.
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
    // Item 1 of the backend submenu reports the raw value openai_whisper.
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
    // Rebuilding twice must refill the submenu: its size is the utilities plus two, not twice
    // that.
    controller->rebuildCustomUtilitiesMenu(CustomUtility::builtIn());
    controller->rebuildCustomUtilitiesMenu(CustomUtility::builtIn());  // refilled, not appended
    const auto list = titles(utilities);
    ASSERT_EQ(list.size(), CustomUtility::builtIn().size() + 2);
    EXPECT_EQ(list.front(), utilityItemTitle(CustomUtility::builtIn().front()));
    EXPECT_EQ(list.back(), "Manage Utilities\u2026");
    utilities->actions().front()->trigger();
    // A utility pick is delivered through the event loop, like mode picks, and reports the
    // utility's name.
    processEventsUntil([&] { return !calls.empty(); }, 2000);
    EXPECT_EQ(calls, (std::vector<std::string>{"utility " + CustomUtility::builtIn().front().name}));
}

TEST_F(MenuBarControllerTest, UpdateItemAppearsWhenAnUpdateIsFound) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    // Item 1 of the top menu is the update entry, hidden until showUpdateAvailable is called;
    // triggering it calls onInstallUpdate at once.
    QAction* item = menu->actions().at(1);
    EXPECT_FALSE(item->isVisible());
    controller->showUpdateAvailable("\u2B06\uFE0F  Update Available \u2014 Open Release Page");
    EXPECT_TRUE(item->isVisible());
    item->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"install update"}));
}

TEST_F(MenuBarControllerTest, BackendsAndModesAreOneOfManyChoices) {
    controller->setupStatusBarMenu();
    QMenu* menu = controller->statusBarMenu();
    controller->updateModesMenu(DictationMode::builtIn(), DictationMode::emailID);
    // The rebuild runs twice so that the group-size check below proves the first build's items
    // left the group.
    controller->updateModesMenu(DictationMode::builtIn(), DictationMode::emailID);  // rebuilt: one group again
    for (const char* title : {"Backend: Gemini", "Mode: "}) {
        QMenu* sub = nullptr;
        for (QAction* a : menu->actions())
            if (a->menu() && a->text().startsWith(QString::fromUtf8(title))) sub = a->menu();
        ASSERT_NE(sub, nullptr) << title;
        QActionGroup* group = nullptr;
        int choices = 0;
        for (QAction* a : sub->actions()) {
            if (a->isSeparator() || !a->isCheckable()) continue;
            ++choices;
            ASSERT_NE(a->actionGroup(), nullptr) << a->text().toStdString();
            EXPECT_EQ(a->actionGroup()->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
            if (!group) group = a->actionGroup();
            EXPECT_EQ(a->actionGroup(), group) << "one group per submenu";
        }
        EXPECT_GE(choices, 2) << title;
        // Group size equal to the checkable count means no stale action from an earlier build is
        // still in the group.
        EXPECT_EQ(group->actions().size(), choices) << "no item of an earlier build is left in the group";
    }
}

TEST_F(MenuBarControllerTest, AMeetingShowsInTheTrayWithItsTimeEachSecond) {
    controller->setupStatusBarMenu();
    MenuBarSnapshot s = listening();
    s.isMeetingRecording = true;
    // 5 seconds formats as "0:05", minutes and two-digit seconds; 75 seconds later gives "1:15".
    s.meetingElapsedSeconds = 5;
    controller->refresh(s);
    EXPECT_EQ(controller->lastStatusSymbolName(), "record.circle");
    EXPECT_EQ(controller->statusItem()->toolTip().toStdString(), "Recording meeting \u2014 0:05");
    const int replaced = controller->statusImageReplacements();
    // setMeetingElapsed updates the tooltip and the status line without replacing the image.
    controller->setMeetingElapsed(75);
    EXPECT_EQ(controller->statusItem()->toolTip().toStdString(), "Recording meeting \u2014 1:15");
    EXPECT_EQ(controller->statusBarMenu()->actions().front()->text().toStdString(),
              "Status: Recording meeting \u2014 1:15");
    EXPECT_EQ(controller->statusImageReplacements(), replaced) << "the time changes, the icon stays";

    s.isMeetingRecording = false;
    controller->refresh(s);
    // After the meeting ends a late tick is ignored and the ready text stays.
    controller->setMeetingElapsed(80);  // a tick after the end changes nothing
    EXPECT_EQ(controller->statusItem()->toolTip().toStdString(), "Ready \u2014 hold Right Alt to dictate");
}

// Panels a user may have: light (GNOME, KDE Breeze) and dark ones.
const QColor kLightPanels[] = {QColor(Qt::white), QColor(0xf6, 0xf5, 0xf4), QColor(0xef, 0xf0, 0xf1)};
// Every icon is checked against each of these six colours at every size the panels ask for.
const QColor kDarkPanels[] = {QColor(Qt::black), QColor(0x24, 0x24, 0x24), QColor(0x2b, 0x2b, 0x2b)};

// The share of the glyph's solid pixels that stand out from the panel by 3:1
// or more, with how many solid pixels there are.
std::pair<double, int> legibleShare(const QImage& icon, const QColor& panel) {
    // Counts pixels that are nearly opaque, and among them those that reach 3:1 contrast against
    // the panel.
    int solid = 0, legible = 0;
    const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            // Pixels under 0.9 alpha are skipped, so anti-aliased edges and transparent holes
            // never count against the icon.
            if (c.alphaF() < 0.9) continue;  // soft edges and holes
            ++solid;
            // Each pixel is blended over the panel by its alpha before measuring contrast; with
            // alpha at least 0.9 the result stays close to the pixel's own colour.
            const double a = c.alphaF();
            const QColor over = QColor::fromRgbF(c.redF() * a + panel.redF() * (1 - a),
                                                 c.greenF() * a + panel.greenF() * (1 - a),
                                                 c.blueF() * a + panel.blueF() * (1 - a));
            if (contrastRatio(over, panel) >= 3.0) ++legible;
        }
    // With no solid pixels the share is 0.0, which avoids a division by zero, and the zero count
    // fails the size check.
    return {solid ? static_cast<double>(legible) / solid : 0.0, solid};
}

void expectLegibleOnEveryPanel(const QIcon& icon, const std::string& what) {
    // At least a twentieth of the area must be solid: at 22 px that is 484 / 20 = 24 pixels in
    // integer division, and at least 95% of them must be legible.
    for (int size : {22, 24, 32}) {  // what panels ask for
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_FALSE(image.isNull()) << what;
        for (const auto* panels : {&kLightPanels, &kDarkPanels})
            for (const QColor& panel : *panels) {
                const auto [share, solid] = legibleShare(image, panel);
                EXPECT_GE(solid, size * size / 20) << what << " at " << size << " px: too little to see";
                EXPECT_GE(share, 0.95) << what << " at " << size << " px on " << panel.name().toStdString();
            }
    }
}

TEST(StatusSymbols, EveryStateIsLegibleOnLightAndDarkPanels) {
    const auto symbols = statusSymbolNames();
    // Exactly six symbols are expected, each with a theme name ending in "-symbolic".
    EXPECT_EQ(symbols.size(), 6u) << "ready, dictating, meeting, processing, paused, error";
    for (const auto symbol : symbols) {
        const std::string name(symbol);
        EXPECT_FALSE(themeIconName(symbol).empty()) << name;
        EXPECT_TRUE(std::string(themeIconName(symbol)).ends_with("-symbolic")) << name;
        expectLegibleOnEveryPanel(statusSymbolIcon(symbol), name);
    }
    // Every state the model names has its own drawing.
    std::set<std::string> seen;
    for (const auto symbol : symbols) seen.insert(std::string(symbol));
    for (const char* s : {"waveform", "mic.fill", "record.circle", "hourglass", "pause.fill",
                          "exclamationmark.triangle.fill"})
        EXPECT_TRUE(seen.count(s)) << s;
    // An unknown symbol name still yields a non-null icon.
    EXPECT_FALSE(statusSymbolIcon("no.such.symbol").isNull());
    EXPECT_FALSE(applicationIcon().pixmap(64, 64).isNull());
}

// A theme whose symbolic icons are black outlines, as symbolic icons are
// before a panel colours them: Talvex sends their names, and its own pixels.
TEST(StatusSymbols, AThemeIconIsSentByNameWithOurLegiblePixels) {
    // The application's pid is added to the folder name so that parallel runs get separate themes.
    const QString dir = QDir::tempPath() + "/talvex-icon-theme-" + QString::number(QCoreApplication::applicationPid());
    const QString themeDir = dir + "/talvex-test/scalable/status";
    ASSERT_TRUE(QDir().mkpath(themeDir));
    {
        QFile index(dir + "/talvex-test/index.theme");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // The index declares one scalable status folder covering sizes 8 to 512, so the theme can
        // serve every size the check asks for.
        index.write("[Icon Theme]\nName=talvex-test\nDirectories=scalable/status\n\n"
                    "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    }
    for (const auto symbol : statusSymbolNames()) {
        QFile svg(themeDir + "/" + QString::fromUtf8(themeIconName(symbol).data(), themeIconName(symbol).size()) + ".svg");
        ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
        // Each theme icon is a plain black square; a black square fails the contrast check on dark
        // panels, so passing shows the returned icon draws its own pixels.
        svg.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                  "<rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" fill=\"#000000\"/></svg>");
    }
    // The global theme path and name are saved here and restored at the end, since QIcon keeps
    // them for the whole process.
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({dir});
    QIcon::setThemeName("talvex-test");
    for (const auto symbol : statusSymbolNames()) {
        const std::string name(symbol);
        const QIcon icon = statusSymbolIcon(symbol);
        // The icon carries the theme name, so a panel can look it up by that name.
        EXPECT_EQ(icon.name().toStdString(), std::string(themeIconName(symbol))) << name;
        expectLegibleOnEveryPanel(icon, name + " with a theme name");
    }
    // With a theme that lacks the icons, the icon carries no name at all.
    QIcon::setThemeName("no-such-theme-here");
    EXPECT_TRUE(statusSymbolIcon("waveform").name().isEmpty()) << "no name the theme does not have";
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
    // Removes the temporary theme folder after the global settings are restored.
    QDir(dir).removeRecursively();
}

}  // namespace
}  // namespace talvex
