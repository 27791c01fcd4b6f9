// Dictation end to end into one real application of each insertion class:
// terminals that paste only the primary selection with Shift+Insert (xterm,
// rxvt-unicode), terminals that paste the clipboard with Ctrl+Shift+V (st,
// lxterminal), a GTK 3 field (direct accessibility write) and a browser
// textarea (clipboard and Ctrl+V). Each application is the one Debian ships;
// scripts/install-deps.sh installs them, and a missing one fails its row.
#include "EventLoop.h"
#include "RunProcess.h"
#include "TalvexProcess.h"

#include "../integration/audio/MicFeeder.h"
#include "../unit/audio/SpeechTestData.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace talvex::testing;

namespace {

const std::string kSpoken = "Go forward ten meters.";  // goforward.raw, formatted locally
constexpr int kRestoreDelayMs = 1000;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The loopback server the browser page comes from and reports to: whether the
// textarea has the keyboard focus, and its value after every edit.
class PageServer {
public:
    PageServer() {
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
        server_.Post("/focus", [this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            focused_ = req.body == "true";
        });
        server_.Post("/value", [this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            value_ = req.body;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    [[nodiscard]] bool focused() {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    [[nodiscard]] std::string value() {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    static constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Talvex textarea</title></head>
<body><textarea id="field" rows="6" cols="60" autofocus></textarea>
<script>
const field = document.getElementById('field');
const post = (path, body) => fetch(path, {method: 'POST', body: body});
const reportFocus = () => post('/focus', String(document.hasFocus() && document.activeElement === field));
field.addEventListener('input', () => post('/value', field.value));
window.addEventListener('focus', () => { field.focus(); reportFocus(); });
field.focus();
setInterval(reportFocus, 200);
</script></body></html>)";

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    bool focused_ = false;
    std::string value_;
};

enum class Readout {
    terminalLine,   // runs `sh -c 'cat > OUT'`: Return hands the line to cat
    printedOnExit,  // zenity --entry: Return confirms, the entry is printed
    pageValue,      // the page reports the textarea's value
};

struct Paths {
    std::string out;
    std::string profile;
    std::string url;
};

struct Target {
    const char* name;
    const char* program;
    Readout readout;
    QStringList (*arguments)(const Paths&);
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

QString catInto(const Paths& p) { return QString::fromStdString("cat > '" + p.out + "'"); }

const Target kTargets[] = {
    {"xterm", "xterm", Readout::terminalLine, [](const Paths& p) { return QStringList{"-e", "sh", "-c", catInto(p)}; }},
    {"rxvt_unicode", "urxvt", Readout::terminalLine,
     [](const Paths& p) { return QStringList{"-e", "sh", "-c", catInto(p)}; }},
    {"st", "stterm", Readout::terminalLine, [](const Paths& p) { return QStringList{"-e", "sh", "-c", catInto(p)}; }},
    {"lxterminal_vte", "lxterminal", Readout::terminalLine,
     [](const Paths& p) { return QStringList{"--no-remote", "--command=sh -c \"" + catInto(p) + "\""}; }},
    {"zenity_gtk3", "zenity", Readout::printedOnExit,
     [](const Paths&) { return QStringList{"--entry", "--title=Talvex entry", "--text=Dictate here"}; }},
    {"chromium_textarea", "chromium", Readout::pageValue,
     [](const Paths& p) {
         return QStringList{"--no-sandbox", "--user-data-dir=" + QString::fromStdString(p.profile), "--no-first-run",
                            "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            "--disable-features=Translate,MediaRouter", "--new-window", QString::fromStdString(p.url)};
     }},
};

class InsertionClasses : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-e2e.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(dir_ / "home" / ".talvex");
        std::filesystem::create_directories(dir_ / "profile");
        paths_ = {(dir_ / "out.txt").string(), (dir_ / "profile").string(), page_.url()};
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
    }
    void TearDown() override {
        talvex_.reset();
        if (app_.state() != QProcess::NotRunning) {
            app_.terminate();
            if (!app_.waitForFinished(5000)) app_.kill();
            app_.waitForFinished(2000);
        }
        // The browser's helper processes outlive it for a moment, writing into
        // the profile; they are found by the profile's unique path.
        const auto helpers = [&] { return runProcess("/usr/bin/pgrep", {"-f", paths_.profile}); };
        if (!paths_.profile.empty() && !processEventsUntil([&] { return helpers().exitStatus != 0; }, 5000)) {
            std::istringstream pids(helpers().out);
            for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
        }
        mic_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The first visible window of the application's process, once it shows.
    std::string waitForWindow(int timeoutMs) {
        std::string window;
        processEventsUntil(
            [&] {
                const auto r = runProcess("/usr/bin/xdotool",
                                          {"search", "--onlyvisible", "--pid", std::to_string(app_.processId())});
                if (r.exitStatus == 0) window = r.out.substr(0, r.out.find('\n'));
                return !window.empty() || app_.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return window;
    }

    static void xdotool(const std::vector<std::string>& args) {
        const auto r = runProcess("/usr/bin/xdotool", args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }

    std::filesystem::path dir_;
    Paths paths_;
    PageServer page_;
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<Talvex> talvex_;
    QProcess app_;
};

TEST_P(InsertionClasses, DictatedTextArrivesInTheFocusedApplication) {
    const Target target = GetParam();
    const auto started = std::chrono::steady_clock::now();
    // The clipboard (and primary selection) is put back a second after the
    // paste: a browser on a loaded machine may ask for it later than the
    // default quarter second.
    std::ofstream(dir_ / "home" / ".talvex" / "config.json") << R"({"clipboardRestoreDelayMs": )" << kRestoreDelayMs << "}";
    talvex_ = std::make_unique<Talvex>(dir_ / "home", std::map<std::string, std::string>{});
    ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();

    app_.setStandardErrorFile(QString::fromStdString((dir_ / "stderr.txt").string()));
    app_.start(target.program, target.arguments(paths_));
    ASSERT_TRUE(app_.waitForStarted(5000))
        << target.program << " could not be started (" << app_.errorString().toStdString()
        << "); scripts/install-deps.sh installs it";
    const std::string window = waitForWindow(20000);
    ASSERT_FALSE(window.empty()) << target.program << " showed no window\n"
                                 << fileText(dir_ / "stderr.txt");
    // Activation is up to the window manager: ask, then wait until it did.
    xdotool({"windowactivate", window});
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto r = runProcess("/usr/bin/xdotool", {"getactivewindow"});
            return r.exitStatus == 0 && r.out.substr(0, r.out.find('\n')) == window;
        },
        5000))
        << target.program << "'s window did not become active";
    if (target.readout == Readout::terminalLine) {
        ASSERT_TRUE(processEventsUntil([&] { return std::filesystem::exists(paths_.out); }, 10000))
            << "the shell in " << target.program << " did not start";
    }
    if (target.readout == Readout::pageValue) {
        ASSERT_TRUE(processEventsUntil([&] { return page_.focused(); }, 20000)) << "the textarea never had the focus";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Hold the hotkey while the speech plays. The recording starts after the
    // context of the focused application was read, which takes a while the
    // first time an application is asked for its accessibility tree.
    xdotool({"keydown", "Control_L"});
    const auto pressed = std::chrono::steady_clock::now();
    const bool recording = talvex_->waitForLine("Recording (", 10000).has_value();
    const auto startDelay = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    if (!recording) xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(recording) << talvex_->output();
    mic_->enqueue(readRawSamples(speechTestFile("goforward.raw")));
    mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
    const bool written = mic_->waitUntilWritten(20.0);
    xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(written) << "nothing recorded from the microphone\n" << talvex_->output();
    const auto inserted = talvex_->waitForLine("Inserted: ");
    ASSERT_TRUE(inserted) << talvex_->output();
    EXPECT_EQ(*inserted, "Inserted: " + kSpoken);

    switch (target.readout) {
        case Readout::terminalLine: {
            // The paste has landed once the selections are due to be put back.
            std::this_thread::sleep_for(std::chrono::milliseconds(kRestoreDelayMs + 300));
            xdotool({"key", "Return"});
            EXPECT_TRUE(processEventsUntil([&] { return fileText(paths_.out) == kSpoken + "\n"; }, 5000))
                << "the terminal's program read: \"" << fileText(paths_.out) << "\"\n" << talvex_->output();
            break;
        }
        case Readout::printedOnExit: {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRestoreDelayMs + 300));
            xdotool({"key", "Return"});
            ASSERT_TRUE(processEventsUntil([&] { return app_.state() == QProcess::NotRunning; }, 5000));
            EXPECT_EQ(app_.readAllStandardOutput().toStdString(), kSpoken + "\n") << talvex_->output();
            break;
        }
        case Readout::pageValue:
            EXPECT_TRUE(processEventsUntil([&] { return page_.value() == kSpoken; }, 5000))
                << "the textarea holds: \"" << page_.value() << "\"\n" << talvex_->output();
            break;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("seconds", std::to_string(seconds));
    std::cout << "[ row ] " << target.name << ": " << seconds << " s (recording started " << startDelay
              << " s after the press)" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(OneApplicationPerClass, InsertionClasses, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
