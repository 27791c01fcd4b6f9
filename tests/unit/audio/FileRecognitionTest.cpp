// Recognition of whole files with the local recogniser.
#include "backends/speech/AppleSpeechClient.h"
#include "SpeechTestData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::speechTestFile;

class FileRecognitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the trailing XXXXXX of the template in place, so the template must be a
        // writable array; dir_ then holds the directory it created.
        char tmpl[] = "/tmp/talvex-file-recognition-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // Uses the error_code overload, so a failed removal is ignored instead of throwing during
        // teardown.
        fs::remove_all(dir_, ec);
    }
    // Has sox read the named raw recording as 16 kHz signed 16-bit mono and write it to dir_/name;
    // sox picks the output format from the extension. The options go just before the output path,
    // so they shape the output: for example "-r 44100 -c 2" gives 44.1 kHz stereo. A non-zero exit
    // status is only an EXPECT failure, so the path is returned either way.
    fs::path convert(const std::string& raw, const std::string& name, const std::string& options = "") {
        const fs::path out = dir_ / name;
        const std::string command = "sox -t raw -r 16000 -e signed -b 16 -c 1 " + speechTestFile(raw) + " " + options +
                                    " " + out.string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }
    // Returns the PlatformSpeechError that transcribe throws. If transcribe returns normally, it
    // records a test failure and returns a placeholder error with code 0 and empty text, so the
    // caller's checks still have an object to run on.
    static PlatformSpeechError errorOf(const fs::path& file, const std::optional<std::string>& hint,
                                       RecognitionDeadline deadline = {}) {
        try {
            AppleSpeechClient::transcribe(file, hint, deadline);
        } catch (const PlatformSpeechError& e) {
            return e;
        }
        ADD_FAILURE() << "no error for " << file;
        return PlatformSpeechError(0, "");
    }
    fs::path dir_;
};

TEST_F(FileRecognitionTest, RecognisesWavAndOtherFormats) {
    EXPECT_EQ(AppleSpeechClient::transcribe(convert("something.raw", "something.wav"), std::string("en-US")),
              "go somewhere and do something");
    // Any file the media libraries read: 44.1 kHz stereo FLAC, no hint.
    EXPECT_EQ(AppleSpeechClient::transcribe(convert("goforward.raw", "goforward.flac", "-r 44100 -c 2"), std::nullopt),
              "go forward ten meters");
}

TEST_F(FileRecognitionTest, AnEmptyFileHasNoText) {
    const fs::path empty = dir_ / "empty.wav";
    // sox -n reads from its null input, and trimming to length zero leaves a WAV with no samples;
    // such a file must give empty text, not an error.
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 " + empty.string() + " trim 0 0").c_str()), 0);
    EXPECT_EQ(AppleSpeechClient::transcribe(empty, std::nullopt), "");
}

TEST(RecognitionDeadlineTest, GrowsWithTheLengthOfTheAudio) {
    const RecognitionDeadline standard;
    // Every pair fits 90 s plus 2 s per second of audio: 60 s of audio gives 90 + 120 = 210, and
    // 36000 s gives 90 + 72000 = 72090.
    const std::pair<double, double> cases[] = {{0, 90}, {1.5, 93}, {60, 210}, {3600, 7290}, {36000, 72090}};
    for (const auto& [audio, deadline] : cases) EXPECT_DOUBLE_EQ(standard.secondsFor(audio), deadline) << audio;
}

TEST_F(FileRecognitionTest, TheDeadlineCountsTheAudioDecodedSoFar) {
    // No fixed allowance at all: only the audio's own length gives time, which
    // a fixed deadline of zero never does (see the timed-out case below).
    const fs::path speech = convert("something.raw", "something.wav");
    // The allowance here comes only from the second value, about 4 s for each second of audio
    // decoded, so recognition can finish only if the deadline grows as decoding goes on.
    EXPECT_EQ(AppleSpeechClient::transcribe(speech, std::nullopt, RecognitionDeadline{0.0, 4.0}),
              "go somewhere and do something");
}

TEST_F(FileRecognitionTest, LocaleFromTheHint) {
    // For file recognition, only the two Hindi hints give hi-IN. Every other hint falls back to
    // en-IN: none, empty, en-US and fr-FR alike.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "en-IN"}, {"", "en-IN"}, {"en-US", "en-IN"}, {"fr-FR", "en-IN"}, {"hi-IN", "hi-IN"}, {"Hindi", "hi-IN"},
    };
    for (const auto& [hint, locale] : cases) EXPECT_EQ(AppleSpeechClient::localeForHint(hint), locale);
}

TEST_F(FileRecognitionTest, ErrorsCarryTheDomainCodeAndAClearText) {
    const auto wav = convert("something.raw", "something.wav");
    std::ofstream(dir_ / "notes.wav") << "not audio at all";

    // A hi-IN hint names a locale with no recogniser, so the error carries code 2 and names the
    // locale in its text.
    const auto hindi = errorOf(wav, std::string("hi-IN"));
    EXPECT_EQ(hindi.domain(), "PlatformSpeech");
    EXPECT_EQ(hindi.code(), 2);
    EXPECT_STREQ(hindi.what(), "Speech recognizer not available for locale hi-IN.");

    // Both a file holding plain text and a path that does not exist must give unreadableAudio,
    // with the file's name in the message.
    for (const fs::path& bad : {dir_ / "notes.wav", dir_ / "absent.wav"}) {
        const auto unreadable = errorOf(bad, std::nullopt);
        EXPECT_EQ(unreadable.domain(), "PlatformSpeech");
        EXPECT_EQ(unreadable.code(), PlatformSpeechError::unreadableAudio);
        EXPECT_NE(std::string(unreadable.what()).find(bad.filename().string()), std::string::npos) << unreadable.what();
    }

    // With no fixed allowance and nothing per second of audio, the deadline has passed before any
    // audio counts, so the call always ends with code 3.
    const auto late = errorOf(wav, std::nullopt, RecognitionDeadline{0.0, 0.0});
    EXPECT_EQ(late.code(), 3);
    EXPECT_STREQ(late.what(), "Speech recognition timed out.");
}

}  // namespace
}  // namespace talvex
