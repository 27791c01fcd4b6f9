// The local recognisers on six real read-speech recordings — the five LibriVox
// clips of pocketsphinx-testdata and the JFK sample of the pinned whisper.cpp
// sources — each through `talvex --transcribe FILE`, as a user runs it.
//
// PocketSphinx (apple_builtin): the word error rate over lower-cased words
// with everything but letters and apostrophes removed (all word errors / all
// reference words), the real-time factor and the time from the end of the
// audio to the text (both from the program's event log). It fails when the
// word error rate rises more than 2 points above the value recorded in
// recorded_word_error_rate.txt beside this file; a change that lowers it
// records the new value there.
// whisper.cpp with the random-weight test model: speed only, on two of them.
#include "platform/AudioFileReader.h"
#include "platform/AudioFileWriter.h"

#include "RunProcess.h"
#include "TempDir.h"
#include "TinyWhisperModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace talvex {
namespace {

namespace fs = std::filesystem;

constexpr double kAllowedRisePoints = 2.0;

// Lower-cased words; everything but letters and apostrophes is removed.
std::vector<std::string> scoredWords(const std::string& text) {
    QString kept;
    for (QChar c : QString::fromStdString(text).toLower()) {
        if (c.isLetter() || c == u'\'') {
            kept += c;
        } else if (c == u'\u2019') {  // the typographic apostrophe
            kept += u'\'';
        } else if (c.isSpace()) {
            kept += u' ';
        }
    }
    std::vector<std::string> words;
    for (const QString& word : kept.split(u' ', Qt::SkipEmptyParts)) words.push_back(word.toStdString());
    return words;
}

// Substitutions, insertions and deletions turning `reference` into `heard`.
std::size_t wordErrors(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
    std::vector<std::size_t> previous(heard.size() + 1), current(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
        }
        std::swap(previous, current);
    }
    return previous[heard.size()];
}

TEST(AccuracyScoring, CountsWordErrorsOverLetterWords) {
    EXPECT_EQ(scoredWords("And so, my fellow Americans \u2014 don\u2019t ask: 10 Mr. O'Neil!"),
              (std::vector<std::string>{"and", "so", "my", "fellow", "americans", "don't", "ask", "mr", "o'neil"}));
    const struct {
        const char* reference;
        const char* heard;
        std::size_t errors;
    } cases[] = {
        {"he was not an ill disposed young man", "He was not an ill-disposed young man.", 2},  // "illdisposed"
        {"ask not what your country can do", "ask not what your country can do", 0},
        {"ask not what your country can do", "and not what your kind three can do", 3},  // 2 substitutions, 1 insertion
        {"he might even have been made amiable", "he might have been amiable", 2},
        {"go forward ten meters", "", 4},
        {"", "um", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wordErrors(scoredWords(c.reference), scoredWords(c.heard)), c.errors)
            << c.reference << " / " << c.heard;
    }
}

struct Recording {
    std::string name;
    fs::path file;
    std::string reference;
};

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The LibriVox clips with their transcripts ("<s> words </s> (id)" lines),
// then the JFK sample with the words of the speech.
std::vector<Recording> recordings() {
    std::vector<Recording> out;
    const fs::path librivox = fs::path(TALVEX_SPHINX_TESTDATA) / "librivox";
    std::istringstream lines(readText(librivox / "transcription"));
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.rfind('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string id = line.substr(open + 1, close - open - 1);
        std::string words = line.substr(0, open);
        for (const std::string tag : {"<s>", "</s>"}) {
            if (const auto at = words.find(tag); at != std::string::npos) words.erase(at, tag.size());
        }
        out.push_back({id + ".wav", librivox / (id + ".wav"), words});
    }
    const fs::path here = fs::path(TALVEX_SOURCE_DIR) / "tests" / "integration" / "accuracy";
    out.push_back({"jfk.mp3", fs::path(TALVEX_WHISPER_SAMPLES) / "jfk.mp3", readText(here / "jfk_reference.txt")});
    return out;
}

double recordedWordErrorRate() {
    const fs::path file = fs::path(TALVEX_SOURCE_DIR) / "tests" / "integration" / "accuracy" /
                          "recorded_word_error_rate.txt";
    std::istringstream lines(readText(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        return std::stod(line);
    }
    throw std::runtime_error("no value in " + file.string());
}

// What the program logged about one recognition.
struct Timing {
    double audioSeconds = 0;
    double recognitionSeconds = 0;
    std::optional<double> endOfAudioToTextMs;
};

std::optional<Timing> loggedTiming(const fs::path& log, const std::string& engine) {
    static const QRegularExpression pattern(
        R"(local_recognition: engine=(\S+) audio=([0-9.]+)s recognition=([0-9.]+)s rtf=[0-9.]+(?: end_of_audio_to_text=([0-9]+)ms)?)");
    std::optional<Timing> last;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto match = pattern.match(QString::fromStdString(line));
        if (!match.hasMatch() || match.captured(1).toStdString() != engine) continue;
        Timing timing{match.captured(2).toDouble(), match.captured(3).toDouble(), std::nullopt};
        if (match.hasCaptured(4)) timing.endOfAudioToTextMs = match.captured(4).toDouble();
        last = timing;
    }
    return last;
}

class RecogniserAccuracy : public ::testing::Test {
protected:
    testing::TempDir home{"talvex-accuracy"};

    void configure(const nlohmann::json& config) {
        fs::create_directories(home.path / ".talvex");
        std::ofstream(home.path / ".talvex" / "config.json") << config.dump();
    }
    fs::path logFile() const { return home.path / ".talvex" / "logs" / "talvex.log"; }

    struct Run {
        testing::ProcessResult process;
        std::optional<Timing> timing;
    };
    // One `talvex --transcribe` run; its own log holds its timing alone.
    Run transcribe(const fs::path& file, const std::string& engine) {
        std::error_code ec;
        fs::remove(logFile(), ec);
        Run run;
        run.process = testing::runProcess("/usr/bin/timeout", {"240", TALVEX_BINARY, "--transcribe", file.string()},
                                          {{"HOME", home.path.string()}}, "", {"GEMINI_API_KEY"});
        run.timing = loggedTiming(logFile(), engine);
        return run;
    }
};

TEST_F(RecogniserAccuracy, PocketSphinxWordErrorRateStaysNearTheRecordedValue) {
    configure({{"transcriptionBackend", "apple_builtin"}});
    const double recorded = recordedWordErrorRate();
    std::size_t errors = 0, referenceWords = 0;
    double audioSeconds = 0, recognitionSeconds = 0, endSum = 0, endWorst = 0;
    const auto all = recordings();
    ASSERT_EQ(all.size(), 6u);
    std::string lastHeard;
    for (const auto& recording : all) {
        ASSERT_TRUE(fs::is_regular_file(recording.file)) << recording.file << " is missing (scripts/install-deps.sh)";
        const auto run = transcribe(recording.file, "PocketSphinx");
        ASSERT_EQ(run.process.exitStatus, 0) << recording.name << ": " << run.process.err;
        ASSERT_TRUE(run.timing) << recording.name << ": no local_recognition line in the log";
        ASSERT_TRUE(run.timing->endOfAudioToTextMs) << recording.name;
        const auto reference = scoredWords(recording.reference);
        const std::size_t wrong = wordErrors(reference, scoredWords(run.process.out));
        errors += wrong;
        referenceWords += reference.size();
        audioSeconds += run.timing->audioSeconds;
        recognitionSeconds += run.timing->recognitionSeconds;
        endSum += *run.timing->endOfAudioToTextMs;
        endWorst = std::max(endWorst, *run.timing->endOfAudioToTextMs);
        std::string heard = run.process.out;
        while (!heard.empty() && heard.back() == '\n') heard.pop_back();
        lastHeard = heard;
        std::printf("[accuracy] PocketSphinx  %-46s %5.2f s  %2zu errors / %2zu words  rtf %.3f  end of audio "
                    "\u2192 text %4.0f ms\n             heard: %s\n",
                    recording.name.c_str(), run.timing->audioSeconds, wrong, reference.size(),
                    run.timing->recognitionSeconds / run.timing->audioSeconds, *run.timing->endOfAudioToTextMs,
                    heard.c_str());
    }
    const double wer = 100.0 * static_cast<double>(errors) / static_cast<double>(referenceWords);
    std::printf("[accuracy] PocketSphinx: word error rate %.1f %% (%zu errors / %zu words; recorded %.1f %%, fails "
                "above %.1f %%), real-time factor %.3f, end of audio \u2192 text mean %.0f ms, worst %.0f ms\n",
                wer, errors, referenceWords, recorded, recorded + kAllowedRisePoints, recognitionSeconds / audioSeconds,
                endSum / static_cast<double>(all.size()), endWorst);
    std::fflush(stdout);
    EXPECT_LE(wer, recorded + kAllowedRisePoints)
        << "PocketSphinx's word error rate rose from the recorded " << recorded << " % to " << wer << " %.";

    // The same samples reach the recogniser in other pieces from a WAV file
    // (2048-sample packets; the MP3 decoder hands out 576-sample frames): the
    // words must not change.
    const auto samples = decodeAudioFile(all.back().file, 16000);
    std::string error;
    auto writer = AudioFileWriter::create(home.path / "jfk.wav", AudioFileKind::wav, 16000, 0, error);
    ASSERT_TRUE(writer) << error;
    writer->write(samples.data(), samples.size());
    writer->finish();
    const auto wav = transcribe(home.path / "jfk.wav", "PocketSphinx");
    ASSERT_EQ(wav.process.exitStatus, 0) << wav.process.err;
    EXPECT_EQ(wav.process.out, lastHeard + "\n") << "the same audio as WAV and as MP3 gave other words";
}

TEST_F(RecogniserAccuracy, WhisperCppSpeedWithTheTestModel) {
    configure({{"transcriptionBackend", "on_device_whisper"},
               {"offlineWhisperModelPath", testing::tinyWhisperModel().string()}});
    double audioSeconds = 0, recognitionSeconds = 0, worst = 0;
    // The shortest clip (WAV) and the longest (MP3) suffice for a speed
    // figure: random weights decode at their slowest, words that mean nothing.
    const auto recorded = recordings();
    const std::vector<Recording> all = {recorded[1], recorded.back()};
    for (const auto& recording : all) {
        const auto run = transcribe(recording.file, "whisper.cpp");
        ASSERT_EQ(run.process.exitStatus, 0) << recording.name << ": " << run.process.err;
        ASSERT_TRUE(run.timing) << recording.name << ": no local_recognition line in the log";
        audioSeconds += run.timing->audioSeconds;
        recognitionSeconds += run.timing->recognitionSeconds;
        worst = std::max(worst, run.timing->recognitionSeconds);
    }
    std::printf("[accuracy] whisper.cpp (random-weight test model, speed only, 2 recordings): real-time factor %.3f, "
                "end of audio \u2192 text (the whole recognition) mean %.0f ms, worst %.0f ms\n",
                recognitionSeconds / audioSeconds, 1000.0 * recognitionSeconds / static_cast<double>(all.size()), 1000.0 * worst);
    std::fflush(stdout);
}

}  // namespace
}  // namespace talvex
