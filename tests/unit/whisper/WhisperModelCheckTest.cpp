// The structural check of whisper.cpp model files against the generated tiny
// model and damaged copies of it: every damage is named, none reaches the
// library.
#include "backends/whisper/WhisperModelCheck.h"

#include "TinyWhisperModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace talvex {
namespace {

using ::testing::HasSubstr;

// Offsets in the generated model's layout.
constexpr std::size_t kHeaderEnd = 4 + 11 * 4;
// The header is a 4-byte value followed by 11 32-bit fields, so it ends at 48; the filter block
// then takes 8 bytes plus 80 × 201 four-byte values, 64320 bytes, and ends at 64376.
constexpr std::size_t kFiltersEnd = kHeaderEnd + 8 + 80 * 201 * 4;
// The first vocabulary entry's length follows the filters directly, at 64380.
constexpr std::size_t kFirstTokenLength = kFiltersEnd + 4;

// A copy of `bytes` with the 32-bit value at `offset` replaced.
std::string withInt(std::string bytes, std::size_t offset, std::uint32_t value) {
    // Copies the value's bytes in the machine's own order; positions past the end of the string
    // are skipped, so a write near the end never grows it.
    const char* raw = reinterpret_cast<const char*>(&value);
    for (std::size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) bytes[offset + i] = raw[i];
    return bytes;
}

std::string cutTo(const std::string& bytes, std::size_t size) { return bytes.substr(0, std::min(size, bytes.size())); }

TEST(WhisperModelCheck, AcceptsTheGeneratedModel) {
    const auto shape = checkWhisperModelFile(testing::tinyWhisperModel());
    EXPECT_EQ(shape.vocabulary, 51865);
    EXPECT_EQ(shape.audioState, 8);
    EXPECT_EQ(shape.audioLayers, 1);
    EXPECT_EQ(shape.textLayers, 1);
    EXPECT_EQ(shape.mels, 80);
    // 7 + 15 + 4 + 24 makes 50 tensors in the generated model.
    EXPECT_EQ(shape.tensors, 7 + 15 + 4 + 24);
}

TEST(WhisperModelCheck, NamesEveryDamage) {
    // Each case damages a copy of the good file in one place; the check must refuse it with a
    // message naming both the damage and the file.
    const std::string good = testing::readBytes(testing::tinyWhisperModel());
    testing::TempDir dir("talvex-whisper-check");
    const struct {
        const char* what;
        std::function<std::string(const std::string&)> damage;
        const char* expected;
    } cases[] = {
        {"not a model", [](const std::string& b) { return withInt(b, 0, 0x58585858); }, "is not a whisper.cpp model"},
        {"empty", [](const std::string&) { return std::string(); }, "is not a whisper.cpp model"},
        {"cut in the header", [](const std::string& b) { return cutTo(b, 20); }, "header is cut short"},
        {"cut in the filters", [](const std::string& b) { return cutTo(b, kHeaderEnd + 100); }, "mel filters are cut short"},
        {"cut in the vocabulary", [](const std::string& b) { return cutTo(b, kFiltersEnd + 5000); }, "vocabulary is cut short"},
        {"cut one byte short", [](const std::string& b) { return cutTo(b, b.size() - 1); }, "cut short"},
        {"cut in half", [](const std::string& b) { return cutTo(b, b.size() / 2); }, "cut short"},
        {"trailing bytes", [](const std::string& b) { return b + std::string(12, '\0'); }, "weight record"},
        {"oversized token", [](const std::string& b) { return withInt(b, kFirstTokenLength, 0xFFFFFFF0u); },
         "vocabulary entry 0 claims 4294967280 bytes"},
        {"huge vocabulary", [](const std::string& b) { return withInt(b, 4, 0x7FFFFFFF); }, "vocabulary size"},
        {"huge audio context", [](const std::string& b) { return withInt(b, 8, 1 << 30); }, "context sizes"},
        {"state of zero", [](const std::string& b) { return withInt(b, 12, 0); }, "state sizes"},
        {"text state differs", [](const std::string& b) { return withInt(b, 4 + 6 * 4, 16); }, "state sizes"},
        {"thousand layers", [](const std::string& b) { return withInt(b, 4 + 4 * 4, 1000); }, "layer counts"},
        {"odd mel count", [](const std::string& b) { return withInt(b, 4 + 9 * 4, 81); }, "mel band count 81"},
        {"unknown weight type", [](const std::string& b) { return withInt(b, 4 + 10 * 4, 5); }, "unknown weight type 5"},
        {"filter size mismatch", [](const std::string& b) { return withInt(b, kHeaderEnd, 128); }, "mel filter sizes"},
    };
    // Every case rewrites the same path, so each message must contain ggml-damaged.bin.
    for (const auto& c : cases) {
        const auto path = dir.path / "ggml-damaged.bin";
        testing::writeBytes(path, c.damage(good));
        try {
            (void)checkWhisperModelFile(path);
            // Reached only if the check accepted the damaged bytes.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const WhisperModelError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.what;
            EXPECT_THAT(e.what(), HasSubstr("ggml-damaged.bin")) << c.what;
        }
    }
}

TEST(WhisperModelCheck, TooManyDimensionsOrAMissingFile) {
    std::string bytes = testing::readBytes(testing::tinyWhisperModel());
    // The first weight record follows the vocabulary: find it by its name.
    const std::string name = "encoder.positional_embedding";
    const std::size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    // The record starts 20 bytes before the name: three 4-byte fields, then this two-dimensional
    // weight's two 4-byte extents.
    const std::size_t record = at - 2 * 4 - 3 * 4;  // two extents and three fields before the name
    testing::TempDir dir("talvex-whisper-check");
    // A shape other than the header implies is named before its data is read.
    testing::writeBytes(dir.path / "shape.bin", withInt(bytes, record + 3 * 4 + 4, 1499));
    try {
        (void)checkWhisperModelFile(dir.path / "shape.bin");
        ADD_FAILURE() << "a wrong shape was accepted";
    } catch (const WhisperModelError& e) {
        EXPECT_THAT(e.what(), HasSubstr("encoder.positional_embedding do not have the shape or type"));
    }
    // The record's first field is its dimension count; 9 is refused by the check.
    bytes = withInt(bytes, record, 9);
    testing::writeBytes(dir.path / "m.bin", bytes);
    // The inner catch checks the message and then rethrows, so the outer macro still checks the
    // exception type.
    EXPECT_THROW(
        {
            try {
                (void)checkWhisperModelFile(dir.path / "m.bin");
            } catch (const WhisperModelError& e) {
                EXPECT_THAT(e.what(), HasSubstr("9 dimensions"));
                throw;
            }
        },
        WhisperModelError);
    // An absent file throws the same error type as a damaged one.
    EXPECT_THROW((void)checkWhisperModelFile(dir.path / "absent.bin"), WhisperModelError);
}

}  // namespace
}  // namespace talvex
