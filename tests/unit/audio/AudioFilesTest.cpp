// Writing recordings, decoding files and extracting a video's sound track,
// checked against files made by other tools (sox, ffmpeg).
#include "pipeline/FileAudioExtractor.h"
#include "platform/AudioFileReader.h"
#include "platform/AudioFileWriter.h"
#include "platform/TempDirectory.h"
#include "SpeechTestData.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QCoreApplication>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::readRawSamples;
using testing::speechTestFile;

// Gives each test a runtime directory through RuntimeDirScope. runtime_ is declared before dir_,
// so it is built first and dir_ can copy its path.
class AudioFilesTest : public ::testing::Test {
protected:
    static void run(const std::string& command) {
        // Output is discarded and only the exit status is checked; a failing external tool fails
        // the test with the command shown.
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    std::vector<fs::path> temporaryFiles() const {
        // The error_code overload makes a missing temporary directory yield an empty list instead
        // of throwing.
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(talvexTemporaryDirectory(), ec)) files.push_back(entry.path());
        return files;
    }

    ::talvex::testing::RuntimeDirScope runtime_{"talvex-audio-files"};
    const fs::path dir_ = runtime_.dir.path;
};

std::vector<unsigned char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes little-endian, widening the top byte to uint32 before shifting it by 24. For
// example, bytes 0x10 0x27 0 0 give 10000.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

double rms(const std::vector<std::int16_t>& s) {
    double sum = 0;
    for (auto v : s) sum += double(v) * v;
    // Root mean square of the samples, used as a loudness measure; an empty vector gives 0.
    return s.empty() ? 0 : std::sqrt(sum / s.size());
}

TEST_F(AudioFilesTest, WavHoldsExactlyTheSamplesWritten) {
    const auto input = readRawSamples(speechTestFile("goforward.raw"));
    const fs::path path = dir_ / "rec.wav";
    std::string error;
    auto writer = AudioFileWriter::create(path, AudioFileKind::wav, 16000, 0, error);
    ASSERT_TRUE(writer) << error;
    // Odd chunk sizes, as fragments arrive from the sound server.
    for (std::size_t at = 0; at < input.size(); at += 333)
        ASSERT_TRUE(writer->write(input.data() + at, std::min<std::size_t>(333, input.size() - at)));
    // finish must succeed before the file is read back, and samplesWritten must count every sample
    // across all chunks.
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(writer->samplesWritten(), input.size());

    const auto bytes = readBytes(path);
    // A 44-byte header plus 2 bytes per mono 16-bit sample: 10000 samples make 20044 bytes.
    ASSERT_EQ(bytes.size(), 44 + input.size() * 2);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size at offset 4 excludes the 8 bytes of "RIFF" and the size field. Offset 24 holds
    // the sample rate, and offset 40 holds the data length in bytes.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, 24), 16000u);
    EXPECT_EQ(le32(bytes, 40), input.size() * 2);
    // Another tool reads it as 16 kHz mono 16-bit with the same samples.
    run("sox " + path.string() + " -t raw " + (dir_ / "back.raw").string());
    // sox read the WAV header and wrote raw samples back, so both tools' readings must equal the
    // input exactly.
    EXPECT_EQ(readRawSamples((dir_ / "back.raw").string()), input);
    EXPECT_EQ(decodeAudioFile(path, 16000), input);
}

TEST_F(AudioFilesTest, M4aKeepsTheDurationAndTheSound) {
    const auto input = readRawSamples(speechTestFile("goforward.raw"));
    const fs::path path = dir_ / "rec.m4a";
    std::string error;
    auto writer = AudioFileWriter::create(path, AudioFileKind::m4a, 16000, 32000, error);
    ASSERT_TRUE(writer) << error;
    for (std::size_t at = 0; at < input.size(); at += 320)
        ASSERT_TRUE(writer->write(input.data() + at, std::min<std::size_t>(320, input.size() - at)));
    ASSERT_TRUE(writer->finish());

    // ffmpeg (outside Talvex) decodes it to the same length within 50 ms.
    run("ffmpeg -y -i " + path.string() + " -f s16le -ac 1 -ar 16000 " + (dir_ / "back.raw").string());
    const auto decoded = readRawSamples((dir_ / "back.raw").string());
    // 800 samples at 16 kHz is 50 ms of tolerance on the decoded length.
    EXPECT_NEAR(double(decoded.size()), double(input.size()), 800.0);
    EXPECT_NEAR(double(decodeAudioFile(path, 16000).size()), double(input.size()), 800.0);
    // Lossy, but the same sound in the same place: the difference is small.
    std::vector<std::int16_t> diff;
    // The difference of two int16 values can leave the int16 range, so it is clamped before
    // narrowing.
    for (std::size_t i = 0; i < std::min(decoded.size(), input.size()); ++i)
        diff.push_back(static_cast<std::int16_t>(std::clamp(int(decoded[i]) - input[i], -32768, 32767)));
    // The lossy copy passes when its error is under half the loudness of the original.
    EXPECT_LT(rms(diff), 0.5 * rms(input));
}

TEST_F(AudioFilesTest, DecodingResamplesAndMixesDownAnyFormat) {
    const auto input = readRawSamples(speechTestFile("goforward.raw"));
    const auto raw = speechTestFile("goforward.raw");
    // The source is upsampled to 44.1 kHz stereo FLAC, so decoding must both resample and mix
    // down.
    run("sox -t raw -r 16000 -e signed -b 16 -c 1 " + raw + " -r 44100 -c 2 " + (dir_ / "stereo.flac").string());
    const auto decoded = decodeAudioFile(dir_ / "stereo.flac", 16000);
    // 160 samples is 10 ms at 16 kHz, and the loudness must stay within 10 percent.
    EXPECT_NEAR(double(decoded.size()), double(input.size()), 160.0);
    EXPECT_NEAR(rms(decoded), rms(input), 0.1 * rms(input));
}

TEST_F(AudioFilesTest, ChunkedDecodingGivesTheSameSamplesInSmallPieces) {
    const auto input = readRawSamples(speechTestFile("goforward.raw"));
    const auto raw = speechTestFile("goforward.raw");
    const std::string sox = "sox -t raw -r 16000 -e signed -b 16 -c 1 " + raw;
    run(sox + " " + (dir_ / "plain.wav").string());
    run(sox + " -r 44100 -c 2 " + (dir_ / "stereo.flac").string());
    // AAC: the container's duration cuts the codec's padding at the end.
    run("ffmpeg -y -i " + (dir_ / "plain.wav").string() + " -c:a aac -b:a 48k " + (dir_ / "speech.m4a").string());
    for (const char* name : {"plain.wav", "stereo.flac", "speech.m4a"}) {
        const auto whole = decodeAudioFile(dir_ / name, 16000);
        std::vector<std::int16_t> joined;
        std::size_t largest = 0, pieces = 0;
        decodeAudioFileInChunks(dir_ / name, 16000, [&](const std::int16_t* samples, std::size_t n) {
            EXPECT_GT(n, 0u);
            joined.insert(joined.end(), samples, samples + n);
            largest = std::max(largest, n);
            ++pieces;
        });
        // Joining every chunk must give the same samples as the one-shot decode, for WAV, FLAC and
        // AAC alike.
        EXPECT_EQ(joined, whole) << name;
        EXPECT_NEAR(double(whole.size()), double(input.size()), 160.0) << name;
        EXPECT_GT(pieces, 10u) << name;
        // 16000 samples is one second at the target rate, and more than ten pieces shows the data
        // was split.
        EXPECT_LE(largest, 16000u) << name;  // never the whole file at once
    }
    EXPECT_EQ(decodeAudioFile(dir_ / "plain.wav", 16000), input);
}

TEST_F(AudioFilesTest, AnEmptyTrackDecodesToNoSamples) {
    // A valid WAV header with no samples, and an empty FLAC.
    run("sox -n -r 16000 -c 1 -b 16 " + (dir_ / "empty.wav").string() + " trim 0 0");
    // "trim 0 0" keeps none of the null input, so each file has a header but no samples.
    run("sox -n -r 44100 -c 2 " + (dir_ / "empty.flac").string() + " trim 0 0");
    for (const char* name : {"empty.wav", "empty.flac"}) {
        EXPECT_TRUE(decodeAudioFile(dir_ / name, 16000).empty()) << name;
        int calls = 0;
        decodeAudioFileInChunks(dir_ / name, 16000, [&](const std::int16_t*, std::size_t) { ++calls; });
        // An empty track must not produce even a zero-length callback.
        EXPECT_EQ(calls, 0) << name;
    }
}

TEST_F(AudioFilesTest, LocalNamesThatLookLikeUrlsAreReadAndWrittenAsFiles) {
    const auto input = readRawSamples(speechTestFile("goforward.raw"));
    const std::string sox = "sox -t raw -r 16000 -e signed -b 16 -c 1 " + speechTestFile("goforward.raw") + " ";
    // Relative names, as a user types them: FFmpeg would take "pipe:0.wav"
    // for standard input and "http:x.wav" for a request.
    const fs::path previous = fs::current_path();
    // The names are passed relative to the current directory, so the test changes into dir_ and
    // returns to the previous directory at the end.
    fs::current_path(dir_);
    for (const char* name : {"pipe:0.wav", "http:x.wav", "file:odd.wav", "data:a.wav"}) {
        run(sox + "'" + (dir_ / name).string() + "'");
        EXPECT_EQ(decodeAudioFile(name, 16000), input) << name;
        EXPECT_EQ(probeAudioFile(name).isAac, false) << name;
        // Written files too: the sound track goes to the named file, not standard output.
        const std::string out = std::string("pipe:1-") + name + ".m4a";
        exportAudioTrack(name, out);
        EXPECT_TRUE(fs::is_regular_file(dir_ / out)) << out;
        EXPECT_NEAR(double(decodeAudioFile(dir_ / out, 16000).size()), double(input.size()), 800.0) << out;
    }
    fs::current_path(previous);
}

TEST_F(AudioFilesTest, AacStreamForUploadIsSmallMonoAndKeepsTheSound) {
    const auto input = readRawSamples(speechTestFile("goforward.raw"));
    run("sox -t raw -r 16000 -e signed -b 16 -c 1 " + speechTestFile("goforward.raw") + " -r 44100 -c 2 " +
        (dir_ / "stereo.wav").string());
    const fs::path out = dir_ / "upload.aac";
    // The returned count must equal the input's sample count exactly, even though the source was
    // 44.1 kHz stereo.
    EXPECT_EQ(double(encodeAacStream(dir_ / "stereo.wav", out, 16000, 32000)), double(input.size()));
    // ADTS frames start with the 12-bit sync word 0xFFF.
    const auto bytes = readBytes(out);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    // Only the high nibble of the second byte belongs to the sync word; the rest carries header
    // fields.
    EXPECT_EQ(bytes[1] & 0xF0, 0xF0);
    const double seconds = double(input.size()) / 16000;
    // The budget is 32 kbit/s in bytes plus 30 percent and 2000 bytes: a 3-second input allows
    // 3*4000*1.3+2000 = 17600 bytes.
    EXPECT_LT(double(bytes.size()), seconds * 32000 / 8 * 1.3 + 2000) << bytes.size();
    const auto info = probeAudioFile(out);
    EXPECT_TRUE(info.isAac);
    ASSERT_EQ(std::system(("ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 " + out.string() +
                           " > " + (dir_ / "probe.txt").string())
                              .c_str()),
              0);
    std::string probed;
    std::getline(std::ifstream(dir_ / "probe.txt"), probed);
    // The expected line is sample rate then channels: 16 kHz mono.
    EXPECT_EQ(probed, "16000,1");
    const auto decoded = decodeAudioFile(out, 16000);
    // 2048 samples allows 128 ms of difference at 16 kHz.
    EXPECT_NEAR(double(decoded.size()), double(input.size()), 2048.0);
    EXPECT_NEAR(rms(decoded), rms(input), 0.25 * rms(input));

    // The duration comes from the container without decoding.
    const auto wavInfo = probeAudioFile(dir_ / "stereo.wav");
    // durationSeconds is optional, and the WAV header must supply it.
    ASSERT_TRUE(wavInfo.durationSeconds);
    EXPECT_NEAR(*wavInfo.durationSeconds, seconds, 0.01);
    EXPECT_FALSE(wavInfo.isAac);
}

TEST_F(AudioFilesTest, DecodingAnUnreadableFileSaysWhichFileAndWhy) {
    std::ofstream(dir_ / "notes.wav") << "this is not audio";
    // Both a non-audio file and a missing file must report kind unreadable and name the file in
    // the message.
    for (const fs::path& path : {dir_ / "notes.wav", dir_ / "missing.wav"}) {
        try {
            decodeAudioFile(path, 16000);
            FAIL() << "no error for " << path;
        } catch (const AudioFileError& e) {
            EXPECT_EQ(e.kind(), AudioFileError::Kind::unreadable);
            EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos) << e.what();
        }
    }
}

TEST_F(AudioFilesTest, ExtractsTheSoundTrackOfEveryVideoKind) {
    struct VideoCase {
        const char* name;
        const char* codecs;
    };
    const VideoCase cases[] = {
        {"clip.mp4", "-c:v libx264 -c:a aac"},         // AAC: copied as it is
        {"clip.m4v", "-c:v libx264 -c:a aac"},
        {"clip.mov", "-c:v mpeg4 -c:a pcm_s16le"},     // PCM: encoded
        {"clip.webm", "-c:v libvpx -c:a libopus"},     // Opus at 48 kHz: encoded
    };
    // Temporary outputs are named "talvex_extract_" plus eight uppercase hex digits and ".m4a".
    const std::regex tempName("talvex_extract_[0-9A-F]{8}\\.m4a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path video = dir_ / c.name;
        // Each video carries 2 seconds of a 440 Hz sine at 48 kHz beside a tiny test picture.
        run(std::string("ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                        "sine=frequency=440:sample_rate=48000 -t 2 ") +
            c.codecs + " " + video.string());
        // extractAudioNow returns a variant: either the extracted file or an error, whose text is
        // shown on failure.
        auto result = FileAudioExtractor::extractAudioNow(video);
        ASSERT_TRUE(std::holds_alternative<FileAudioExtractor::ExtractedAudio>(result))
            << std::get<FileAudioExtractor::ExtractionError>(result).what();
        const auto& extracted = std::get<FileAudioExtractor::ExtractedAudio>(result);
        // tempURL and audioURL must be the same path inside the temporary directory, and the file
        // is removed after each case.
        EXPECT_EQ(extracted.tempURL, extracted.audioURL);
        EXPECT_EQ(extracted.audioURL.parent_path(), talvexTemporaryDirectory());
        EXPECT_TRUE(std::regex_match(extracted.audioURL.filename().string(), tempName)) << extracted.audioURL;
        const auto sound = decodeAudioFile(extracted.audioURL, 16000);
        // 2 seconds at 16 kHz is 32000 samples, with 1600 samples (0.1 s) of tolerance.
        EXPECT_NEAR(double(sound.size()), 32000.0, 1600.0);
        EXPECT_GT(rms(sound), 1000.0);  // the sine, not silence
        fs::remove(extracted.audioURL);
    }
}

TEST_F(AudioFilesTest, ExtractionErrorsNameTheProblemAndLeaveNoFileBehind) {
    const fs::path silentVideo = dir_ / "silent.mp4";
    run("ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 " + silentVideo.string());
    std::ofstream(dir_ / "broken.mov") << "not a video";

    // A video with no sound gives noAudioTrack, whereas a non-video file and a missing file both
    // give exportFailed.
    auto noTrack = FileAudioExtractor::extractAudioNow(silentVideo);
    ASSERT_TRUE(std::holds_alternative<FileAudioExtractor::ExtractionError>(noTrack));
    const auto& noTrackError = std::get<FileAudioExtractor::ExtractionError>(noTrack);
    EXPECT_EQ(noTrackError.kind(), FileAudioExtractor::ExtractionError::Kind::noAudioTrack);
    EXPECT_STREQ(noTrackError.what(), "The file has no audio track.");

    for (const fs::path& path : {dir_ / "broken.mov", dir_ / "absent.mp4"}) {
        auto result = FileAudioExtractor::extractAudioNow(path);
        ASSERT_TRUE(std::holds_alternative<FileAudioExtractor::ExtractionError>(result));
        const auto& error = std::get<FileAudioExtractor::ExtractionError>(result);
        EXPECT_EQ(error.kind(), FileAudioExtractor::ExtractionError::Kind::exportFailed);
        EXPECT_EQ(error.description().rfind("Audio extraction failed: ", 0), 0u) << error.description();
        EXPECT_NE(error.description().find(path.filename().string()), std::string::npos) << error.description();
    }
    // No failed extraction may leave a file in the temporary directory.
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(AudioFilesTest, ExtractAudioCompletesOffTheCallingThread) {
    const fs::path silentVideo = dir_ / "silent.webm";
    run("ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libvpx " + silentVideo.string());
    // The promise carries the callback's two checks back to the test thread, and the 30-second
    // wait keeps a lost callback from hanging the test.
    std::promise<std::pair<bool, bool>> done;  // (no-audio error?, on another thread?)
    const auto caller = std::this_thread::get_id();
    FileAudioExtractor::extractAudio(silentVideo, [&](FileAudioExtractor::Result result) {
        // get_if yields null for a success, so an extracted result counts as a failed first check.
        const auto* error = std::get_if<FileAudioExtractor::ExtractionError>(&result);
        done.set_value({error && error->kind() == FileAudioExtractor::ExtractionError::Kind::noAudioTrack,
                        std::this_thread::get_id() != caller});
    });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(true, true));
}

TEST(FileAudioExtractorTest, ErrorTextsAndExtensionLists) {
    using E = FileAudioExtractor::ExtractionError;
    EXPECT_STREQ(E::unsupportedFormat("flac").what(), "'flac' files are not supported. Try MP3, M4A, MP4, MOV, or WAV.");
    EXPECT_STREQ(E::exportFailed("unknown").what(), "Audio extraction failed: unknown");
    EXPECT_STREQ(E::noAudioTrack().what(), "The file has no audio track.");
    // The direct audio list is the first six supported extensions, in the same order.
    EXPECT_EQ(FileAudioExtractor::supportedExtensions(),
              (std::vector<std::string>{"mp3", "m4a", "wav", "aiff", "aif", "caf", "mp4", "m4v", "mov", "webm"}));
    EXPECT_EQ(FileAudioExtractor::directAudioExtensions(),
              (std::vector<std::string>{"mp3", "m4a", "wav", "aiff", "aif", "caf"}));
}

}  // namespace
}  // namespace talvex
