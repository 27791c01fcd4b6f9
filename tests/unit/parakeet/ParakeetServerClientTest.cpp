// The real server script run by the real client, with the stand-in
// sherpa_onnx module in place of the recogniser.
#include "backends/parakeet/ParakeetServerClient.h"
#include "backends/parakeet/ParakeetServerScripts.h"
#include "ParakeetStandIn.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace talvex {
namespace {

using testing::EnvScope;
using testing::StandInModel;
using testing::TempDir;
using testing::writeAnswerWav;

// Returns the text of a ParakeetServerError, or "(no error)" when f returns normally. Other
// exception types pass through and fail the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ParakeetServerError& e) {
        return e.what();
    }
    return "(no error)";
}

class ParakeetServerClientTest : public ::testing::Test {
protected:
    TempDir dir{"talvex-parakeet"};
    StandInModel model{dir.path / "model"};
    EnvScope env{{{"PYTHONPATH", testing::parakeetStandInDir().string()}, {"PYTHONDONTWRITEBYTECODE", "1"}}};

    // findPython ignores its flag and always returns the given path. loadTimeout can be shortened
    // for the timeout test.
    std::shared_ptr<ParakeetServerClient> makeClient(std::string python = "/usr/bin/python3", double loadTimeout = 120) {
        ParakeetServerClient::Options options;
        options.findPython = [python](bool) { return python; };
        options.loadTimeoutSeconds = loadTimeout;
        return std::make_shared<ParakeetServerClient>(options);
    }
    // The WAV carries the answer the test module should reply with. Answers starting with "!"
    // steer it to sleep, exit, write stderr or send long replies.
    std::filesystem::path wav(const std::string& name, const std::string& answer) {
        const auto path = dir.path / (name + ".wav");
        writeAnswerWav(path, answer);
        return path;
    }
    void ready(ParakeetServerClient& client) { client.ensureReady(model.binary.string(), model.model.string()); }
};

TEST(ParakeetServerClientPureTest, VariantAndOKLineDecoding) {
    // usesSherpa is decided on the file suffix, ignoring case. A .nemo file and a path without a
    // file suffix both give false.
    EXPECT_TRUE(ParakeetServerClient::usesSherpa("/m/model.int8.onnx"));
    EXPECT_TRUE(ParakeetServerClient::usesSherpa("/m/MODEL.INT8.ONNX"));
    EXPECT_FALSE(ParakeetServerClient::usesSherpa("/m/parakeet.nemo"));
    EXPECT_FALSE(ParakeetServerClient::usesSherpa("nvidia/parakeet-ctc-0.6b"));

    // Escapes are decoded first, and whitespace is trimmed afterwards, including a decoded
    // newline: "  padded\\n " gives "padded". A payload with an invalid escape comes back
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hello world", "hello world"},
        {"line one\\nline two", "line one\nline two"},
        {"say \\\"hi\\\" \\\\ back", "say \"hi\" \\ back"},
        {"\\u0928\\u092e\\u0938\\u094d\\u0924\\u0947", "\u0928\u092e\u0938\u094d\u0924\u0947"},
        {"  padded\\n ", "padded"},
        {"bad \\x escape", "bad \\x escape"},  // not JSON string content: returned as it is
        {"", ""},
    };
    for (const auto& [payload, text] : cases) EXPECT_EQ(ParakeetServerClient::decodeOKLine(payload), text) << payload;
}

TEST(ParakeetServerClientPureTest, PythonFinderPrefersTheInterpreterWithTheModule) {
    TempDir dir{"talvex-pyfind"};
    EnvScope env{{{"PYTHONPATH", testing::parakeetStandInDir().string()}}};
    // This file runs but always exits 1, so it starts yet can import nothing.
    const auto fake = dir.path / "python3";
    std::ofstream(fake) << "#!/bin/sh\nexit 1\n";
    ::chmod(fake.c_str(), 0755);
    const auto notExecutable = dir.path / "plain";
    std::ofstream(notExecutable) << "x";
    const std::string missing = (dir.path / "missing/python3").string();

    // The finder skips the missing path and the failing script, and takes the first candidate that
    // imports the module.
    EXPECT_EQ(ParakeetServerClient::findPython({missing, fake.string(), "/usr/bin/python3"}, "sherpa_onnx"),
              "/usr/bin/python3");
    // If no candidate has the module, the first candidate that exists and runs is returned.
    EXPECT_EQ(ParakeetServerClient::findPython({missing, fake.string(), "/usr/bin/python3"}, "no_such_module_here"),
              fake.string());
    // If no listed candidate runs, the result is /usr/bin/python3 even though it was not in the
    // list.
    EXPECT_EQ(ParakeetServerClient::findPython({missing, notExecutable.string()}, "sherpa_onnx"), "/usr/bin/python3");
    // Talvex's own environment is asked first.
    EXPECT_EQ(ParakeetServerClient::sherpaCandidates("/h").front(), "/h/.talvex/venv/bin/python3");
    EXPECT_EQ(ParakeetServerClient::sherpaCandidates("/h").size(), 15u);
    EXPECT_EQ(ParakeetServerClient::nemoCandidates("/h").size(), 17u);
}

TEST_F(ParakeetServerClientTest, LoadsOnceAndKeepsRepliesIntact) {
    auto client = makeClient();
    // A new client has no server. ensureReady blocks until the server has loaded.
    EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped);
    ready(*client);
    EXPECT_EQ(client->status(), ParakeetServerClient::Status::ready);
    const int pid = client->serverPid();

    // The script is written beside the placeholder, executable.
    const auto script = model.dir / parakeet::serverScriptName;
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Quotes, a backslash, a newline and non-ASCII text must all survive the round trip through
    // the reply line unchanged.
    const std::string tricky = "He said \"stop\" \\ then\nnext line \u2014 \u0928\u092e\u0938\u094d\u0924\u0947 caf\u00e9";
    EXPECT_EQ(client->sendRequest(wav("a", tricky), 30), tricky);
    EXPECT_EQ(client->sendRequest(wav("b", "second answer"), 30), "second answer");
    EXPECT_EQ(client->sendRequest(wav("silent", ""), 30), "");
    // A request error is this request's only: the server keeps serving.
    EXPECT_EQ(errorOf([&] { client->sendRequest(dir.path / "missing.wav", 30); }).find("missing.wav") != std::string::npos,
              true);
    EXPECT_EQ(client->sendRequest(wav("c", "still here"), 30), "still here");
    ready(*client);
    // A second ensureReady keeps the running server; the pid shows it was not restarted.
    EXPECT_EQ(client->serverPid(), pid);  // the model is loaded once
}

TEST_F(ParakeetServerClientTest, LoadFailuresLeaveTheClientStopped) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::function<void()> before;
        std::string expected;  // the start of the message
    };
    const std::vector<Case> cases = {
        {"missing model", {}, [&] { std::filesystem::remove(model.model); },
         "model.int8.onnx not found at " + model.model.string()},
        {"missing tokens", {}, [&] { std::filesystem::remove(model.tokens); },
         "tokens.txt not found at " + model.tokens.string()},
        {"missing package", {{"PYTHONPATH", dir.path.string()}}, [] {},
         "sherpa_onnx not installed. Re-run the in-app downloader or: pip install sherpa-onnx. Details: "},
        {"model refused", {{"STANDIN_LOAD_ERROR", "bad graph"}}, [] {}, "Failed to load Parakeet ONNX model: bad graph"},
        {"crash while loading", {{"STANDIN_LOAD_CRASH", "1"}, {"STANDIN_LOAD_STDERR", "5000"}}, [] {},
         "Parakeet crashed during model load. stderr:\n" + std::string(800, 'w')},
        {"crash without output", {{"STANDIN_LOAD_CRASH", "1"}}, [] {},
         "Parakeet crashed during model load. stderr:\n(no stderr)"},
    };
    // Fresh model files are made for each case, since some cases delete them. The case's
    // environment is set before the client starts.
    for (const auto& c : cases) {
        StandInModel fresh{dir.path / "model"};
        EnvScope scoped(c.env);
        c.before();
        auto client = makeClient();
        const std::string message = errorOf([&] { ready(*client); });
        EXPECT_EQ(message.substr(0, c.expected.size()), c.expected) << c.name;
        // The 5000 bytes of stderr are cut to 800 characters, and nothing follows them in the
        // message.
        if (c.name == "crash while loading") {
            EXPECT_EQ(message, c.expected) << "at most 800 characters of stderr";
        }
        EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped) << c.name;
        // After a failed load, a request is refused at once, without starting a server.
        EXPECT_EQ(errorOf([&] { client->sendRequest(wav("x", "x"), 5); }), "Parakeet server is not running") << c.name;
    }
}

TEST_F(ParakeetServerClientTest, UnstartablePythonFailsAndTheNextCallTriesAgain) {
    auto client = makeClient((dir.path / "no/python3").string());
    const std::string first = errorOf([&] { ready(*client); });
    EXPECT_NE(first.find("no/python3"), std::string::npos) << first;
    EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped);
    // The second call starts again rather than reusing the first failure, and fails with the same
    // text.
    EXPECT_EQ(errorOf([&] { ready(*client); }), first);
}

TEST_F(ParakeetServerClientTest, LoadTimeout) {
    // Loading is made to take 30 s against a 0.5 s limit, so the wait can only end by timeout.
    EnvScope slow{{{"STANDIN_LOAD_SECONDS", "30"}}};
    auto client = makeClient("/usr/bin/python3", 0.5);
    EXPECT_EQ(errorOf([&] { ready(*client); }),
              "Parakeet model did not load within 120 s. The first launch downloads a ~400 MB model \u2014 check your "
              "internet connection.");
    EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped);
}

TEST_F(ParakeetServerClientTest, StderrFloodDuringARequestDoesNotStallTheServer) {
    // A megabyte of stderr during loading, then 10485760 bytes during one request. The reply must
    // still arrive and the next request must still be served.
    EnvScope noisy{{{"STANDIN_LOAD_STDERR", "1000000"}}};  // a chatty load too
    auto client = makeClient();
    ready(*client);
    EXPECT_EQ(client->sendRequest(wav("loud", "!stderr:10485760:after the noise"), 30), "after the noise");
    EXPECT_EQ(client->sendRequest(wav("next", "quiet again"), 30), "quiet again");
}

TEST_F(ParakeetServerClientTest, ServerDyingMidRequestIsReportedAndReplaced) {
    // The server dies in two ways: it exits on its own during a request ("!exit"), or it is killed
    // from outside while sleeping 20 s.
    for (const bool killedFromOutside : {false, true}) {
        auto client = makeClient();
        ready(*client);
        const int pid = client->serverPid();
        std::string message;
        if (killedFromOutside) {
            auto request = std::async(std::launch::async, [&] {
                return errorOf([&] { client->sendRequest(wav("slow", "!sleep:20:never"), 30); });
            });
            // The 300 ms pause lets the request reach the server before the kill. The 5-second
            // wait is well under the 30 s request timeout, so the client must notice the death and
            // not simply time out.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(pid, SIGKILL);
            ASSERT_EQ(request.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            message = request.get();
        } else {
            message = errorOf([&] { client->sendRequest(wav("exit", "!exit"), 30); });
        }
        EXPECT_EQ(message.rfind("Parakeet server stopped during transcription", 0), 0u) << message;
        EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped);
        ready(*client);
        EXPECT_NE(client->serverPid(), pid);
        EXPECT_EQ(client->sendRequest(wav("after", "new server"), 30), "new server");
    }
}

TEST_F(ParakeetServerClientTest, ServerKilledBetweenRequestsIsRestartedByEnsureReady) {
    auto client = makeClient();
    ready(*client);
    const int pid = client->serverPid();
    ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // sendRequest does not restart a dead server; only ensureReady does.
    EXPECT_EQ(errorOf([&] { client->sendRequest(wav("a", "x"), 5); }), "Parakeet server is not running");
    ready(*client);
    EXPECT_NE(client->serverPid(), pid);
    EXPECT_EQ(client->sendRequest(wav("b", "back"), 30), "back");
}

// Signal 0 checks that the process exists without sending a signal.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

// A server that does not answer in time (hung, or a reply lost) is ended: the
// next request goes to a new one and gets its own answer, never an old one.
TEST_F(ParakeetServerClientTest, AfterATimeoutTheServerIsReplacedAndTheNextRequestGetsItsOwnAnswer) {
    auto client = makeClient();
    // The first reply comes 2 s after a 1 s timeout, the second never comes. If the first late
    // reply were read later, it would be taken as the next request's answer; the checks below rule
    // that out.
    for (const char* late : {"!sleep:2:previous recording", "!sleep:600:hung"}) {
        ready(*client);
        const int pid = client->serverPid();
        EXPECT_EQ(errorOf([&] { client->sendRequest(wav("slow", late), 1); }),
                  "Parakeet transcription timed out after 1 s")
            << late;
        EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped) << late;
        EXPECT_FALSE(alive(pid)) << late;
        ready(*client);
        EXPECT_NE(client->serverPid(), pid);
        EXPECT_EQ(client->sendRequest(wav("next", "this recording"), 30), "this recording") << late;
        EXPECT_EQ(client->sendRequest(wav("then", "the one after"), 30), "the one after") << late;
    }
}

// A reply line is read once however it arrives and refused past 1 MB; the
// server is replaced.
TEST_F(ParakeetServerClientTest, AReplyLongerThanOneMegabyteEndsTheServer) {
    auto client = makeClient();
    ready(*client);
    // 900000 characters fit under the 1 MB limit; 3000000 do not.
    EXPECT_EQ(client->sendRequest(wav("fits", "!long:900000"), 30), std::string(900000, 'x'));
    const int pid = client->serverPid();
    EXPECT_EQ(errorOf([&] { client->sendRequest(wav("huge", "!long:3000000"), 30); }),
              "Parakeet server sent a reply longer than 1 MB; it starts again with the next request.");
    EXPECT_FALSE(alive(pid));
    ready(*client);
    EXPECT_EQ(client->sendRequest(wav("after", "short again"), 30), "short again");
}

// Quitting ends the server, also one still loading that reads nothing.
TEST_F(ParakeetServerClientTest, StopEndsTheServerEvenWhileItLoads) {
    auto client = makeClient();
    ready(*client);
    int pid = client->serverPid();
    client->stop();
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped);

    EnvScope slow{{{"STANDIN_LOAD_SECONDS", "60"}}};
    client->prewarm(model.binary.string(), model.model.string());
    // prewarm returns before the server starts. This polls for up to 5 s (500 × 10 ms) for a pid.
    for (int i = 0; i < 500 && client->serverPid() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = client->serverPid();
    ASSERT_GT(pid, 0);
    client->stop();
    EXPECT_FALSE(alive(pid));
    // The status may change shortly after stop returns, so it is polled for up to 5 s.
    for (int i = 0; i < 500 && client->status() != ParakeetServerClient::Status::stopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped);
}

// Descriptors the parent opened without close-on-exec (as libraries do) do
// not reach the server.
TEST_F(ParakeetServerClientTest, TheServerInheritsNoDescriptorAboveTheStandardThree) {
    const int leaked = ::open(model.tokens.c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    auto client = makeClient();
    ready(*client);
    std::vector<std::string> open;
    // Reads the targets of the server's open descriptors from /proc. The leaked file must not be
    // among them.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(client->serverPid()) + "/fd")) {
        std::error_code ec;
        open.push_back(std::filesystem::read_symlink(fd.path(), ec).string());
    }
    ::close(leaked);
    for (const auto& target : open) EXPECT_NE(target, model.tokens.string());
}

// A model file larger than the memory at hand (a sparse 60 GB file) is refused
// with its size before any server starts.
TEST_F(ParakeetServerClientTest, AModelLargerThanMemoryIsRefusedBeforeTheServerStarts) {
    // A sparse file of 60 << 30 bytes, reported as 61440 MB (60 × 1024), without using that much
    // disk.
    std::filesystem::resize_file(model.model, 60ull << 30);
    auto client = makeClient();
    const std::string message = errorOf([&] { ready(*client); });
    EXPECT_EQ(message.rfind("The Parakeet model model.int8.onnx needs 61440 MB of memory, but only ", 0), 0u) << message;
    EXPECT_NE(message.find(" is available. Choose a smaller model, or close other programs."), std::string::npos);
    EXPECT_EQ(client->serverPid(), -1);
    EXPECT_EQ(client->status(), ParakeetServerClient::Status::stopped);
}

TEST_F(ParakeetServerClientTest, ConcurrentStartersShareOneServer) {
    // The half-second load keeps the server starting while the second thread calls ensureReady.
    EnvScope slow{{{"STANDIN_LOAD_SECONDS", "0.5"}}};
    auto client = makeClient();
    client->prewarm(model.binary.string(), model.model.string());
    EXPECT_EQ(client->status(), ParakeetServerClient::Status::starting);
    auto other = std::async(std::launch::async, [&] { ready(*client); return client->serverPid(); });
    ready(*client);
    // Both callers see the same pid, so one server was started.
    EXPECT_EQ(other.get(), client->serverPid());
    // Requests from two threads are answered each with its own text.
    auto a = std::async(std::launch::async, [&] { return client->sendRequest(wav("ta", "from a"), 30); });
    auto b = std::async(std::launch::async, [&] { return client->sendRequest(wav("tb", "from b"), 30); });
    EXPECT_EQ(a.get(), "from a");
    EXPECT_EQ(b.get(), "from b");
}

TEST_F(ParakeetServerClientTest, WaitingForAFailedPrewarmReportsIt) {
    // The prewarm fails after 0.3 s. A caller waiting in ensureReady gets the general message, not
    // the load error's text.
    EnvScope failing{{{"STANDIN_LOAD_SECONDS", "0.3"}, {"STANDIN_LOAD_ERROR", "nope"}}};
    auto client = makeClient();
    client->prewarm(model.binary.string(), model.model.string());
    EXPECT_EQ(errorOf([&] { ready(*client); }), "Parakeet server failed to start");
}

}  // namespace
}  // namespace talvex
