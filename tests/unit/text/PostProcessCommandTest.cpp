// `talvex --post-process`: text in, cleaned text out, with the user's switches.
#include "text/PostProcessCommand.h"
#include "config/FlowConfig.h"
#include "text/TranscriptPostProcessor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace talvex {
namespace {

// Standard input as a file holding `text`, read from its start.
struct InputFile {
    int fd;
    // The text goes into an anonymous memory file. The offset is rewound so the command reads from
    // the start, as it would from redirected stdin.
    explicit InputFile(const std::string& text) : fd(::memfd_create("stdin", MFD_CLOEXEC)) {
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::lseek(fd, 0, SEEK_SET);
    }
    ~InputFile() { ::close(fd); }
};

struct Outcome {
    int status;
    std::string out, err;
};

// Runs the command on an open descriptor and captures its status and both streams. limit defaults
// to the production input cap.
Outcome run(const FlowConfig& config, int fd, std::size_t limit = kPostProcessInputLimit) {
    std::ostringstream out, err;
    const int status = runPostProcessCommand(config, fd, out, err, limit);
    return {status, out.str(), err.str()};
}

// Wraps the text in an InputFile that lives only for this call.
Outcome run(const std::string& text, const FlowConfig& config = FlowConfig::defaults()) {
    InputFile in(text);
    return run(config, in.fd);
}

TEST(PostProcessCommand, CleansAllOfStandardInput) {
    // The output has fillers removed, "comma" and "full stop" turned into marks, and "new
    // paragraph" turned into a blank line. It ends with exactly one newline.
    const Outcome r = run("um hello comma world\nnew paragraph second part full stop\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello, world\n\nsecond part.\n");
    EXPECT_EQ(r.err, "");
}

TEST(PostProcessCommand, UsesTheGivenConfiguration) {
    FlowConfig config = FlowConfig::defaults();
    config.stripFillers = false;
    config.replacements = {{"asap", "as soon as possible"}};
    // Fillers are kept because stripFillers is off, while the custom replacement still applies.
    EXPECT_EQ(run("um reply asap", config).out, "um reply as soon as possible\n");
}

TEST(PostProcessCommand, EmptyInputPrintsNothingAndInvalidBytesComeOutReplaced) {
    // Whitespace-only input prints nothing, not even a newline.
    EXPECT_EQ(run("  \n ").out, "");
    // Each invalid byte becomes the 3-byte UTF-8 replacement character.
    EXPECT_EQ(run(std::string("caf\xC3 ok\xFF")).out, "caf\xEF\xBF\xBD ok\xEF\xBF\xBD\n");
}

TEST(PostProcessCommand, ReadsAPipeAsTheTextArrivesEvenWithoutBlocking) {
    int fds[2];
    // pipe2 flags apply to both ends, so reads can return EAGAIN. The command must then wait for
    // more data instead of treating it as the end.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);  // a writer that set O_NONBLOCK on the shared pipe
    std::thread writer([w = fds[1]] {
        for (const char* piece : {"um first part ", "and the second ", "part full stop"}) {
            // The pauses leave the pipe empty between pieces, so reads happen while the writer is
            // still going.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_GT(::write(w, piece, std::char_traits<char>::length(piece)), 0);
        }
        ::close(w);
    });
    // Returns only once the writer closes its end, and the thread is joined after that.
    const Outcome r = run(FlowConfig::defaults(), fds[0]);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "first part and the second part.\n");
}

TEST(PostProcessCommand, RefusesAFolderAndEndlessOrOversizedInput) {
    // A directory opens read-only without error, so the command itself must detect it and refuse.
    const int folder = ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    Outcome r = run(FlowConfig::defaults(), folder);
    ::close(folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Standard input is a folder, not text."), std::string::npos) << r.err;

    // /dev/zero never ends: reading stops just past the limit.
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    r = run(FlowConfig::defaults(), zero);
    ::close(zero);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("more than 16 MB of text"), std::string::npos) << r.err;

    // A 1000-byte input with limit 1000 passes and 1001 bytes fails, so the limit is inclusive.
    InputFile exactlyAtLimit(std::string(1000, 'a'));
    EXPECT_EQ(run(FlowConfig::defaults(), exactlyAtLimit.fd, 1000).status, 0);
    InputFile overLimit(std::string(1001, 'a'));
    r = run(FlowConfig::defaults(), overLimit.fd, 1000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("more than 1000 bytes of text"), std::string::npos) << r.err;
}

// Under an address-space limit the text cannot be converted: the command says
// so and fails instead of printing an empty result with status 0. Run in a
// child, whose limit is its current size plus room for the input but not for
// the work on it. (The sanitizers reserve terabytes of address space.)
TEST(PostProcessCommand, RunningOutOfMemoryIsAnErrorNotAnEmptyResult) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    std::string text;
    while (text.size() < 12 * 1024 * 1024) text += "word ";
    InputFile in(text);
    // Frees the string before fork; the text now lives only in the memory file.
    std::string().swap(text);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reads its VmSize in kB and caps its address space 40 MiB above that. This is room
    // for the 12 MiB input but, per the comment above, not for processing it.
    if (child == 0) {
        std::size_t vmBytes = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) vmBytes = std::stoull(line.substr(7)) * 1024;
        const rlimit limit{vmBytes + 40 * 1024 * 1024, vmBytes + 40 * 1024 * 1024};
        ::setrlimit(RLIMIT_AS, &limit);
        std::ostringstream out, err;
        const int code = runPostProcessCommand(FlowConfig::defaults(), in.fd, out, err);
        // The report is status, output length and error text, joined by "|".
        const std::string report = std::to_string(code) + "|" + std::to_string(out.str().size()) + "|" + err.str();
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    // The parent closed its write end, so the read reaches end-of-file once the child exits.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    // "1|0|" means status 1 and nothing written to stdout.
    EXPECT_EQ(report.substr(0, 4), "1|0|") << report;
    EXPECT_NE(report.find("Not enough memory to clean up the text."), std::string::npos) << report;
#endif
}

// A too-long expansion is said, and the text comes out as it went in.
TEST(PostProcessCommand, SnippetsOverTheLimitAreSaidAndLeftUnexpanded) {
    FlowConfig config = FlowConfig::defaults();
    config.autoPunctuation = false;
    // Each expansion is half the limit, so three uses need one and a half times the limit. Auto
    // punctuation is off so the output can be compared with the input unchanged.
    config.snippets = {{"sig", std::string(kSnippetExpansionLimit / 2, 'x')}};
    const Outcome r = run("sig sig sig", config);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sig sig sig\n");
    EXPECT_EQ(r.err, std::string(kSnippetsTooLongMessage) + "; the text is left unexpanded.\n");
}

}  // namespace
}  // namespace talvex
