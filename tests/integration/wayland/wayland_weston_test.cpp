// A native Wayland application in a real compositor (weston nested in the
// test desktop's X server), seen from Talvex as an X11 client: its focus is
// found through the accessibility tree alone and dictated text is written
// into it directly.
#include "EventLoop.h"
#include "TestAppDriver.h"
#include "wayland/NestedWeston.h"

#include "input/AccessibilityInspector.h"
#include "input/PasteInjector.h"
#include "pipeline/DictationContextCapture.h"
#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/Workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace talvex {
namespace {

using testing::NestedWeston;
using testing::TestAppDriver;
using testing::processEventsUntil;

TEST(WaylandWeston, NativeClientIsFoundAndWrittenThroughTheAccessibilityTreeAlone) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-desktop.sh";
    platform::accessibility::startFocusTracking();
    NestedWeston weston;
    ASSERT_TRUE(weston.start()) << "weston (with its X11 backend) did not start";
    TestAppDriver app(weston.clientEnvironment());
    ASSERT_TRUE(app.started());
    app.setText("line", "Start: ");
    ASSERT_TRUE(app.focus("line")) << "the compositor never gave the window focus";
    const auto pid = static_cast<std::int32_t>(app.pid());

    // The X server knows only weston's own window, never the application's.
    unsetenv("XDG_SESSION_TYPE");
    const auto x11View = platform::workspace::activeWindow();
    EXPECT_TRUE(!x11View || x11View->pid != pid);

    setenv("XDG_SESSION_TYPE", "wayland", 1);
    std::optional<platform::workspace::WindowInfo> window;
    ASSERT_TRUE(processEventsUntil([&] { return (window = platform::workspace::activeWindow()).has_value(); }));
    EXPECT_EQ(window->pid, pid);
    FlowConfig config;
    EXPECT_EQ(captureDictationContext(config).processIdentifier, pid);

    const std::string sample = "Grüße aus Wayland — 東京";
    EXPECT_EQ(PasteInjector().inject(sample, 0, pid), PasteInjector::Outcome::inserted);
    EXPECT_EQ(app.text("line").toStdString(), "Start: " + sample);

    ASSERT_TRUE(app.focus("password"));
    EXPECT_TRUE(AccessibilityInspector::focusedFieldLooksSensitive());
    ASSERT_TRUE(app.focus("editor"));
    EXPECT_FALSE(AccessibilityInspector::focusedFieldLooksSensitive());
    unsetenv("XDG_SESSION_TYPE");
}

TEST(WaylandWeston, TextLeftForTheUserReachesTheCompositorsClipboard) {
    NestedWeston weston;
    ASSERT_TRUE(weston.start());
    TestAppDriver app(weston.clientEnvironment());
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("line"));
    app.setClipboard(QStringLiteral("copied earlier"), false);

    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("WAYLAND_DISPLAY", weston.clientEnvironment().value("WAYLAND_DISPLAY").toUtf8().constData(), 1);
    const std::string text = "Grüße — 東京";
    const std::uint64_t x11Before = platform::clipboard::changeCount();
    ::testing::internal::CaptureStdout();
    platform::clipboard::setTextForManualPaste(text);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("wl-copy"), std::string::npos) << out;
    EXPECT_EQ(platform::clipboard::changeCount(), x11Before);  // the X11 clipboard was not needed
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    // The native application pastes what wl-copy serves, not the X11 clipboard.
    EXPECT_TRUE(processEventsUntil([&] { return app.clipboard().value("text").toString().toStdString() == text; }))
        << app.clipboard().value("text").toString().toStdString();
}

}  // namespace
}  // namespace talvex
