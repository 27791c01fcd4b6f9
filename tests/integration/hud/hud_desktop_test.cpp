// The HUD on a real X server with a real window manager: it must never take
// activation or keyboard focus from the application the user types in, its
// "Yes" button must work by mouse, and a drag must land in config.json.
// A text field runs in a separate process (hud_focus_target) so that window
// activation is decided by the window manager exactly as for any other app.
#include "config/ConfigStore.h"
#include "hud/HudCaptionPanel.h"
#include "hud/HudPanel.h"
#include "hud/LiveCaptionOverlay.h"
#include "hud/SystemPalette.h"
#include "hud/VisualCueHUD.h"

#include "EventLoop.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace talvex {
namespace {

using testing::processEventsFor;
using testing::processEventsUntil;

// Runs a command while the event loop keeps going; returns its trimmed output.
QString run(const QString& program, const QStringList& args, int timeoutMs = 10000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    processEventsUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << " timed out";
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& args) {
    return run(QStringLiteral("xdotool"), args);
}

class FocusTarget {
public:
    FocusTarget() {
        process_.setProgram(QStringLiteral(HUD_FOCUS_TARGET));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~FocusTarget() {
        process_.kill();
        process_.waitForFinished(3000);
    }

    // Starts the field and makes it the active window with keyboard focus.
    bool activate() {
        if (!waitFor([](const QString& l) { return l.startsWith(QStringLiteral("READY ")); })) return false;
        for (const QString& l : lines_) {
            if (l.startsWith(QStringLiteral("READY "))) windowId_ = l.mid(6);
        }
        // The window manager may still be starting: ask again until it obeys.
        for (int attempt = 0; attempt < 10; ++attempt) {
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windowId_});
            if (waitFor([](const QString& l) { return l == QStringLiteral("FOCUS 1"); }, 1000) &&
                processEventsUntil([&] { return isActiveWindow(); }, 1000)) {
                return true;
            }
        }
        return false;
    }

    [[nodiscard]] bool isActiveWindow() const { return xdotool({QStringLiteral("getactivewindow")}) == windowId_; }
    [[nodiscard]] bool lostActivationOrFocus() {
        read();
        for (const QString& l : lines_) {
            if (l == QStringLiteral("ACTIVE 0") || l == QStringLiteral("FOCUS 0")) return true;
        }
        return false;
    }
    void clearLog() {
        read();
        lines_.clear();
    }
    // Types with the real keyboard (XTest) into whatever has focus.
    bool typeAndExpect(const QString& keys, const QString& fullText) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), keys});
        return waitFor([&](const QString& l) { return l == QStringLiteral("TEXT ") + fullText; });
    }
    bool waitFor(const std::function<bool(const QString&)>& match, int timeoutMs = 8000) {
        return processEventsUntil(
            [&] {
                read();
                for (const QString& l : lines_) {
                    if (match(l)) return true;
                }
                return false;
            },
            timeoutMs);
    }
    [[nodiscard]] QString log() const { return lines_.join(QStringLiteral(" | ")); }

private:
    void read() {
        while (process_.canReadLine()) lines_.push_back(QString::fromUtf8(process_.readLine()).trimmed());
    }
    QProcess process_;
    QStringList lines_;
    QString windowId_;
};

HudPanel* panel() {
    return dynamic_cast<HudPanel*>(VisualCueHUD::shared().surface());
}

// Waits until the panel is mapped, placed and fully faded in.
bool panelSettled() {
    return processEventsUntil([] {
        HudPanel* p = panel();
        return p && p->isVisible() && p->windowHandle() && p->windowHandle()->isExposed() &&
               p->windowOpacity() > 0.99;
    });
}

// Waits for the prompt's buttons to take clicks.
bool promptReady() {
    return processEventsUntil([] { return panel() && panel()->acceptsMouse(); }) && panelSettled();
}

void click(QPoint p) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
    processEventsFor(100);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

class HudDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/with-desktop.sh";
        ASSERT_TRUE(target.activate()) << target.log().toStdString();
        VisualCueHUD::shared().configure({0, 0}, false, nullptr);
        target.clearLog();
    }
    void TearDown() override {
        VisualCueHUD::shared().hide();
        processEventsFor(400);
    }
    FocusTarget target;
};

TEST_F(HudDesktopTest, MessagesNeverTakeFocusFromTheTypingField) {
    // From a worker thread, as the dictation pipeline does.
    std::thread([] { VisualCueHUD::shared().show("Listening", SystemPalette::red()); }).join();
    ASSERT_TRUE(panelSettled());
    EXPECT_EQ(panel()->message(), QStringLiteral("Listening"));
    EXPECT_TRUE(target.typeAndExpect(QStringLiteral("hello"), QStringLiteral("hello")));

    VisualCueHUD::shared().show("Transcribing with Gemini\u2026", SystemPalette::purple());
    processEventsFor(300);
    VisualCueHUD::shared().show("Inserted \u2022 0.9s", SystemPalette::green(), 1.0);
    ASSERT_TRUE(panelSettled());
    EXPECT_TRUE(target.typeAndExpect(QStringLiteral(" hud"), QStringLiteral("hello hud")));
    EXPECT_TRUE(target.isActiveWindow());
    EXPECT_FALSE(target.lostActivationOrFocus()) << target.log().toStdString();

    // A message shown while the panel fades out keeps it up.
    VisualCueHUD::shared().hide();
    processEventsFor(100);
    VisualCueHUD::shared().show("Listening", SystemColor::red);
    processEventsFor(600);
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_GT(panel()->windowOpacity(), 0.99);

    // An ordinary message lets clicks through: clicking it starts no drag and
    // still leaves the field focused.
    const QPoint middle = panel()->geometry().center();
    std::vector<std::array<double, 2>> moves;
    VisualCueHUD::shared().setOnHUDPositionChanged([&](std::array<double, 2> p) { moves.push_back(p); });
    VisualCueHUD::shared().show("Copied from History", SystemPalette::green());
    ASSERT_TRUE(panelSettled());
    click(middle);
    processEventsFor(300);
    EXPECT_TRUE(moves.empty());
    EXPECT_FALSE(target.lostActivationOrFocus()) << target.log().toStdString();
}

TEST_F(HudDesktopTest, ClickingYesAnswersThePromptAndKeepsTheFieldFocused) {
    std::optional<bool> answer;
    VisualCueHUD::shared().showCorrectionPrompt("teh", "the", [&](bool yes) { answer = yes; });
    ASSERT_TRUE(promptReady());
    EXPECT_EQ(panel()->message(), QStringLiteral("Add 'teh' \u2192 'the' as a correction?"));

    click(panel()->yesButtonCenter());
    ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    // The HUD fades out after the answer.
    EXPECT_TRUE(processEventsUntil([] { return !panel()->isVisible(); }));

    EXPECT_TRUE(target.isActiveWindow());
    EXPECT_FALSE(target.lostActivationOrFocus()) << target.log().toStdString();
    EXPECT_TRUE(target.typeAndExpect(QStringLiteral("still here"), QStringLiteral("still here")));
}

TEST_F(HudDesktopTest, DraggingThePromptSavesThePositionInTheConfigFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ConfigStore store(std::filesystem::path(dir.path().toStdString()) / "config.json");
    FlowConfig config = store.loadOrCreate();
    ASSERT_EQ(config.hudPosition, (std::array<double, 2>{0, 0}));
    // What the service does with a dragged origin.
    std::vector<std::array<double, 2>> reported;
    VisualCueHUD::shared().configure(config.hudPosition, config.resourceEfficientMode, [&](std::array<double, 2> p) {
        reported.push_back(p);
        config.hudPosition = p;
        store.save(config);
    });

    std::optional<bool> answer;
    VisualCueHUD::shared().showCorrectionPrompt("recieve", "receive", [&](bool yes) { answer = yes; });
    ASSERT_TRUE(promptReady());
    const QPoint start = panel()->pos();
    // Grab the panel beside the dot, away from the buttons.
    const QPoint grab = start + QPoint(14, 23);
    const QPoint offset(-160, -120);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grab.x()), QString::number(grab.y())});
    processEventsFor(100);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    processEventsFor(100);
    for (int step = 1; step <= 4; ++step) {
        const QPoint p = grab + offset * step / 4;
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
        processEventsFor(60);
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(processEventsUntil([&] { return !reported.empty(); })) << "the drag was not reported";

    const std::array<double, 2> expected{double(start.x() + offset.x()), double(start.y() + offset.y())};
    EXPECT_EQ(reported.back(), expected);
    EXPECT_EQ(panel()->pos(), start + offset);
    EXPECT_EQ(ConfigStore(store.configURL()).loadOrCreate().hudPosition, expected) << "saved in config.json";
    EXPECT_FALSE(target.lostActivationOrFocus()) << target.log().toStdString();

    // The prompt still answers after the drag; "No" gives false.
    click(panel()->noButtonCenter());
    ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);

    // Later messages appear at the dragged place.
    VisualCueHUD::shared().show("Inserted \u2022 1.1s", SystemPalette::green());
    ASSERT_TRUE(panelSettled());
    EXPECT_EQ(panel()->pos(), start + offset);
    EXPECT_TRUE(target.isActiveWindow());
    EXPECT_TRUE(target.typeAndExpect(QStringLiteral("ok"), QStringLiteral("ok")));
}

TEST_F(HudDesktopTest, CaptionBarKeepsTheNewestWordsAndNeverTakesFocus) {
    auto& captions = LiveCaptionOverlay::shared();
    captions.setTranslateEnabled(false);
    captions.show();
    auto* bar = dynamic_cast<HudCaptionPanel*>(captions.surface());
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return bar->windowHandle() && bar->windowHandle()->isExposed(); }));

    captions.update("go forward ten meters");
    EXPECT_EQ(bar->shownText(), QStringLiteral("go forward ten meters"));

    QString longText;
    for (int i = 1; i <= 60; ++i) longText += QStringLiteral("word%1 ").arg(i);
    captions.update(longText.toStdString());
    const QString shown = bar->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("\u2026"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("word60"))) << "the newest words stay: " << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral(" word59 "))) << shown.toStdString();
    // Two lines at most in the bar's font and width.
    const auto* label = bar->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    const QRect needed = QFontMetrics(label->font())
                             .boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap | Qt::AlignCenter, shown);
    EXPECT_LE(needed.height(), 2 * QFontMetrics(label->font()).lineSpacing() + 2);

    EXPECT_TRUE(target.typeAndExpect(QStringLiteral("typed"), QStringLiteral("typed")));
    captions.hide();
    EXPECT_TRUE(processEventsUntil([&] { return !bar->isVisible(); }));
    EXPECT_TRUE(target.isActiveWindow());
    EXPECT_FALSE(target.lostActivationOrFocus()) << target.log().toStdString();
}

}  // namespace
}  // namespace talvex
