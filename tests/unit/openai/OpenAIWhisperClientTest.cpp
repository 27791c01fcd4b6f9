// The OpenAI transcription client against a loopback stand-in of the API:
// the multipart body byte for byte, the language field and MIME type rules,
// the error table, and where the key may and may not go.
#include "backends/openai/OpenAIWhisperClient.h"

#include "LoopbackHttpServer.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace talvex {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Server = testing::LoopbackHttpServer;
using Reply = Server::Reply;

constexpr const char* kPath = "/v1/audio/transcriptions";
// A fake key. Several tests check that it never appears in error texts.
constexpr const char* kKey = "sk-test-7f3a9c1e55d0";

// Returns the path so a call can write the file and name it in one step.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The boundary the request announced in its Content-Type header.
std::string boundaryOf(const Server::Request& request) {
    // Accepts only "Talvex-" followed by eight hex digits of either case. Any other Content-Type
    // yields an empty string.
    std::smatch m;
    const std::string type = request.header("content-type");
    if (!std::regex_match(type, m, std::regex("multipart/form-data; boundary=(Talvex-[0-9A-Fa-f]{8})"))) return {};
    return m[1];
}

// Members are initialised in declaration order, so server must stay declared before client, whose
// endpoint comes from server.url.
struct OpenAIWhisperTest : ::testing::Test {
    Server server;
    testing::TempDir dir{"talvex-openai"};
    OpenAIWhisperClient client{kKey, server.url(kPath)};
};

using Part = Server::Request::Part;

// Flattens every field of every part into one string, so a mismatch prints the whole list.
std::string partsText(const std::vector<Part>& parts) {
    std::string out;
    for (const auto& p : parts) out += "[" + p.name + "|" + p.filename + "|" + p.contentType + "|" + p.content + "]";
    return out;
}

// The returned pointer points into parts and is valid only while that vector lives, which is why
// callers copy parts into a local first.
const Part* partNamed(const std::vector<Part>& parts, const std::string& name) {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

TEST(OpenAIWhisperBody, IsExactlyTheFieldsThenTheFileWithCrLfLines) {
    // The string literal suffix keeps the embedded NUL. The CRLF and "--B--" inside the audio must
    // pass through unchanged.
    const std::string audio = "RIFF\0\x01 \r\n--B--"s;
    const std::string b = "Talvex-1A2B3C4D";
    const std::string expected = "--" + b + "\r\n" +
                                 "Content-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" +
                                 "--" + b + "\r\n" +
                                 "Content-Disposition: form-data; name=\"response_format\"\r\n\r\ntext\r\n" +
                                 "--" + b + "\r\n" +
                                 "Content-Disposition: form-data; name=\"language\"\r\n\r\nhi\r\n" +
                                 "--" + b + "\r\n" +
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"take 1.wav\"\r\n" +
                                 "Content-Type: audio/wav\r\n\r\n" + audio + "\r\n" +
                                 "--" + b + "--\r\n";
    EXPECT_EQ(OpenAIWhisperClient::multipartBody(b, "take 1.wav", "audio/wav", audio, std::string("hi")), expected);
    // With no language, the body has no language part at all.
    const std::string noLanguage = OpenAIWhisperClient::multipartBody(b, "x.mp3", "audio/mpeg", "", std::nullopt);
    EXPECT_EQ(noLanguage.find("language"), std::string::npos);
}

TEST_F(OpenAIWhisperTest, UploadsTheFileAndReturnsTheTrimmedText) {
    // The reply carries leading spaces and trailing newlines, which transcribe strips.
    server.route("POST", kPath, Reply::text("  Hello there.\n\n"));
    const std::string audio = "RIFF\0\x01\x02 binary \r\n--not-a-boundary"s;
    const auto file = writeFile(dir.path / "take 1.wav", audio);

    // The hint "hi-IN" is sent as the language field "hi".
    EXPECT_EQ(client.transcribe(file, std::string("hi-IN")), "Hello there.");

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kPath);
    const std::string b = boundaryOf(request);
    // An empty boundary means the Content-Type header was missing or not in the expected form.
    ASSERT_FALSE(b.empty()) << request.header("content-type");
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKey);
    const std::vector<Part> expected = {
        {"model", "", "", "whisper-1"},
        {"response_format", "", "", "text"},
        {"language", "", "", "hi"},
        {"file", "take 1.wav", "audio/wav", audio},
    };
    EXPECT_EQ(partsText(request.parts), partsText(expected));
    // The declared length equals the size multipartBody produces for the same boundary, file name,
    // type, audio and language.
    EXPECT_EQ(request.header("content-length"),
              std::to_string(OpenAIWhisperClient::multipartBody(b, "take 1.wav", "audio/wav", audio, "hi").size()));
}

TEST_F(OpenAIWhisperTest, LanguageFieldFollowsTheHint) {
    const struct {
        std::optional<std::string> hint;
        std::optional<std::string> field;
    } cases[] = {
        {"hi-IN", "hi"}, {"HI", "hi"},   {"en-US", "en"},       {"EN-gb", "en"},
        {"fr-FR", {}},   {std::nullopt, {}}, {std::string(), {}}, {"ta-IN", {}},
    };
    server.route("POST", kPath, Reply::text("ok"));
    const auto file = writeFile(dir.path / "a.wav", "x");
    for (const auto& c : cases) {
        // Counting before and after checks that each call makes exactly one request.
        const std::size_t before = server.requestCount();
        ASSERT_EQ(client.transcribe(file, c.hint), "ok");
        ASSERT_EQ(server.requestCount(), before + 1);
        const auto parts = server.requests().back().parts;
        const std::string hint = c.hint ? "'" + *c.hint + "'" : "none";
        const Part* language = partNamed(parts, "language");
        if (c.field) {
            ASSERT_NE(language, nullptr) << hint;
            EXPECT_EQ(language->content, *c.field) << hint;
            EXPECT_EQ(parts.size(), 4u) << hint;
        } else {
            EXPECT_EQ(language, nullptr) << hint;
            EXPECT_EQ(parts.size(), 3u) << hint;
        }
        // The static languageField gives the same answer that was sent.
        EXPECT_EQ(OpenAIWhisperClient::languageField(c.hint), c.field) << hint;
    }
}

TEST_F(OpenAIWhisperTest, MimeTypeFollowsTheLowerCasedExtension) {
    const struct {
        const char* name;
        const char* mime;
    } cases[] = {
        {"a.mp3", "audio/mpeg"}, {"a.wav", "audio/wav"},   {"a.M4A", "audio/m4a"}, {"a.mp4", "audio/mp4"},
        {"a.WebM", "audio/webm"}, {"a.ogg", "audio/ogg"},  {"a.flac", "audio/wav"}, {"noextension", "audio/wav"},
    };
    server.route("POST", kPath, Reply::text("ok"));
    for (const auto& c : cases) {
        const auto file = writeFile(dir.path / c.name, "x");
        ASSERT_EQ(client.transcribe(file, std::nullopt), "ok");
        const auto parts = server.requests().back().parts;
        const Part* part = partNamed(parts, "file");
        ASSERT_NE(part, nullptr) << c.name;
        EXPECT_EQ(part->filename, c.name);
        EXPECT_EQ(part->contentType, c.mime) << c.name;
    }
}

TEST_F(OpenAIWhisperTest, ErrorsFollowTheTable) {
    const auto file = writeFile(dir.path / "a.wav", "x");
    const std::string json401 = R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})";
    const struct {
        Reply reply;
        int code;
        std::string description;
    } cases[] = {
        {Reply::json(json401, 401), 401, "HTTP 401: " + json401},
        {Reply::text("busy", 503), 503, "HTTP 503: busy"},
        {Reply::text(std::string("\xff\xfe\x80 bad", 7), 500), 500, "HTTP 500: Unknown error"},
        {Reply::text("", 200), 0, "No data returned"},
    };
    for (const auto& c : cases) {
        // Routing the same path again makes the next request get this case's reply.
        server.route("POST", kPath, c.reply);
        try {
            (void)client.transcribe(file, std::string("en-US"));
            ADD_FAILURE() << "no error for " << c.description;
        } catch (const OpenAIWhisperError& e) {
            EXPECT_EQ(OpenAIWhisperError::domain(), "OpenAIWhisper");
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.description(), c.description);
            EXPECT_THAT(e.description(), Not(HasSubstr(kKey)));
        }
    }
    // A 200 answer that is not UTF-8 is an empty transcript, not an error.
    server.route("POST", kPath, Reply::text(std::string("\xc3\x28", 2)));
    EXPECT_EQ(client.transcribe(file, std::nullopt), "");
}

TEST_F(OpenAIWhisperTest, TheKeyGoesOnlyOverHttpsOrToThisComputer) {
    const auto file = writeFile(dir.path / "a.wav", "x");
    // Plain http to another host is refused before any connection; the
    // message names the address but never the key.
    for (const char* endpoint : {"http://api.openai.com/v1/audio/transcriptions", "ftp://127.0.0.1/x", "not a url"}) {
        OpenAIWhisperClient remote{kKey, endpoint};
        try {
            (void)remote.transcribe(file, std::nullopt);
            ADD_FAILURE() << endpoint;
        } catch (const OpenAIWhisperTransportError& e) {
            EXPECT_THAT(e.what(), HasSubstr("https")) << endpoint;
            EXPECT_THAT(e.what(), Not(HasSubstr(kKey)));
        }
    }
    // A redirect is not followed, so the key never reaches the new address.
    Server other;
    other.route("POST", kPath, Reply::text("stolen"));
    // The 307 points the request at a second server that would answer "stolen" if reached.
    server.route("POST", kPath, Reply::redirect(other.url(kPath), 307));
    EXPECT_THROW((void)client.transcribe(file, std::nullopt), OpenAIWhisperError);
    // The second server saw no request, so the key was never sent there.
    EXPECT_EQ(other.requestCount(), 0u);
}

TEST_F(OpenAIWhisperTest, TransportAndFileErrors) {
    const auto file = writeFile(dir.path / "a.wav", "x");
    // Nothing listens on this port, so the failure is a transport error, and its message must not
    // contain the key.
    OpenAIWhisperClient closed{kKey, "http://127.0.0.1:" + std::to_string(Server::closedPort()) + kPath};
    try {
        (void)closed.transcribe(file, std::nullopt);
        ADD_FAILURE() << "no error for a closed port";
    } catch (const OpenAIWhisperTransportError& e) {
        EXPECT_THAT(e.what(), Not(HasSubstr(kKey)));
    }
    // A file that cannot be read fails before any request.
    server.route("POST", kPath, Reply::text("ok"));
    EXPECT_THROW((void)client.transcribe(dir.path / "missing.wav", std::nullopt), std::runtime_error);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(OpenAIWhisperEndpoint, PublicHostOrTheTestOverride) {
    // The variable's previous value is saved and restored at the end, so other tests see the
    // environment unchanged.
    const char* old = std::getenv("TALVEX_OPENAI_BASE_URL");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::unsetenv("TALVEX_OPENAI_BASE_URL");
    EXPECT_EQ(OpenAIWhisperClient::defaultEndpoint(), "https://api.openai.com/v1/audio/transcriptions");
    ::setenv("TALVEX_OPENAI_BASE_URL", "http://127.0.0.1:9/", 1);
    // The base URL ends in a slash, and the path is joined onto it with a single slash.
    EXPECT_EQ(OpenAIWhisperClient::defaultEndpoint(), "http://127.0.0.1:9/v1/audio/transcriptions");
    if (saved) ::setenv("TALVEX_OPENAI_BASE_URL", saved->c_str(), 1);
    else ::unsetenv("TALVEX_OPENAI_BASE_URL");
}

TEST(OpenAIWhisperBoundary, FreshEachTime) {
    const std::string a = OpenAIWhisperClient::newBoundary();
    // Hex here is upper case only, while boundaryOf also accepts lower case. Two calls give
    // different boundaries.
    EXPECT_TRUE(std::regex_match(a, std::regex("Talvex-[0-9A-F]{8}"))) << a;
    EXPECT_NE(a, OpenAIWhisperClient::newBoundary());
}

// The figure: the client's own time for a 1 MB upload beyond the transfer
// itself (reading the file, building the body), measured against an upload
// of a ready-made body of the same size to the same server.
TEST_F(OpenAIWhisperTest, OverheadOfAOneMegabyteUpload) {
    server.route("POST", kPath, Reply::text("ok"));
    std::string audio(1 << 20, '\0');
    // 1 << 20 is 1,048,576 bytes of varying content, so a corrupted upload would not match.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 2654435761u >> 24);
    const auto file = writeFile(dir.path / "big.wav", audio);
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    // The best of five runs filters out scheduling noise. The figure is printed, not asserted.
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        ASSERT_EQ(client.transcribe(file, std::nullopt), "ok");
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    double bodyOnly = 1e9;
    // Times only reading the file and building the body, for comparison with the full upload
    // above.
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        std::ifstream in(file, std::ios::binary);
        std::string bytes(audio.size(), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string body =
            OpenAIWhisperClient::multipartBody("Talvex-00000000", "big.wav", "audio/wav", bytes, std::nullopt);
        bodyOnly = std::min(bodyOnly, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The body is larger than the audio because of the boundaries and part headers.
        ASSERT_GT(body.size(), audio.size());
    }
    std::printf("[figure] OpenAI 1 MB upload to loopback: %.2f ms in all, %.2f ms reading the file and building the body\n", best, bodyOnly);
    const auto parts = server.requests().back().parts;
    const Part* part = partNamed(parts, "file");
    ASSERT_NE(part, nullptr);
    // EXPECT_TRUE with == keeps a failure from printing two 1 MB strings.
    EXPECT_TRUE(part->content == audio);
}

}  // namespace
}  // namespace talvex
