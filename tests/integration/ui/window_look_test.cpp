// Talvex's windows as desktop windows: the keys every window answers (Esc and
// Ctrl+W close it, Ctrl+, opens Settings), typed on the real X server; the
// About box; and the light or dark look read from the desktop portal.
#include "config/ConfigurationOwner.h"
#include "ui/AboutTalvex.h"
#include "ui/DesktopLook.h"
#include "ui/DictationHistoryWindow.h"
#include "ui/MeetingWindowController.h"
#include "ui/SettingsWindow.h"
#include "ui/WindowKeys.h"

#include "EventLoop.h"
#include "RunProcess.h"
#include "TempDir.h"
#include "portal/PortalStandIn.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace talvex {
namespace {

using talvex::testing::processEventsFor;
using talvex::testing::processEventsUntil;
using talvex::testing::PortalStandIn;
using talvex::testing::runProcess;

// Types the named keys through xdotool into whichever window has focus. --clearmodifiers lifts any
// modifiers already held so they do not mix into the combination. Only a zero exit status counts
// as success.
bool xdotoolKey(const char* keys) { return runProcess("/usr/bin/xdotool", {"key", "--clearmodifiers", keys}).exitStatus == 0; }

// Shows the window, waits until the desktop made it the active one, then types keys.
::testing::AssertionResult typeInto(QWidget* window, const char* keys) {
    // Shown, raised and activated together, because keys typed on the X server go to the active
    // window, and a window that is only shown may stay behind another one.
    window->show();
    window->raise();
    window->activateWindow();
    // Waits up to 5000 ms for Qt to report this exact window as active; typing before that could
    // send the keys to a previous window.
    if (!processEventsUntil([&] { return QApplication::activeWindow() == window; }, 5000))
        return ::testing::AssertionFailure() << window->windowTitle().toStdString() << " never became active";
    // Runs events for another 50 ms after activation before any key is sent.
    processEventsFor(50);
    if (!xdotoolKey(keys)) return ::testing::AssertionFailure() << "xdotool failed";
    return ::testing::AssertionSuccess();
}

class WindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the Settings action with a counter, so each Ctrl+, that reaches it raises
        // settingsOpened by exactly one.
        setOpenSettingsAction([this] { ++settingsOpened; });
    }
    // An empty action is installed so nothing later calls into this fixture after it is gone.
    void TearDown() override { setOpenSettingsAction({}); }

    // Esc closes the window, Ctrl+W closes it again after it is shown,
    // Ctrl+, asks for Settings and leaves it open; the window has Talvex's icon.
    void expectDesktopKeys(QWidget* window) {
        // ASSERT in a void helper returns only from the helper; the calling test still runs its
        // later lines.
        ASSERT_NE(window, nullptr);
        SCOPED_TRACE(window->windowTitle().toStdString());
        EXPECT_FALSE(window->windowIcon().isNull());
        // typeInto shows the window again before each key, so Ctrl+W is tried on a window that Esc
        // has just hidden and that has been reopened.
        for (const char* closing : {"Escape", "ctrl+w"}) {
            ASSERT_TRUE(typeInto(window, closing));
            EXPECT_TRUE(processEventsUntil([&] { return !window->isVisible(); }, 3000)) << closing << " left it open";
        }
        // The count is taken before the key, so exactly one call is required: for example 0 before
        // and 1 after, not 2.
        const int before = settingsOpened;
        ASSERT_TRUE(typeInto(window, "ctrl+comma"));
        EXPECT_TRUE(processEventsUntil([&] { return settingsOpened == before + 1; }, 3000)) << "Ctrl+, did nothing";
        // Asking for Settings must not close the window it was asked from.
        EXPECT_TRUE(window->isVisible());
        window->close();
        // Closed and waited for, so the test ends with the window hidden.
        processEventsUntil([&] { return !window->isVisible(); }, 3000);
    }

    int settingsOpened = 0;
};

TEST_F(WindowKeysTest, HistoryWindow) {
    DictationHistoryWindow history;
    // The window is built before window() is read.
    history.ensureWindow();
    expectDesktopKeys(history.window());
}

TEST_F(WindowKeysTest, SettingsWindow) {
    talvex::testing::TempDir dir;
    // Settings are kept in config.json under a temporary directory, starting from the default
    // configuration.
    ConfigurationOwner owner(ConfigStore(dir.path / "config.json"), FlowConfig::defaults());
    SettingsWindow settings(owner);
    settings.ensureWindow();
    expectDesktopKeys(settings.window());
    // "Manage Modes…" opens Settings on its tab.
    settings.selectTab("Modes");
    // The tab widget is found by its object name "settingsTabs", so that name must not change.
    auto* tabs = settings.window()->findChild<QTabWidget*>("settingsTabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Modes");
}

TEST_F(WindowKeysTest, MeetingWindow) {
    MeetingWindowController meeting;
    meeting.buildWindow();
    expectDesktopKeys(meeting.window());
}

TEST_F(WindowKeysTest, AboutBoxNamesVersionLicenceAndProjectPage) {
    QMessageBox* box = showAboutTalvex();
    ASSERT_NE(box, nullptr);
    // A second call while the box exists must return the same pointer rather than open another.
    EXPECT_EQ(showAboutTalvex(), box) << "one About box at a time";
    const QString text = box->text();
    // With no application version set, the text must at least contain "Talvex "; otherwise it must
    // contain the version string itself.
    EXPECT_TRUE(text.contains(QApplication::applicationVersion().isEmpty() ? "Talvex " : QApplication::applicationVersion()));
    EXPECT_TRUE(text.contains("All rights reserved")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(projectHomepage()))) << text.toStdString();
    EXPECT_TRUE(projectHomepage().starts_with("https://")) << projectHomepage();
    // QPointer turns null if the box is deleted, so the wait below covers Esc either deleting the
    // box or only hiding it.
    QPointer<QMessageBox> alive(box);
    ASSERT_TRUE(typeInto(box, "Escape"));
    EXPECT_TRUE(processEventsUntil([&] { return alive.isNull() || !alive->isVisible(); }, 3000));
}

// ---- Light and dark ------------------------------------------------------------------

class DesktopLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Palette and style are application-wide and applyDesktopLook changes them, so they are
        // saved here and restored after each test.
        savedPalette_ = QApplication::palette();
        savedStyle_ = QApplication::style()->name();
    }
    void TearDown() override {
        QApplication::setStyle(savedStyle_);
        QApplication::setPalette(savedPalette_);
    }
    QPalette savedPalette_;
    QString savedStyle_;
};

TEST_F(DesktopLookTest, ThePortalsColourSchemeChoosesDarkOrLight) {
    const struct {
        const char* option;
        std::optional<ColorScheme> read;
        bool dark;
    } cases[] = {
        {"1", ColorScheme::dark, true},
        {"2", ColorScheme::light, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // A fresh portal for each case; it goes away at the end of the iteration.
        PortalStandIn portal;
        ASSERT_TRUE(portal.start({"--color-scheme", c.option}));
        EXPECT_EQ(portalColorScheme(), c.read);
        // applyDesktopLook returns whether it chose the dark look.
        EXPECT_EQ(applyDesktopLook(), c.dark);
        const QPalette p = QApplication::palette();
        // Dark means the Window colour has a lightness below 128 on Qt's 0–255 scale: 40 counts as
        // dark, 220 as light.
        EXPECT_EQ(p.color(QPalette::Window).lightness() < 128, c.dark);
        // A window built now draws with it.
        DictationHistoryWindow history;
        history.ensureWindow();
        // A window built after the look is applied must draw with the same Window colour as the
        // application palette.
        EXPECT_EQ(history.window()->palette().color(QPalette::Window), p.color(QPalette::Window));
    }
}

TEST_F(DesktopLookTest, WithoutAnAnswerThePalettesLightnessDecides) {
    {
        // Each block ends its portal before the next one starts.
        PortalStandIn portal;
        ASSERT_TRUE(portal.start({"--color-scheme", "absent"}));
        // "absent" gives no answer at all (nullopt), which is kept apart from "0", read as
        // noPreference.
        EXPECT_EQ(portalColorScheme(), std::nullopt);
    }
    {
        PortalStandIn portal;
        ASSERT_TRUE(portal.start({"--color-scheme", "0"}));
        EXPECT_EQ(portalColorScheme(), ColorScheme::noPreference);
    }
    // With no answer or noPreference, the palette's lightness decides; an explicit light or dark
    // wins over the palette.
    EXPECT_TRUE(prefersDark(std::nullopt, darkPalette()));
    EXPECT_FALSE(prefersDark(std::nullopt, lightPalette()));
    EXPECT_TRUE(prefersDark(ColorScheme::noPreference, darkPalette()));
    EXPECT_FALSE(prefersDark(ColorScheme::light, darkPalette())) << "the desktop's choice outranks the palette";
    EXPECT_TRUE(prefersDark(ColorScheme::dark, lightPalette()));
}

TEST_F(DesktopLookTest, TextKeepsItsContrastInBothPalettes) {
    // The same contrast checks run on both built-in palettes.
    for (const auto& [name, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(name);
        const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
            {QPalette::WindowText, QPalette::Window}, {QPalette::Text, QPalette::Base},
            {QPalette::ButtonText, QPalette::Button}, {QPalette::HighlightedText, QPalette::Highlight},
            {QPalette::ToolTipText, QPalette::ToolTipBase}, {QPalette::Link, QPalette::Base},
            {QPalette::PlaceholderText, QPalette::Base},
        };
        for (const auto& [fg, bg] : pairs)
            EXPECT_GE(contrastRatio(palette.color(fg), palette.color(bg)), 4.5) << fg << " on " << bg;
        // Disabled text is held to the same minimum as enabled text.
        EXPECT_GE(contrastRatio(palette.color(QPalette::Disabled, QPalette::Text), palette.color(QPalette::Base)), 4.5);
        // Status texts in colour (saved, failed, cleared) are made readable on either window.
        for (const char* wanted : {"#c0392b", "#1b7f3b", "#d35400", "#f5a524", "#2f4ac0"}) {
            // readableOn returns the wanted colour, changed only as far as needed, so that it
            // reaches the ratio on the Window colour.
            const QColor shown = readableOn(QColor(wanted), palette.color(QPalette::Window));
            EXPECT_GE(contrastRatio(shown, palette.color(QPalette::Window)), 4.5) << wanted;
        }
    }
    // A colour that already reads well is kept.
    EXPECT_EQ(readableOn(QColor("#1b7f3b"), Qt::white), QColor("#1b7f3b"));
}

}  // namespace
}  // namespace talvex
