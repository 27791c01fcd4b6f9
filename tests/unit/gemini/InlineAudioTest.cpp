// What a file becomes before it goes to Gemini inline: sent as it is,
// compressed to mono AAC, or refused as too long before it is read.
#include "backends/gemini/AudioProcessing.h"
#include "platform/TempDirectory.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace talvex {
namespace {

namespace fs = std::filesystem;
using namespace AudioProcessing;

// These tests need ffmpeg on the PATH. runtime_ is declared before dir_, so it is constructed
// first and dir_ can read its path.
class InlineAudioTest : public ::testing::Test {
protected:
    // `seconds` of a 44.1 kHz stereo tone as `name`, made by ffmpeg.
    fs::path tone(const std::string& name, double seconds) {
        // The file goes into the per-test directory; a nonzero exit status is recorded as a
        // failure but the path is still returned.
        const fs::path out = dir_ / name;
        const std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                                    std::to_string(seconds) + " -ac 2 -ar 44100 " + out.string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }
    // True when the talvex temporary directory is absent or empty. Tests use it to check that
    // preparing audio leaves no intermediate files behind; error codes keep a missing folder from
    // throwing.
    bool temporaryFolderIsEmpty() const {
        std::error_code ec;
        return !fs::exists(talvexTemporaryDirectory(), ec) || fs::is_empty(talvexTemporaryDirectory(), ec);
    }
    ::talvex::testing::RuntimeDirScope runtime_{"talvex-inline-audio"};
    const fs::path dir_ = runtime_.dir.path;
};

TEST(InlineAudioLimits, RequestLimitLessBase64AndThePrompt) {
    // The limit is (20,000,000 − 65,536 − prompt bytes) / 4 × 3, allowing for base64 expansion.
    // For a prompt of 0 this gives 19,934,464 / 4 × 3 = 14,950,848 bytes. A prompt that uses the
    // whole allowance, or more, gives 0 instead of wrapping around.
    const std::pair<std::size_t, std::uint64_t> cases[] = {
        {0, (20'000'000 - 65'536) / 4 * 3},
        {10'000, (20'000'000 - 75'536) / 4 * 3},
        {19'934'464, 0},
        {25'000'000, 0},
    };
    for (const auto& [prompt, audio] : cases) EXPECT_EQ(maxInlineAudioBytes(prompt), audio) << prompt;
    // Encoded audio: 4000 bytes a second plus the frame headers; about an hour fits.
    EXPECT_NEAR(uploadBytesPerSecond(), 4109.4, 0.1);
    // With a 2000-byte prompt the limit is 14,949,348 bytes; at 4109.4 bytes a second that is
    // about 3638 s, or roughly 60.6 minutes.
    const double hour = double(maxInlineAudioBytes(2000)) / uploadBytesPerSecond() / 60;
    EXPECT_GT(hour, 55);
    EXPECT_LT(hour, 65);
    EXPECT_EQ(kOpenAIFileLimitBytes, 26'214'400u);
}

TEST(InlineAudioLimits, DurationsReadAsPeopleSayThem) {
    // Under a minute, seconds are rounded (44.6 becomes 45 s). Minutes are whole, with 3599 s
    // shown as 59 min. From an hour on, minutes get two digits, as in "2 h 01 min".
    const std::pair<double, const char*> cases[] = {
        {0, "0 s"}, {44.6, "45 s"}, {60, "1 min"}, {3599, "59 min"}, {3600, "1 h 00 min"}, {7260, "2 h 01 min"},
        {36000, "10 h 00 min"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

// Uncompressed and lossless formats are always re-encoded, even when they would fit. Three seconds
// give 48,000 samples, that is 16,000 per second, and a size within 35% of the upload rate.
TEST_F(InlineAudioTest, UncompressedAudioIsSentAsMonoAac) {
    for (const char* name : {"tone.wav", "tone.flac", "tone.aiff"}) {
        const fs::path file = tone(name, 3.0);
        const auto audio = prepareInlineAudio(file, maxInlineAudioBytes(1000));
        EXPECT_TRUE(audio.encoded) << name;
        EXPECT_EQ(audio.mimeType, "audio/aac") << name;
        EXPECT_EQ(audio.samples, 48000u) << name;
        EXPECT_EQ(static_cast<unsigned char>(audio.data.at(0)), 0xFF) << name;  // ADTS sync word
        EXPECT_NEAR(double(audio.data.size()), 3.0 * uploadBytesPerSecond(), 0.35 * 3.0 * uploadBytesPerSecond())
            << name;
        EXPECT_TRUE(temporaryFolderIsEmpty()) << name;
    }
}

// An m4a that fits is sent byte for byte with encoded false, which the full-file comparison below
// checks.
TEST_F(InlineAudioTest, AacThatFitsIsSentAsItIs) {
    const fs::path m4a = dir_ / "voice.m4a";
    const fs::path wav = tone("voice.wav", 2.0);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + wav.string() + " -c:a aac -b:a 64k " + m4a.string()).c_str()), 0);
    const auto audio = prepareInlineAudio(m4a, maxInlineAudioBytes(1000));
    EXPECT_FALSE(audio.encoded);
    EXPECT_EQ(audio.mimeType, "audio/mp4");
    std::ifstream in(m4a, std::ios::binary);
    EXPECT_EQ(audio.data, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));

    // A video's AAC sound track is sent without the pictures.
    const fs::path video = dir_ / "clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=blue:s=320x240:d=2 -i " + wav.string() +
                           " -shortest -c:v libx264 -c:a aac -b:a 64k " + video.string())
                              .c_str()),
              0);
    // Despite its mp4 extension, a video is re-encoded to audio-only AAC. Since -shortest stops at
    // the 2-second tone, more than 30,000 samples are expected.
    const auto track = prepareInlineAudio(video, maxInlineAudioBytes(1000));
    EXPECT_TRUE(track.encoded);
    EXPECT_EQ(track.mimeType, "audio/aac");
    EXPECT_GT(track.samples, 30000u);

    // Too large as it is, but fits once compressed to the upload rate.
    const auto squeezed = prepareInlineAudio(m4a, static_cast<std::uint64_t>(fs::file_size(m4a) - 1));
    EXPECT_TRUE(squeezed.encoded);
    EXPECT_EQ(squeezed.mimeType, "audio/aac");
    EXPECT_LT(squeezed.data.size(), fs::file_size(m4a));
}

TEST_F(InlineAudioTest, WhatStillDoesNotFitIsRefusedWithWhatToDo) {
    // Ten seconds of a tone (which compresses no better than speech) against
    // a limit of five seconds of compressed audio.
    const auto limit = static_cast<std::uint64_t>(5 * uploadBytesPerSecond());
    for (const char* name : {"long.wav", "long.mp3"}) {
        const fs::path file = tone(name, 10.0);
        try {
            prepareInlineAudio(file, limit);
            ADD_FAILURE() << "no error for " << name;
        } catch (const UploadTooLarge& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(name) +
                          "' is too long to send to Gemini: compressed, its 10 s of audio take more than the 0.0 MB "
                          "of audio one request carries (about 5 s). Split the file into parts shorter than that, or "
                          "set transcriptionBackend to the local recognizer (apple_builtin), which takes files of any "
                          "length.");
        }
        // The temporary folder must also be empty after a refusal, so intermediate files are
        // removed on the error path too.
        EXPECT_TRUE(temporaryFolderIsEmpty()) << name;
    }
}

TEST_F(InlineAudioTest, FilesThatAreNotAudioSayWhy) {
    // A .wav name with text content fails when the file is read. The error names the file and
    // tells the user what kind of file to choose.
    std::ofstream(dir_ / "notes.wav") << "not audio at all";
    try {
        prepareInlineAudio(dir_ / "notes.wav", maxInlineAudioBytes(0));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("notes.wav"), std::string::npos) << what;
        EXPECT_NE(what.find("Choose an audio file that plays in a media player."), std::string::npos) << what;
    }
}

}  // namespace
}  // namespace talvex
