// The table of offered whisper.cpp models and the catalogue file that may
// replace it: only loopback addresses, checksums that are SHA-1, file names
// that stay in the models folder.
#include "backends/whisper/WhisperModelCatalogue.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

using namespace talvex;

namespace {

// Forty lowercase hexadecimal characters, the form a checksum must have to be accepted.
const std::string kSha1(40, 'b');

// Builds one model entry with every required field; only the address and the checksum vary between
// tests.
nlohmann::json entry(const std::string& url, const std::string& sha1 = kSha1) {
    return {{"id", "m"}, {"title", "M"}, {"url", url}, {"bytes", 1000}, {"sha1", sha1}};
}

// Wraps the entries in an object under the models key, the shape parseModelCatalogue reads.
std::string catalogue(const std::vector<nlohmann::json>& entries) {
    return nlohmann::json({{"models", entries}}).dump();
}

TEST(WhisperModelCatalogue, BuiltInTableOffersEnglishOnlyAndMultilingualModelsWithChecksums) {
    // Built from a download base address and a models folder; each entry's address and target come
    // from these two.
    const auto models = builtInWhisperModels("https://host/repo", "/m");
    bool english = false, multilingual = false;
    int recommended = 0;
    for (const auto& m : models) {
        english |= !m.multilingual;
        multilingual |= m.multilingual;
        // The bool adds 0 or 1, so exactly one entry may be recommended.
        recommended += m.recommended;
        EXPECT_EQ(m.sha1.size(), 40u) << m.id;
        // rfind from position 0 can only match at the start, so this checks a prefix.
        EXPECT_EQ(m.url.rfind("https://host/repo/ggml-", 0), 0u) << m.url;
        EXPECT_EQ(m.target.parent_path(), "/m");
        // 100u << 20 is 100 MiB, the least any built-in model may weigh.
        EXPECT_GT(m.bytes, 100u << 20);
        EXPECT_GT(m.secondsPer10s, 0);
    }
    EXPECT_TRUE(english);
    EXPECT_TRUE(multilingual);
    EXPECT_EQ(recommended, 1);
}

TEST(WhisperModelCatalogue, AcceptsLoopbackAddressesOnly) {
    const struct {
        std::string url;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:8080/models/ggml-a.bin", true},
        {"http://localhost/ggml-a.bin", true},
        {"http://[::1]:9/ggml-a.bin?x=1", true},
        {"http://127.9.9.9/ggml-a.bin", true},
        {"https://huggingface.co/ggml-a.bin", false},
        {"http://10.0.0.1/ggml-a.bin", false},
        {"http://127.0.0.1.example.com/ggml-a.bin", false},
        {"file:///etc/passwd", false},
        {"not an address", false},
    };
    for (const auto& c : cases) {
        // The first entry is always acceptable, so the outcome depends only on the second; a
        // single bad entry refuses the whole catalogue.
        const std::string text = catalogue({entry("http://127.0.0.1/ok.bin"), entry(c.url)});
        if (c.accepted) {
            const auto models = parseModelCatalogue(text, "/f");
            ASSERT_EQ(models.size(), 2u) << c.url;
            // The target joins the given folder with the file name from the address path, without
            // any query: ?x=1 still leaves ggml-a.bin.
            EXPECT_EQ(models[1].target, "/f/ggml-a.bin") << c.url;
        } else {
            EXPECT_THROW(parseModelCatalogue(text, "/f"), std::runtime_error) << c.url;
        }
    }
}

TEST(WhisperModelCatalogue, RefusesBadChecksumsFileNamesAndShapes) {
    // Each text breaks one rule. The checksum is too short or not hexadecimal. The file name is
    // .., hidden, absent or hides an encoded slash. There are no models, or fields are missing.
    // The models key is not a list, the top level is not an object, or the JSON is cut off.
    const std::string bad[] = {
        catalogue({entry("http://127.0.0.1/a.bin", "abc")}),
        catalogue({entry("http://127.0.0.1/a.bin", std::string(40, 'G'))}),
        catalogue({entry("http://127.0.0.1/..")}),
        catalogue({entry("http://127.0.0.1/.hidden")}),
        catalogue({entry("http://127.0.0.1/dir/")}),
        catalogue({entry("http://127.0.0.1/a%2F..%2Fb.bin")}),
        catalogue({}),
        R"({"models": [{"id": "m", "url": "http://127.0.0.1/a.bin"}]})",
        R"({"models": "none"})",
        "[1, 2]",
        "{",
    };
    for (const auto& text : bad) EXPECT_THROW(parseModelCatalogue(text, "/f"), std::runtime_error) << text;
}

TEST(WhisperModelCatalogue, TheEnvironmentsFileReplacesTheTableOnlyWhenValid) {
    talvex::testing::TempDir dir("talvex-catalogue");
    const auto file = dir.path / "catalogue.json";
    ::setenv("TALVEX_MODEL_CATALOGUE", file.c_str(), 1);

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before offeredWhisperModels reads it.
    std::ofstream(file) << catalogue({entry("http://127.0.0.1:5000/ggml-tiny.bin")});
    // The file named by the variable is read again at each call, so each rewrite below takes
    // effect.
    ModelCatalogue offered = offeredWhisperModels();
    ASSERT_EQ(offered.models.size(), 1u);
    EXPECT_EQ(offered.models[0].url, "http://127.0.0.1:5000/ggml-tiny.bin");
    EXPECT_EQ(offered.models[0].target.filename(), "ggml-tiny.bin");
    EXPECT_TRUE(offered.refusal.empty());

    std::ofstream(file, std::ios::trunc) << catalogue({entry("https://example.com/ggml-tiny.bin")});
    offered = offeredWhisperModels();
    // An invalid file is refused as a whole and the built-in table is offered instead, with the
    // reason in refusal.
    EXPECT_GE(offered.models.size(), 2u) << "the built-in table";
    EXPECT_NE(offered.refusal.find("not on this computer"), std::string::npos) << offered.refusal;

    std::filesystem::remove(file);
    offered = offeredWhisperModels();
    // A variable naming no file is reported as unreadable.
    EXPECT_NE(offered.refusal.find("cannot be read"), std::string::npos) << offered.refusal;
    ::unsetenv("TALVEX_MODEL_CATALOGUE");
    // With the variable unset there is nothing to refuse.
    EXPECT_TRUE(offeredWhisperModels().refusal.empty());
}

}  // namespace
