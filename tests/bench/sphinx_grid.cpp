// The PocketSphinx search settings for dictation, tried on every recording of
// pocketsphinx-testdata that comes with its words: word error rate, real-time
// factor (decoding time / audio time; also in CPU time, which a busy machine
// does not inflate) and the time from the end of the audio
// to the final text (what a user waits for after releasing the hotkey).
// Run: build/sphinx_grid   (prints one line per setting; the one in use is marked)
#include "backends/speech/PocketSphinxRecognizer.h"
#include "platform/AudioFileReader.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One test recording: a name ("folder/id", or a fixed name for raw files), 16 kHz 16-bit samples,
// and the reference words in lower case.
struct Recording {
    std::string name;
    std::vector<std::int16_t> samples;
    std::vector<std::string> words;
};

// Splits on whitespace, drops the "<s>" and "</s>" markers and lowercases byte by byte. For
// example, "<s> GO Forward </s>" gives {"go", "forward"}. The cast to unsigned char keeps tolower
// defined for bytes above 127.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        if (w == "<s>" || w == "</s>") continue;
        std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.push_back(w);
    }
    return out;
}

// Reads the whole file and reinterprets each byte pair as one sample, in the machine's byte order.
// The sample count is bytes / 2, so an odd trailing byte is dropped, and an unreadable file gives
// no samples.
std::vector<std::int16_t> readRaw(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// "<s> words </s> (id)" lines.
void addTranscribed(std::vector<Recording>& out, const fs::path& folder, const std::string& transcription) {
    std::ifstream in(folder / transcription);
    for (std::string line; std::getline(in, line);) {
        const auto open = line.rfind('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string id = line.substr(open + 1, close - open - 1);
        out.push_back({folder.filename().string() + "/" + id, talvex::decodeAudioFile(folder / (id + ".wav"), 16000),
                       words(line.substr(0, open))});
    }
}

// Word-level Levenshtein distance kept in two rows: prev is row i-1 and cur is row i. Each cell
// takes the cheapest of a deletion, an insertion or a substitution, and a substitution costs
// nothing when the words match. After the final swap, prev holds the last row. An empty a returns
// b.size(), and {go, forward, ten} against {go, forward, then} gives 1.
std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

}  // namespace

int main() {
    const fs::path data = TALVEX_SPHINX_TESTDATA;
    std::vector<Recording> recordings;
    addTranscribed(recordings, data / "librivox", "transcription");
    addTranscribed(recordings, data / "cards", "cards.transcription");
    // These two raw recordings come without a transcription file, so their reference sentences are
    // written here.
    recordings.push_back({"goforward", readRaw(data / "goforward.raw"), words("go forward ten meters")});
    recordings.push_back({"something", readRaw(data / "something.raw"), words("go somewhere and do something")});
    // Audio seconds are samples divided by 16000. referenceWords is the denominator of the word
    // error rate for every setting.
    double audioSeconds = 0;
    std::size_t referenceWords = 0;
    for (const auto& r : recordings) {
        audioSeconds += static_cast<double>(r.samples.size()) / 16000.0;
        referenceWords += r.words.size();
    }
    std::printf("%zu recordings, %.1f s of speech, %zu words\n", recordings.size(), audioSeconds, referenceWords);

    // Each row is a list of extra arguments appended after the model arguments. The empty last row
    // adds none, so the decoder runs on the library's own defaults.
    const std::vector<std::vector<std::string>> grid = {
        {"-pl_window", "10", "-maxhmmpf", "3000", "-fwdflat", "no", "-bestpath", "no"},
        {"-pl_window", "10", "-maxhmmpf", "3000", "-fwdflat", "no", "-bestpath", "yes"},
        {"-pl_window", "10", "-maxhmmpf", "3000", "-fwdflat", "yes", "-bestpath", "yes"},
        {"-pl_window", "10", "-maxhmmpf", "10000", "-fwdflat", "no", "-bestpath", "no"},
        {"-pl_window", "10", "-maxhmmpf", "10000", "-fwdflat", "no", "-bestpath", "yes"},
        {"-pl_window", "10", "-maxhmmpf", "10000", "-fwdflat", "yes", "-bestpath", "yes"},
        {"-pl_window", "5", "-maxhmmpf", "30000", "-fwdflat", "no", "-bestpath", "yes"},
        {},  // the library's defaults
    };
    // Compared with each row by vector equality, so a row is marked only if it has the same
    // arguments in the same order.
    const auto& inUse = talvex::PocketSphinxRecognizer::searchSettings();
    const fs::path model = talvex::PocketSphinxRecognizer::modelDirectory();
    err_set_logfp(nullptr);
    for (const auto& settings : grid) {
        std::vector<std::string> args{"-hmm", (model / "en-us").string(), "-lm", (model / "en-us.lm.bin").string(),
                                      "-dict", (model / "cmudict-en-us.dict").string(), "-logfn", "/dev/null"};
        args.insert(args.end(), settings.begin(), settings.end());
        // The library parses C-style argv, so pointers into the strings of args are collected, and
        // args must stay alive through the parse.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), argv.data(), TRUE);
        ps_decoder_t* decoder = ps_init(config);
        cmd_ln_free_r(config);
        // If a decoder cannot be built, the program exits with status 1; the lines already printed
        // for earlier settings stay on the output.
        if (!decoder) return 1;
        std::size_t errors = 0;
        double decodeSeconds = 0, endSeconds = 0, worstEnd = 0;
        // Process CPU time over all recordings of one setting, later divided by audio time to give
        // the CPU real-time factor.
        const std::clock_t cpuStart = std::clock();
        for (const auto& r : recordings) {
            // start is taken before the utterance begins and released after the last chunk. Hence
            // decodeSeconds covers the whole utterance, while end covers only ps_end_utt plus
            // fetching the hypothesis.
            const auto start = Clock::now();
            ps_start_utt(decoder);
            // 20 ms pieces, as the live recogniser receives them.
            for (std::size_t i = 0; i < r.samples.size(); i += 320)
                ps_process_raw(decoder, r.samples.data() + i, std::min<std::size_t>(320, r.samples.size() - i), FALSE,
                               FALSE);
            const auto released = Clock::now();
            ps_end_utt(decoder);
            std::int32_t score = 0;
            const char* hyp = ps_get_hyp(decoder, &score);
            const auto done = Clock::now();
            const double end = std::chrono::duration<double>(done - released).count();
            decodeSeconds += std::chrono::duration<double>(done - start).count();
            endSeconds += end;
            worstEnd = std::max(worstEnd, end);
            // A null hypothesis is compared as empty, so every reference word of that recording
            // counts as an error.
            errors += editDistance(r.words, words(hyp ? hyp : ""));
        }
        const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        ps_free(decoder);
        std::string name;
        for (const auto& s : settings) name += s + " ";
        // The defaults row has no arguments to print, so it gets a label instead.
        if (name.empty()) name = "(library defaults) ";
        // WER is errors / referenceWords × 100, so 12 errors over 400 words prints 3.0%. The mean
        // wait is endSeconds divided by the number of recordings, shown in milliseconds.
        std::printf("%s WER %.1f%%  RTF %.3f (CPU %.3f)  end-of-audio to text: mean %.0f ms, worst %.0f ms%s\n", name.c_str(),
                    100.0 * static_cast<double>(errors) / static_cast<double>(referenceWords),
                    decodeSeconds / audioSeconds, cpuSeconds / audioSeconds, 1000 * endSeconds / static_cast<double>(recordings.size()),
                    1000 * worstEnd, settings == inUse ? "   <- in use" : "");
        // Flushed after each line so results appear while later settings are still decoding.
        std::fflush(stdout);
    }
    return 0;
}
