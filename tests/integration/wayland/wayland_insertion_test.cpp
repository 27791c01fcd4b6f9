// Insertion in a Wayland session, on the test desktop with the stand-in
// portal: the focused application is found through the accessibility tree
// alone, direct insertion works there, other applications get typed key
// symbols, and where nothing can type the text is left on the clipboard.
#include "EventLoop.h"
#include "TestAppDriver.h"
#include "portal/PortalStandIn.h"

#include "input/AccessibilityInspector.h"
#include "input/PasteInjector.h"
#include "pipeline/DictationContextCapture.h"
#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/Workspace.h"
#include "platform/linux/wayland/RemoteKeyboard.h"

#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>

namespace talvex {
namespace {

using testing::PortalStandIn;
using testing::TestAppDriver;
using testing::processEventsFor;
using testing::processEventsUntil;

const std::string kSample = "Grüße — 東京 ok";

// The test application cut off from the accessibility bus.
QProcessEnvironment inaccessibleEnvironment() {
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0");
    return env;
}

std::string typed(const std::vector<PortalStandIn::Key>& keys) {
    std::u32string out;
    for (const auto& k : keys)
        if (k.state == 1) out += static_cast<char32_t>(k.value >= 0x1000000 ? k.value - 0x1000000 : k.value);
    return QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size())).toStdString();
}

class WaylandInsertion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-desktop.sh";
        platform::accessibility::startFocusTracking();
    }
    void SetUp() override { setenv("XDG_SESSION_TYPE", "wayland", 1); }
    void TearDown() override {
        wayland::RemoteKeyboard::shared().close();
        unsetenv("XDG_SESSION_TYPE");
    }
};

TEST_F(WaylandInsertion, FocusComesFromTheAccessibilityTreeAndTheFieldIsWrittenDirectly) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    app.setText("line", "Start: ");
    ASSERT_TRUE(app.focus("line"));

    // The active frame's application, not the window manager's window.
    std::optional<platform::workspace::WindowInfo> window;
    ASSERT_TRUE(processEventsUntil([&] { return (window = platform::workspace::activeWindow()).has_value(); }));
    EXPECT_EQ(window->windowId, 0ul);
    EXPECT_EQ(window->pid, static_cast<std::int32_t>(app.pid()));
    EXPECT_FALSE(window->wmClass.empty());
    FlowConfig config;
    EXPECT_EQ(captureDictationContext(config).processIdentifier, static_cast<std::int32_t>(app.pid()));
    // Clients cannot raise others' windows on Wayland.
    EXPECT_FALSE(platform::workspace::activateProcess(static_cast<std::int32_t>(app.pid())));

    EXPECT_EQ(PasteInjector().inject(kSample, 0, static_cast<std::int32_t>(app.pid())),
              PasteInjector::Outcome::inserted);
    EXPECT_EQ(app.text("line").toStdString(), "Start: " + kSample);
    EXPECT_TRUE(portal.keys().empty());  // no synthetic key was needed
}

TEST_F(WaylandInsertion, ApplicationWithoutAccessibilityGetsTypedKeysymsAndNoClipboard) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    TestAppDriver app(inaccessibleEnvironment());
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("line"));
    const std::uint64_t clipboardBefore = platform::clipboard::changeCount();

    EXPECT_EQ(PasteInjector().inject(kSample, 0, std::nullopt), PasteInjector::Outcome::inserted);
    EXPECT_EQ(typed(portal.keys()), kSample);
    EXPECT_EQ(platform::clipboard::changeCount(), clipboardBefore);
}

TEST_F(WaylandInsertion, WithoutAnyWayToTypeTheTextStaysOnTheClipboard) {
    // No portal on the bus and an application the accessibility tree cannot see.
    TestAppDriver app(inaccessibleEnvironment());
    ASSERT_TRUE(app.started());
    app.setClipboard(QStringLiteral("copied earlier"), false);
    ASSERT_TRUE(app.focus("line"));

    EXPECT_EQ(PasteInjector().inject(kSample, 0, std::nullopt), PasteInjector::Outcome::copiedForManualPaste);
    processEventsFor(400);  // longer than any restore would wait
    EXPECT_EQ(platform::clipboard::text(), std::optional<std::string>(kSample));
    EXPECT_EQ(app.text("line"), QString());  // nothing was pasted for the user
}

TEST_F(WaylandInsertion, SensitiveFieldCheckFailsClosedWithoutAFocusedField) {
    {
        // No application with an active window: unknown focus blocks on Wayland only.
        EXPECT_TRUE(AccessibilityInspector::focusedFieldLooksSensitive());
        unsetenv("XDG_SESSION_TYPE");
        EXPECT_FALSE(AccessibilityInspector::focusedFieldLooksSensitive());
        setenv("XDG_SESSION_TYPE", "wayland", 1);
    }
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("password"));
    EXPECT_TRUE(AccessibilityInspector::focusedFieldLooksSensitive());
    ASSERT_TRUE(app.focus("line"));
    EXPECT_FALSE(AccessibilityInspector::focusedFieldLooksSensitive());
}

}  // namespace
}  // namespace talvex
