// The fade of the floating panel both HUD windows are built on: a fade reports
// completion once, and never after something newer took over the opacity or
// the window (a stale report would hide a panel that was just shown again).
#include "hud/FloatingPanel.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <functional>

namespace talvex {
namespace {

using testing::processEventsFor;
using testing::processEventsUntil;

struct Interruption {
    const char* name;
    std::function<void(FloatingPanel&, int& laterDone)> act;
    int firstDoneCalls;  // of the fade the interruption falls into
    int laterDoneCalls;  // of a fade the interruption starts
    bool visibleAfter;
    double opacityAfter;  // negative: not checked (hidden)
};

TEST(FloatingPanelTest, FadeReportsCompletionOnlyWhenNotInterrupted) {
    const Interruption cases[] = {
        {"nothing", [](FloatingPanel&, int&) {}, 1, 0, true, 1.0},
        {"a newer fade",
         [](FloatingPanel& p, int& laterDone) { p.fadeTo(0.5, 0.1, QEasingCurve::InQuad, [&laterDone] { ++laterDone; }); },
         0, 1, true, 0.5},
        {"hideNow", [](FloatingPanel& p, int&) { p.hideNow(); }, 0, 0, false, -1},
        {"setOpacityNow", [](FloatingPanel& p, int&) { p.setOpacityNow(0.3); }, 0, 0, true, 0.3},
    };
    for (const Interruption& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPanel panel(QStringLiteral("Floating panel test"), FloatingPanel::Mouse::passesThrough);
        panel.setBacking(Qt::black, Qt::transparent, 0, 10);
        panel.setFrame({100, 100, 200, 40});
        panel.setOpacityNow(0);
        panel.raiseWithoutActivating();
        ASSERT_TRUE(processEventsUntil([&] { return panel.isVisible(); }));

        int firstDone = 0;
        int laterDone = 0;
        panel.fadeTo(1.0, 0.3, QEasingCurve::OutQuad, [&] { ++firstDone; });
        processEventsFor(60);
        c.act(panel, laterDone);
        processEventsFor(500);

        EXPECT_EQ(firstDone, c.firstDoneCalls);
        EXPECT_EQ(laterDone, c.laterDoneCalls);
        EXPECT_EQ(panel.isVisible(), c.visibleAfter);
        if (c.opacityAfter >= 0) {
            EXPECT_NEAR(panel.windowOpacity(), c.opacityAfter, 0.01);
        }
    }
}

}  // namespace
}  // namespace talvex
