// Text a quitting program leaves on the clipboard stays pasteable when the
// desktop has a clipboard manager: a stand-in manager on the headless desktop
// takes it over through SAVE_TARGETS before the program's _Exit, and holds it
// afterwards. Without a manager, or with one that never answers, the quit is
// not held up beyond its deadline.
#include "platform/Clipboard.h"

#include "EventLoop.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

using namespace talvex;
using namespace talvex::testing;

namespace {

class Handover : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-clipboard.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        if (manager_.state() != QProcess::NotRunning) {
            manager_.kill();
            manager_.waitForFinished(3000);
        }
        std::filesystem::remove_all(dir_);
    }
    void startManager(QStringList extra = {}) {
        const auto ready = dir_ / "manager.ready";
        manager_.start(CLIPBOARD_MANAGER_STANDIN, QStringList{QString::fromStdString(ready.string())} + extra);
        ASSERT_TRUE(manager_.waitForStarted(5000));
        ASSERT_TRUE(processEventsUntil([&] { return std::filesystem::exists(ready); }, 5000));
    }
    // Runs the quitting program; its printed lines.
    std::string quitWith(const QString& text) {
        QProcess owner;
        owner.start(QUITTING_OWNER, {text});
        EXPECT_TRUE(owner.waitForFinished(15000));
        return owner.readAllStandardOutput().toStdString();
    }
    static std::string figure(const std::string& printed) {
        const auto at = printed.find("handoff_ms ");
        return at == std::string::npos ? "?" : printed.substr(at + 11, printed.find('\n', at) - at - 11);
    }

    std::filesystem::path dir_;
    QProcess manager_;
};

TEST_F(Handover, TheManagerHoldsTheTextAfterTheProgramQuit) {
    startManager();
    const QString text = QString::fromUtf8("Transcript of the talk \u2014 r\u00e9sum\u00e9 \U0001F600");
    const std::string printed = quitWith(text);
    EXPECT_NE(printed.find("handed 1"), std::string::npos) << printed;
    std::cerr << "[figure] clipboard hand-off at quit: " << figure(printed) << " ms" << std::endl;
    EXPECT_TRUE(processEventsUntil([&] { return manager_.readAllStandardOutput().contains("saved"); }, 3000));

    // The program is gone; the text is still there to paste.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), text);
}

TEST_F(Handover, NoManagerOrOneThatNeverAnswersDoesNotHoldTheQuitUp) {
    {
        SCOPED_TRACE("no manager");
        const std::string printed = quitWith("nobody keeps this");
        EXPECT_NE(printed.find("handed 0"), std::string::npos) << printed;
        std::cerr << "[figure] quit without a clipboard manager: hand-off " << figure(printed) << " ms" << std::endl;
    }
    {
        SCOPED_TRACE("a manager that never answers");
        startManager({"--never-answer"});
        QElapsedTimer timer;
        timer.start();
        const std::string printed = quitWith("kept by nobody");
        EXPECT_NE(printed.find("handed 0"), std::string::npos) << printed;
        std::cerr << "[figure] quit with a silent clipboard manager: hand-off " << figure(printed) << " ms, program "
                  << timer.elapsed() << " ms" << std::endl;
    }
}

}  // namespace
