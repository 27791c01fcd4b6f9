// Insertion, selection reading, sensitive fields and context capture against a
// real X server, window manager, accessibility bus and a separate Qt
// application (tests/support/test_app). Run under scripts/with-desktop.sh.
#include "EventLoop.h"
#include "RunProcess.h"
#include "TestAppDriver.h"

#include "input/AccessibilityInspector.h"
#include "input/PasteInjector.h"
#include "pipeline/DictationContextCapture.h"
#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/KeyPoster.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace talvex {
namespace {

using testing::TestAppDriver;
using testing::processEventsFor;
using testing::processEventsUntil;
using testing::runProcess;

// The sample mixes ASCII punctuation, an accented Latin letter, an em dash and Devanagari. Several
// of its characters take more than one UTF-8 byte, so an exact comparison catches any route that
// mangles the encoding.
const QString kSample = QStringLiteral("Hello, café — नमस्ते!");

// PasteInjector::inject, SCOPED_TRACE and the logged character count all take UTF-8 std::string,
// so every QString passes through here first.
std::string utf8(const QString& s) { return s.toStdString(); }

// The test application with its accessibility bridge cut off: it cannot reach
// the session bus, so nothing of it appears in the accessibility tree.
QProcessEnvironment inaccessibleEnvironment() {
    QProcessEnvironment env;
    // Both bus addresses name a socket that does not exist, so the application's bridge finds no
    // bus to register on. TestAppDriver merges these keys over the inherited session environment,
    // so DISPLAY and everything else still come from the session.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    // Turns off forced accessibility as well, so the bridge is not switched on regardless of what
    // the session asks for.
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0");
    return env;
}

// The fixture for every test below; its suite setup runs once, before the first test of the suite.
class InsertionDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without DISPLAY no X client can connect. The fatal assertion ends the suite setup before
        // focus tracking is started.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-desktop.sh";
        // Started once for the whole suite, so it is already running when the first test
        // application window takes focus.
        platform::accessibility::startFocusTracking();
    }

    // Waits until the field holds `expected`; returns what it holds last.
    static QString waitForText(TestAppDriver& app, const QString& field, const QString& expected) {
        // Reassigned on every poll, so after the 3000 ms timeout it holds the field's final
        // content. The caller's EXPECT_EQ then shows what actually arrived; the timeout itself is
        // reported only through that comparison.
        QString last;
        processEventsUntil([&] { return (last = app.text(field)) == expected; }, 3000);
        return last;
    }
};

// One way text can reach the field. The name becomes the suffix of the instantiated test's name.
struct Route {
    const char* name;
    bool accessible;  // the application exposes its fields to the accessibility tree
};

class InsertionRoutes : public InsertionDesktopTest, public ::testing::WithParamInterface<Route> {};

TEST_P(InsertionRoutes, TextArrivesExactlyInLineEditAndEditor) {
    const Route route = GetParam();
    // An empty environment adds nothing to the inherited session, so the direct route keeps its
    // accessibility bridge. The clipboard route gets the cut-off environment and is left with the
    // paste alone.
    TestAppDriver app(route.accessible ? QProcessEnvironment() : inaccessibleEnvironment());
    ASSERT_TRUE(app.started());
    PasteInjector injector;
    // Runs once for the single-line field and once for the multi-line one. Both start with "Start:
    // ", and the expected result shows the insert lands after the existing text rather than
    // replacing it.
    for (const QString& field : {QStringLiteral("line"), QStringLiteral("editor")}) {
        SCOPED_TRACE(utf8(field));
        app.setText(field, QStringLiteral("Start: "));
        ASSERT_TRUE(app.focus(field));
        ::testing::internal::CaptureStdout();
        // The pid tells the injector which application should receive the text.
        injector.inject(utf8(kSample), 250, static_cast<std::int32_t>(app.pid()));
        EXPECT_EQ(waitForText(app, field, "Start: " + kSample), "Start: " + kSample);
        processEventsFor(350);  // let a pending restore finish before the next round
        // Capture spans the inject call and the settle wait, so log lines printed later, during
        // the restore, are included too.
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The count comes from PasteInjector::characterCount on the UTF-8 sample, the same figure
        // the injector logs, so a mismatch between characters and bytes in either place would make
        // the line differ.
        const std::string directLine = "[Inject] AX direct insertion succeeded (" +
                                       std::to_string(PasteInjector::characterCount(utf8(kSample))) + " chars)";
        // With the bridge, the success line must appear. Without it, no "AX direct insertion" line
        // may appear at all, which shows the clipboard path alone delivered the text.
        if (route.accessible)
            EXPECT_NE(out.find(directLine), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("AX direct insertion"), std::string::npos) << out;
    }
}

// Two instances, named "direct" and "clipboard" by the lambda from Route::name.
INSTANTIATE_TEST_SUITE_P(BothRoutes, InsertionRoutes,
                         ::testing::Values(Route{"direct", true}, Route{"clipboard", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InsertionDesktopTest, DirectInsertionReplacesTheSelectionAndLeavesTheClipboardAlone) {
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    // A plain-text clipboard with no image, set by the test application so that something other
    // than the injector owns it.
    app.setClipboard(QStringLiteral("user's clipboard"), false);
    app.setText("line", "alpha beta gamma");
    ASSERT_TRUE(app.focus("line"));
    // Start 6, length 4 in "alpha beta gamma" covers "beta". The expected "alpha BETA gamma"
    // therefore proves replacement rather than insertion beside it.
    app.select("line", 6, 4);
    // If the counter has not moved afterwards, the direct route never wrote the clipboard. Finding
    // the old text back would not show that by itself, because a restore could have put it there.
    const std::uint64_t before = platform::clipboard::changeCount();
    // No pid and a zero second argument; the text goes to whichever field currently has focus.
    PasteInjector().inject("BETA", 0, std::nullopt);
    // Checked at once, without waitForText. The test relies on the direct write having landed by
    // the time inject returns.
    EXPECT_EQ(app.text("line"), "alpha BETA gamma");
    EXPECT_EQ(platform::clipboard::changeCount(), before);
    EXPECT_EQ(app.clipboard().value("text").toString(), "user's clipboard");
    // The caret follows the inserted text, so a second dictation continues there.
    PasteInjector().inject("!", 0, std::nullopt);
    // After "BETA" the caret sits at 10, so "!" goes between "BETA" and " gamma".
    EXPECT_EQ(app.text("line"), "alpha BETA! gamma");
}

TEST_F(InsertionDesktopTest, FieldThatAltersTheDirectWriteGetsThePasteInstead) {
    // The limited field keeps 10 characters: the direct write does not land as
    // asked, is taken back, and the paste puts in what the field accepts, once.
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    // Starts empty, so everything in the field afterwards came from this single insertion.
    app.setText("limited", "");
    ASSERT_TRUE(app.focus("limited"));
    ::testing::internal::CaptureStdout();
    PasteInjector().inject(utf8(kSample), 0, static_cast<std::int32_t>(app.pid()));
    // left(10) counts UTF-16 units: "Hello, caf". Exactly that much shows the paste went in once
    // and the taken-back direct write left nothing behind.
    EXPECT_EQ(waitForText(app, "limited", kSample.left(10)), kSample.left(10));
    processEventsFor(300);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // This log line shows the direct attempt was judged a failure and the clipboard route
    // followed. The next check shows no success was claimed as well.
    EXPECT_NE(out.find("[Inject] AX returned -1 — falling back to clipboard"), std::string::npos) << out;
    EXPECT_EQ(out.find("AX direct insertion succeeded"), std::string::npos) << out;
}

TEST_F(InsertionDesktopTest, BrowsersAlwaysGetThePasteRoute) {
    // The application poses as Firefox through the desktop file it was launched from.
    QTemporaryDir dir;
    const QString desktopFile = dir.filePath("firefox.desktop");
    {
        QFile f(desktopFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\nName=Firefox\n");
    }
    // The launcher exports the desktop file path together with $$, the shell's pid. The driver's
    // shell then execs the application, so that pid becomes the application's own and the two
    // match.
    TestAppDriver app({}, "export GIO_LAUNCHED_DESKTOP_FILE='" + desktopFile + "' GIO_LAUNCHED_DESKTOP_FILE_PID=$$;");
    ASSERT_TRUE(app.started());
    // The window manager lists the new window a moment after it is mapped.
    std::optional<platform::workspace::WindowInfo> window;
    // Polls up to 5 s, until a window for the application's pid is known.
    ASSERT_TRUE(processEventsUntil(
        [&] { return (window = platform::workspace::windowForProcess(static_cast<std::int32_t>(app.pid()))).has_value(); },
        5000));
    // The identifier is expected to follow the desktop file's name without ".desktop".
    EXPECT_EQ(platform::workspace::identifyApplication(*window).identifier, "firefox");

    app.setText("line", "");
    ASSERT_TRUE(app.focus("line"));
    ::testing::internal::CaptureStdout();
    PasteInjector().inject(utf8(kSample), 0, static_cast<std::int32_t>(app.pid()));
    EXPECT_EQ(waitForText(app, "line", kSample), kSample);
    processEventsFor(300);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Even though this application keeps its accessibility bridge, no "[Inject] AX" line may
    // appear: the direct route is never tried for a browser.
    EXPECT_EQ(out.find("[Inject] AX"), std::string::npos) << out;
}

TEST_F(InsertionDesktopTest, TerminalEmulatorsPasteAndCopyWithShift) {
    // The application poses as GNOME Terminal and treats keys as a terminal
    // does: plain Ctrl+V and Ctrl+C would type control characters.
    QTemporaryDir dir;
    const QString desktopFile = dir.filePath("org.gnome.Terminal.desktop");
    {
        QFile f(desktopFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\nName=Terminal\n");
    }
    QProcessEnvironment env;
    // Asks the test application to handle keys as a terminal does.
    env.insert("TALVEX_TEST_APP_TERMINAL", "1");
    TestAppDriver app(env, "export GIO_LAUNCHED_DESKTOP_FILE='" + desktopFile + "' GIO_LAUNCHED_DESKTOP_FILE_PID=$$;");
    ASSERT_TRUE(app.started());
    app.setText("editor", "$ ");
    ASSERT_TRUE(app.focus("editor"));
    ::testing::internal::CaptureStdout();
    // The accessibility bridge is left on here too, and the next check still expects no "[Inject]
    // AX" line for a terminal.
    PasteInjector().inject(utf8(kSample), 0, static_cast<std::int32_t>(app.pid()));
    EXPECT_EQ(waitForText(app, "editor", "$ " + kSample), "$ " + kSample);
    processEventsFor(300);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[Inject] AX"), std::string::npos) << out;

    // In "$ " + kSample, start 2 and length 5 cover "Hello".
    app.select("editor", 2, 5);
    // The outer optional records that the callback has run. The inner one is the reader's answer,
    // which may be empty.
    std::optional<std::optional<std::string>> result;
    AccessibilityInspector::readSelectedTextViaClipboard([&](std::optional<std::string> s) { result = s; });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }, 3000));
    EXPECT_EQ(*result, std::optional<std::string>("Hello"));
    EXPECT_EQ(app.text("editor"), "$ " + kSample);  // no "^C" typed
}

TEST_F(InsertionDesktopTest, ClipboardWithTextAndImageIsRestoredAfterThePaste) {
    // The bridge is cut off, so the paste route, with its save and restore of the clipboard, is
    // what gets tested.
    TestAppDriver app(inaccessibleEnvironment());
    ASSERT_TRUE(app.started());
    // Text plus an image; a restore must bring back both formats, not just the text.
    app.setClipboard(QStringLiteral("kept — ✓"), true);
    app.setText("editor", "");
    ASSERT_TRUE(app.focus("editor"));
    PasteInjector().inject("pasted", 100, static_cast<std::int32_t>(app.pid()));
    EXPECT_EQ(waitForText(app, "editor", "pasted"), "pasted");
    processEventsFor(400);  // 150 ms minimum wait, and some margin
    const QJsonObject cb = app.clipboard();
    EXPECT_EQ(cb.value("text").toString(), QStringLiteral("kept — ✓"));
    // The size and colour are those the test application is expected to give the image it placed
    // on the clipboard.
    EXPECT_EQ(cb.value("imageWidth").toInt(), 8);
    EXPECT_EQ(cb.value("imageHeight").toInt(), 6);
    EXPECT_EQ(cb.value("imageColor").toString(), "#c83214");
}

TEST_F(InsertionDesktopTest, EmptyClipboardIsEmptyAgainAfterThePaste) {
    TestAppDriver app(inaccessibleEnvironment());
    ASSERT_TRUE(app.started());
    // Starts with nothing at all on the clipboard.
    platform::clipboard::clear();
    app.setText("line", "");
    ASSERT_TRUE(app.focus("line"));
    PasteInjector().inject("x", 0, static_cast<std::int32_t>(app.pid()));
    EXPECT_EQ(waitForText(app, "line", "x"), "x");
    processEventsFor(350);
    const QJsonObject cb = app.clipboard();
    // After the restore, neither the pasted "x" nor any other format may remain. The message
    // prints any stray text.
    EXPECT_FALSE(cb.value("hasText").toBool()) << cb.value("text").toString().toStdString();
    EXPECT_TRUE(cb.value("formats").toArray().isEmpty());
}

TEST_F(InsertionDesktopTest, CopyInsideTheRestoreWindowSurvives) {
    TestAppDriver app(inaccessibleEnvironment());
    ASSERT_TRUE(app.started());
    app.setClipboard(QStringLiteral("old"), false);
    app.setText("line", "");
    ASSERT_TRUE(app.focus("line"));
    ::testing::internal::CaptureStdout();
    // A longer second argument than elsewhere. The 1100 ms wait below is chosen to outlast it, so
    // the restore has run by the time the clipboard is checked.
    PasteInjector().inject("dictated", 800, static_cast<std::int32_t>(app.pid()));
    EXPECT_EQ(waitForText(app, "line", "dictated"), "dictated");
    app.setClipboard(QStringLiteral("newer copy"), false);  // the user copies during the window
    processEventsFor(1100);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The injector must notice the newer content and say it is keeping it.
    EXPECT_NE(out.find("[Inject] Clipboard changed during restore window — preserving newer content"), std::string::npos)
        << out;
    // Only "newer copy" is acceptable; "old" would mean the restore overwrote the user's copy.
    EXPECT_EQ(app.clipboard().value("text").toString(), "newer copy");
}

TEST_F(InsertionDesktopTest, TargetIsBroughtForwardBeforeInsertion) {
    TestAppDriver target;
    ASSERT_TRUE(target.started());
    target.setText("line", "");
    ASSERT_TRUE(target.focus("line"));
    // A second instance, focused after the first, takes activation away from the target.
    TestAppDriver other;
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.focus("editor"));
    // Confirms the precondition: the wrong window is in front before the injection.
    ASSERT_EQ(platform::workspace::activeWindow()->pid, other.pid());

    PasteInjector().inject(utf8(kSample), 0, static_cast<std::int32_t>(target.pid()));
    EXPECT_EQ(waitForText(target, "line", kSample), kSample);
    // The other application's editor stays empty, so no keys went to the window that was in front.
    EXPECT_EQ(other.text("editor"), "");
    // Afterwards the target is the active window.
    EXPECT_EQ(platform::workspace::activeWindow()->pid, target.pid());
}

// Both readers on both kinds of field.
TEST_F(InsertionDesktopTest, SelectionIsReadByBothReaders) {
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    for (const QString& field : {QStringLiteral("line"), QStringLiteral("editor")}) {
        SCOPED_TRACE(utf8(field));
        // Reset on each round, so the clipboard check below looks at this field's round only.
        app.setClipboard(QStringLiteral("previous"), false);
        app.setText(field, "alpha café gamma");
        ASSERT_TRUE(app.focus(field));
        // Start 6, length 4 in "alpha café gamma" is "café"; é is one UTF-16 unit.
        app.select(field, 6, 4);
        // The accessibility reader answers synchronously. The clipboard reader below answers later
        // through its callback.
        EXPECT_EQ(AccessibilityInspector::readSelectedTextViaAX(), std::optional<std::string>("café"));

        std::optional<std::optional<std::string>> result;
        AccessibilityInspector::readSelectedTextViaClipboard([&](std::optional<std::string> s) { result = s; });
        ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }, 3000));
        EXPECT_EQ(*result, std::optional<std::string>("café"));
        EXPECT_EQ(app.clipboard().value("text").toString(), "previous");  // the old text is put back
    }
}

TEST_F(InsertionDesktopTest, BlankOrMissingSelectionGivesNothing) {
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    // Start 1, length 6 in "a   \n  b" covers three spaces, the line break and two spaces.
    app.setText("editor", "a   \n  b");
    ASSERT_TRUE(app.focus("editor"));
    app.select("editor", 1, 6);  // spaces and a line break only
    // A selection made only of whitespace counts as no selection.
    EXPECT_FALSE(AccessibilityInspector::readSelectedTextViaAX());

    // Cleared first, so leftover clipboard text cannot pass for a selection.
    platform::clipboard::clear();
    std::optional<std::optional<std::string>> result;
    AccessibilityInspector::readSelectedTextViaClipboard([&](std::optional<std::string> s) { result = s; });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }, 3000));
    // An engaged inner optional here would mean whitespace was returned as a selection.
    EXPECT_FALSE(*result);

    // Nothing selected at all: the reader hands back the previous clipboard
    // text after its last look, and the clipboard holds it again.
    app.select("editor", 0, 0);
    app.setClipboard(QStringLiteral("earlier"), false);
    result.reset();
    AccessibilityInspector::readSelectedTextViaClipboard([&](std::optional<std::string> s) { result = s; });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }, 3000));
    EXPECT_EQ(*result, std::optional<std::string>("earlier"));
    EXPECT_EQ(app.clipboard().value("text").toString(), "earlier");

    // With nothing selected and nothing to hand back, the reader reports no text.
    platform::clipboard::clear();
    result.reset();
    AccessibilityInspector::readSelectedTextViaClipboard([&](std::optional<std::string> s) { result = s; });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }, 3000));
    EXPECT_FALSE(*result);
}

TEST_F(InsertionDesktopTest, PasswordFieldIsSensitiveAndOtherFieldsAreNot) {
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("password"));
    // Only the password field is reported as sensitive; the single-line and multi-line fields are
    // not.
    EXPECT_TRUE(AccessibilityInspector::focusedFieldLooksSensitive());
    ASSERT_TRUE(app.focus("line"));
    EXPECT_FALSE(AccessibilityInspector::focusedFieldLooksSensitive());
    ASSERT_TRUE(app.focus("editor"));
    EXPECT_FALSE(AccessibilityInspector::focusedFieldLooksSensitive());
}

TEST_F(InsertionDesktopTest, FocusedFieldTextIsReadWhole) {
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    app.setText("editor", "first line\nsecond — line");
    ASSERT_TRUE(app.focus("editor"));
    // The whole content is expected, including the line break and the em dash, not just the
    // caret's line.
    EXPECT_EQ(AccessibilityInspector::readFocusedFieldText(), std::optional<std::string>("first line\nsecond — line"));
}

TEST_F(InsertionDesktopTest, ContextDescribesTheFocusedApplication) {
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    // The window manager lists the new window a moment after it is mapped.
    std::optional<platform::workspace::WindowInfo> window;
    ASSERT_TRUE(processEventsUntil(
        [&] { return (window = platform::workspace::windowForProcess(static_cast<std::int32_t>(app.pid()))).has_value(); },
        5000));
    // The class is written into the desktop file as StartupWMClass, so an empty class would match
    // nothing.
    ASSERT_FALSE(window->wmClass.empty());
    // The session's desktop file for the application, found by its window class.
    const std::string dir = std::string(std::getenv("HOME")) + "/.local/share/applications";
    QDir().mkpath(QString::fromStdString(dir));
    // The file's name gives the identifier "org.talvex.TestApp", and its Name gives the display
    // name. Both are expected in the captured context, found through the window class.
    std::ofstream(dir + "/org.talvex.TestApp.desktop")
        << "[Desktop Entry]\nType=Application\nName=Talvex Test App\nStartupWMClass=" << window->wmClass << "\n";

    app.setText("line", "alpha beta gamma");
    ASSERT_TRUE(app.focus("line"));
    app.select("line", 6, 4);
    // Overrides keyed by that identifier; the captured mode and instruction must come from these
    // entries.
    FlowConfig config;
    config.appModeOverrides = {{"org.talvex.TestApp", StyleMode::notes}};
    config.appStyles = {{"org.talvex.TestApp", "Terse."}};
    const DictationContext c = captureDictationContext(config);
    EXPECT_EQ(c.appName, "Talvex Test App");
    EXPECT_EQ(c.bundleIdentifier, "org.talvex.TestApp");
    EXPECT_EQ(c.processIdentifier, app.pid());
    EXPECT_EQ(c.activeWindowTitle, std::optional<std::string>("Talvex Test App — Notizen ✓"));
    // The document context is the selection made above, "beta", not the whole field.
    EXPECT_EQ(c.documentContext, std::optional<std::string>("beta"));
    EXPECT_EQ(c.styleMode, StyleMode::notes);
    EXPECT_EQ(c.styleInstruction, std::optional<std::string>("Terse."));
    // Not a browser, so neither a browser title nor a URL is filled in.
    EXPECT_FALSE(c.browserTitle);
    EXPECT_FALSE(c.browserURL);
}

// A real terminal emulator running a shell line, its window active.
class Terminal {
public:
    // started_ becomes true only if the process starts within 5 s, a window for its pid appears
    // within 10 s, and that window becomes active within 5 s. Any early return leaves started_
    // false and window_ at 0.
    Terminal(const QString& program, const QStringList& args) {
        // The terminal's stderr goes to the test's own output; its stdout stays readable by the
        // QProcess.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, args);
        if (!process_.waitForStarted(5000)) return;
        const auto pid = static_cast<std::int32_t>(process_.processId());
        namespace ws = platform::workspace;
        if (!processEventsUntil([&] { return ws::windowForProcess(pid).has_value(); }, 10000)) return;
        // Looked up again once the poll has seen it, and kept for the xdotool click that targets
        // the window.
        window_ = ws::windowForProcess(pid)->windowId;
        ws::activateProcess(pid);
        started_ = processEventsUntil([&] {
            const auto front = ws::activeWindow();
            return front && front->pid == pid;
        }, 5000);
    }
    // Asks the process to end, kills it after 3 s, and waits up to 2 s more for it to exit.
    ~Terminal() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(2000);
    }
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    unsigned long window() const { return window_; }

private:
    QProcess process_;
    unsigned long window_ = 0;
    bool started_ = false;
};

// What another client reads from a selection ("clipboard" or "primary"). Our
// own event loop keeps running meanwhile: we may be the owner it asks.
std::string readSelectionAsOtherClient(const char* which) {
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", which});
    // A timeout does not stop xclip; whatever it has printed by then is returned, empty if
    // nothing.
    processEventsUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5000);
    return xclip.readAllStandardOutput().toStdString();
}

std::string fileText(const std::string& path) {
    // A file that cannot be opened yields an empty string, so the poll that uses it simply keeps
    // waiting.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct PrimaryTerminal {
    const char* name;
    const char* program;
    // The terminal option that runs the rest of the argument list as a command.
    const char* execOption;  // what precedes the command to run
};

// Lets gtest print a parameter by its name.
void PrintTo(const PrimaryTerminal& terminal, std::ostream* os) { *os << terminal.name; }

class PrimarySelectionTerminals : public InsertionDesktopTest, public ::testing::WithParamInterface<PrimaryTerminal> {};

// xterm and urxvt paste neither selection on Ctrl+Shift+V and copy on no key.
// The terminal itself owns the primary selection (a double-clicked word) and
// another client the clipboard; both must be theirs again afterwards.
TEST_P(PrimarySelectionTerminals, SelectionIsReadFromThePrimaryAndInsertionGoesThroughBoth) {
    namespace cb = platform::clipboard;
    const PrimaryTerminal t = GetParam();
    QTemporaryDir dir;
    const std::string out = dir.filePath("out.txt").toStdString();
    // The shell prints "alpha beta" as the terminal's first line, then cat copies the terminal's
    // input into out.txt. A line typed and ended with Return therefore shows up in the file.
    Terminal term(t.program, {t.execOption, "sh", "-c", QString::fromStdString("printf 'alpha beta\\n'; exec cat > '" + out + "'")});
    ASSERT_TRUE(term.started()) << t.program << " did not come up (scripts/install-deps.sh installs it)";

    // xclip becomes the clipboard owner, a client other than the terminal and this test.
    const auto r = runProcess("/bin/sh", {"-c", "printf 'clip \342\234\223' | xclip -selection clipboard -i >/dev/null 2>&1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Waits until the clipboard reads back the text xclip was given.
    ASSERT_TRUE(processEventsUntil([&] { return cb::text() == std::optional<std::string>("clip ✓"); }, 3000));
    // Double-click on the first word of the terminal's first line.
    const auto click = runProcess("/usr/bin/xdotool", {"mousemove", "--window", std::to_string(term.window()), "12", "8",
                                                       "click", "--repeat", "2", "--delay", "100", "1"});
    ASSERT_EQ(click.exitStatus, 0) << click.err;
    // The double-click is done once the primary selection holds the first word.
    ASSERT_TRUE(processEventsUntil([&] { return cb::text(cb::Selection::primary) == std::optional<std::string>("alpha"); }, 3000))
        << cb::text(cb::Selection::primary).value_or("(none)");

    std::optional<std::optional<std::string>> selected;
    AccessibilityInspector::readSelectedTextViaClipboard([&](std::optional<std::string> s) { selected = s; });
    ASSERT_TRUE(processEventsUntil([&] { return selected.has_value(); }, 3000));
    // These terminals copy on no key, so "alpha" can only have come from the primary selection.
    EXPECT_EQ(*selected, std::optional<std::string>("alpha"));
    processEventsFor(200);
    // If any key had reached cat as an interrupt, the terminal would have exited.
    ASSERT_TRUE(term.running()) << "a copy key interrupted the program in the terminal";
    // The clipboard must still read as xclip left it after the selection was read.
    EXPECT_EQ(readSelectionAsOtherClient("clipboard"), "clip ✓");

    ::testing::internal::CaptureStdout();
    // The pid picks the terminal's window as the target.
    PasteInjector().inject("Go forward ten meters.", 250, term.pid());
    processEventsFor(600);  // the paste is served, then both selections are put back
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("[Inject] AX"), std::string::npos) << log;
    // That line would mean the restore took its own writes for a newer copy by the user.
    EXPECT_EQ(log.find("preserving newer content"), std::string::npos) << log;
    platform::keys::postShortcut(36, 0);  // Return hands the line to cat
    // cat writes the line to the file only after Return, so the file holds the inserted text
    // exactly once.
    EXPECT_TRUE(processEventsUntil([&] { return fileText(out) == "Go forward ten meters.\n"; }, 3000)) << fileText(out);

    // Both selections must read as before the paste: the terminal's word and xclip's text.
    EXPECT_EQ(readSelectionAsOtherClient("primary"), "alpha");
    EXPECT_EQ(readSelectionAsOtherClient("clipboard"), "clip ✓");
}

// Both terminals start a command with -e; the name is also the test-name suffix.
INSTANTIATE_TEST_SUITE_P(XtermAndUrxvt, PrimarySelectionTerminals,
                         ::testing::Values(PrimaryTerminal{"xterm", "xterm", "-e"},
                                           PrimaryTerminal{"urxvt", "urxvt", "-e"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex
