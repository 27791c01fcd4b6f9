// Downloading to disk against the loopback server: the file arrives whole and
// checked, and no failure (status, size, checksum, cancel, refused address)
// leaves a partial file or touches what was there before.
#include "backends/net/FileDownload.h"

#include "LoopbackHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace talvex {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Server = testing::LoopbackHttpServer;
using Reply = Server::Reply;

Reply octets(std::string body) {
    Reply reply;
    reply.body = std::move(body);
    reply.contentType = "application/octet-stream";
    return reply;
}

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder under the system temp directory, named from the process id
        // and the test name, for example
        // "talvex-download-4242-CancelEndsTheTransferAndLeavesNoFile". Different tests and
        // concurrent runs therefore never share files.
        folder_ = fs::temp_directory_path() / ("talvex-download-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing before creating clears leftovers from an earlier crashed run, which namesIn
        // would otherwise report as extra entries.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    // Runs even when a test fails, so no folder outlives its test.
    void TearDown() override { fs::remove_all(folder_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Sorted so comparisons against expected vectors do not depend on directory iteration order.
    // Every entry is listed, including any stray temporary file, which is how the tests notice a
    // partial download left behind.
    std::vector<std::string> namesIn(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Turns a FileDownloadError into its message and a success into "(no error)", so a HasSubstr
    // check then fails with a readable value. Exceptions of any other type propagate and fail the
    // test.
    static std::string errorOf(const std::string& url, const fs::path& target, const FileDownloadOptions& options) {
        try {
            downloadFile(url, target, options);
        } catch (const FileDownloadError& e) {
            return e.what();
        }
        return "(no error)";
    }

    fs::path folder_;
    Server server_;
};

TEST_F(FileDownloadTest, ArrivesWholeWithProgressIntoAFolderItCreates) {
    // 3 << 20 is 3,145,728 bytes, filled with a position-dependent pattern so that a dropped,
    // repeated or reordered chunk changes the content compared below.
    std::string body(3 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 5);
    server_.route("GET", "/models/model.bin", octets(body));

    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    FileDownloadOptions options;
    options.expectedSize = body.size();
    // Records every (received, total) pair in call order so the checks below can inspect the whole
    // sequence.
    options.onProgress = [&](std::uint64_t received, std::uint64_t total) { progress.emplace_back(received, total); };
    // Neither "models" nor "nested" exists yet, so downloadFile has to create the parent folders
    // itself.
    const fs::path target = folder_ / "models" / "nested" / "model.bin";
    downloadFile(server_.url("/models/model.bin"), target, options);

    EXPECT_EQ(read(target), body);
    // Only model.bin sits in the folder, so nothing from the transfer is left beside it.
    EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"model.bin"});
    ASSERT_FALSE(progress.empty());
    // Each report's received count is at least the previous one.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(progress.back().first, body.size());
    EXPECT_EQ(progress.back().second, body.size());
    EXPECT_THAT(server_.requests().front().header("user-agent"), HasSubstr("Talvex/"));
}

// A good download first creates ok.bin. Each failing case then runs against an existing file,
// which must survive unchanged.
TEST_F(FileDownloadTest, ChecksumAndSizeAreCheckedBeforeTheRename) {
    // SHA-1 of "abc" (FIPS 180 test vector).
    const std::string abcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    server_.route("GET", "/abc", octets("abc"));

    FileDownloadOptions good;
    good.expectedSize = 3;
    good.expectedSha1 = abcSha1;
    downloadFile(server_.url("/abc"), folder_ / "ok.bin", good);
    EXPECT_EQ(read(folder_ / "ok.bin"), "abc");

    // Each case gives the expected size (nullopt for none), the checksum string and a fragment of
    // the expected message. For example, the server sends 3 bytes, so expecting 10 reports "3
    // bytes of 10 bytes", and expecting 2 reports it as larger.
    const struct {
        const char* name;
        std::string path;
        std::optional<std::uint64_t> size;
        std::string sha1;
        const char* message;
    } cases[] = {
        {"wrong checksum", "/abc", 3, "0000000000000000000000000000000000000000", "is damaged"},
        {"shorter than published", "/abc", 10, "", "was cut short (3 bytes of 10 bytes)"},
        {"longer than published", "/abc", 2, "", "larger than the expected 2 bytes"},
        {"missing on the server", "/nothing-here", std::nullopt, "", "answered HTTP 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder_ / "existing.bin";
        { std::ofstream(target, std::ios::binary) << "what was there before"; }
        FileDownloadOptions options;
        options.expectedSize = c.size;
        options.expectedSha1 = c.sha1;
        EXPECT_THAT(errorOf(server_.url(c.path), target, options), HasSubstr(c.message));
        EXPECT_EQ(read(target), "what was there before");
        // The folder still holds only these two names: no partial file from any failed case
        // remains.
        EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"existing.bin", "ok.bin"}));
    }
}

// A reply without a length is stopped once past the bound: the endless one
// too, and nothing of it is kept.
TEST_F(FileDownloadTest, ABoundStopsRepliesThatSendNoLength) {
    // 100 * 1024 is 102,400 bytes, sent chunked so the client learns no length in advance.
    Reply finite = octets(std::string(100 * 1024, 'f'));
    finite.chunked = true;
    // Marked endless, this reply does not finish on its own; only the client's bound can stop it.
    Reply endless = octets(std::string(64 * 1024, 'e'));
    endless.endless = true;
    server_.route("GET", "/finite", finite);
    server_.route("GET", "/endless", endless);

    FileDownloadOptions options;
    options.maximumSize = 100 * 1024;
    // A bound equal to the body size succeeds, so the bound is inclusive.
    downloadFile(server_.url("/finite"), folder_ / "fits.bin", options);
    EXPECT_EQ(read(folder_ / "fits.bin").size(), 100u * 1024);

    // One byte lower, 102,399, fails, and the message gives that exact byte count.
    options.maximumSize = 100 * 1024 - 1;
    EXPECT_THAT(errorOf(server_.url("/finite"), folder_ / "over.bin", options),
                HasSubstr("larger than the expected 102399 bytes; it was discarded"));
    // 2 * 1024 * 1024 is 2,097,152 bytes, which the message renders as "2.0 MB".
    options.maximumSize = 2 * 1024 * 1024;
    EXPECT_THAT(errorOf(server_.url("/endless"), folder_ / "endless.bin", options),
                HasSubstr("larger than the expected 2.0 MB; it was discarded"));
    // Only fits.bin exists: neither over.bin nor endless.bin nor any part of them was kept.
    EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"fits.bin"}));
}

TEST_F(FileDownloadTest, RedirectsFollowTheAddressRule) {
    server_.route("GET", "/file", octets("payload"));
    // A redirect back to the loopback server itself is followed.
    server_.route("GET", "/moved", Reply::redirect(server_.url("/file")));
    // A redirect to plain http on another host must be refused.
    server_.route("GET", "/away", Reply::redirect("http://downloads.example.com/file"));

    // Called without options, relying on the default argument.
    downloadFile(server_.url("/moved"), folder_ / "f.bin");
    EXPECT_EQ(read(folder_ / "f.bin"), "payload");

    EXPECT_THAT(errorOf(server_.url("/away"), folder_ / "g.bin", {}), HasSubstr("the redirect was not followed"));
    EXPECT_THAT(errorOf("http://downloads.example.com/file", folder_ / "g.bin", {}),
                HasSubstr("refusing to download"));
    // closedPort gives a port with nothing listening, so the attempt fails at connection time.
    EXPECT_THAT(errorOf("http://127.0.0.1:" + std::to_string(Server::closedPort()) + "/x", folder_ / "g.bin", {}),
                HasSubstr("could not connect"));
    // None of the three failures created g.bin or any other file.
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"f.bin"});
}

TEST_F(FileDownloadTest, CancelEndsTheTransferAndLeavesNoFile) {
    // 32 << 20 is 33,554,432 bytes, large enough that cancelling mid-transfer shows up as a
    // shortfall.
    server_.route("GET", "/big", octets(std::string(32 << 20, 'x')));
    FileDownloadOptions options;
    std::uint64_t seen = 0;
    options.onProgress = [&](std::uint64_t received, std::uint64_t) { seen = received; };
    // Returns true as soon as any progress has been reported, so cancellation is requested right
    // after the first bytes arrive.
    options.cancelled = [&] { return seen > 0; };
    try {
        downloadFile(server_.url("/big"), folder_ / "big.bin", options);
        // Reached only if downloadFile returned normally. FAIL records the failure and leaves the
        // test.
        FAIL() << "the download was not cancelled";
    } catch (const DownloadCancelled& e) {
        EXPECT_THAT(e.what(), HasSubstr("cancelled"));
    }
    // A received count below the full size shows the transfer really stopped early rather than
    // finishing first.
    EXPECT_LT(seen, 32u << 20);
    // An empty folder means the cancelled download left no partial file.
    EXPECT_TRUE(namesIn(folder_).empty());
}

}  // namespace
}  // namespace talvex
