// Every cue against the formulas, sample for sample, written out here on
// their own so that a slip in the generator shows.
#include "pipeline/TalvexTone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace talvex {
namespace {

using tone::Cue;
constexpr double kPi = std::numbers::pi;

double simpleSample(int i, double f, int attack, double decay, double denominator, double amplitude) {
    // A linear ramp from 0 to 1 over the first attack samples, then an exponential fall measured
    // from the end of the ramp: with decay 4.5 the envelope is exp(-4.5) ≈ 0.011 once denominator
    // samples have passed the ramp.
    const double env = i < attack ? double(i) / attack : std::exp(-decay * (i - attack) / denominator);
    // The sine phase counts from sample 0, not from the end of the ramp, at a fixed 44100 Hz rate.
    return env * amplitude * std::sin(2 * kPi * f * i / 44100.0);
}

// One row of the table: n is the sample count of each tone, and a nonzero secondF means a second
// tone of n samples follows the first directly.
struct SimpleCase {
    SoundMode mode;
    Cue cue;
    double f;
    int n;
    int attack;
    double decay;
    double denominator;
    double amplitude;
    double secondF;  // 0 for a single tone
};

void expectSimple(const std::vector<float>& buf, const SimpleCase& c) {
    const int halves = c.secondF > 0 ? 2 : 1;
    // A two-tone cue is twice n long, for example 2 × 3748 = 7496 samples for the chime start.
    ASSERT_EQ(buf.size(), static_cast<std::size_t>(c.n * halves));
    for (int h = 0; h < halves; ++h) {
        // The second half restarts i at 0, so both its envelope and its phase begin again from
        // scratch.
        const double f = h == 0 ? c.f : c.secondF;
        for (int i = 0; i < c.n; ++i) {
            ASSERT_NEAR(buf[static_cast<std::size_t>(h * c.n + i)],
                        simpleSample(i, f, c.attack, c.decay, c.denominator, c.amplitude), 1e-6)
                << "half " << h << " sample " << i;
        }
    }
}

TEST(TalvexToneTest, SimpleAndTwoToneCuesFollowTheTable) {
    // Columns: mode, cue, frequency, samples per tone, attack samples, decay factor, decay
    // denominator, amplitude, second frequency.
    const SimpleCase cases[] = {
        {SoundMode::chime, Cue::start, 659.25, 3748, 264, 4.5, 3748.5, 0.2, 987.77},
        {SoundMode::chime, Cue::stop, 523.25, 3969, 264, 4.5, 3969, 0.14, 0},
        {SoundMode::chime, Cue::commandStart, 880, 3175, 220, 4.5, 3175.2, 0.18, 1320},
        {SoundMode::softClick, Cue::start, 1800, 441, 44, 18, 441, 0.28, 0},
        {SoundMode::softClick, Cue::stop, 1400, 352, 44, 18, 352.8, 0.18, 0},
        {SoundMode::softClick, Cue::commandStart, 2200, 396, 44, 18, 396.9, 0.22, 0},
        {SoundMode::doubleTap, Cue::stop, 440, 2425, 88, 4.5, 2425.5, 0.18, 0},
        {SoundMode::ping, Cue::start, 1760, 4851, 132, 4.5, 4851, 0.22, 0},
        {SoundMode::ping, Cue::stop, 1318.51, 3528, 132, 4.5, 3528, 0.15, 0},
        {SoundMode::ping, Cue::commandStart, 2093, 4189, 132, 4.5, 4189.5, 0.19, 0},
        {SoundMode::glass, Cue::start, 1318.51, 2866, 88, 4.5, 2866.5, 0.16, 2637.02},
        {SoundMode::glass, Cue::stop, 1046.5, 2646, 88, 4.5, 2646, 0.12, 0},
        {SoundMode::glass, Cue::commandStart, 1567.98, 2734, 88, 4.5, 2734.2, 0.14, 2093},
        {SoundMode::whisper, Cue::start, 880, 3528, 352, 4.5, 3528, 0.05, 0},
        {SoundMode::whisper, Cue::stop, 659.25, 3087, 352, 4.5, 3087, 0.04, 0},
        {SoundMode::whisper, Cue::commandStart, 1046.5, 3307, 352, 4.5, 3307.5, 0.05, 0},
    };
    for (const auto& c : cases) {
        // Labels any failure inside expectSimple with the mode name and the cue's number.
        SCOPED_TRACE(std::string(rawValue(c.mode)) + " cue " + std::to_string(static_cast<int>(c.cue)));
        expectSimple(tone::makeCue(c.mode, c.cue), c);
    }
}

TEST(TalvexToneTest, BellSumsFourDecayingPartials) {
    for (const bool start : {true, false}) {
        const auto buf = tone::makeCue(SoundMode::bell, start ? Cue::start : Cue::stop);
        // The start bell is longer and higher-pitched than the stop bell.
        const int n = start ? 14112 : 10584;
        const double base = start ? 698.46 : 587.33;
        ASSERT_EQ(buf.size(), static_cast<std::size_t>(n));
        // Each partial is {multiple of the base frequency, amplitude, decay rate per second};
        // unlike the simple cues, decay here runs in seconds from sample 0.
        const double partials[4][3] = {{1.0, 0.18, 4.0}, {2.0, 0.09, 6.5}, {3.12, 0.06, 10.0}, {4.08, 0.03, 15.0}};
        for (int i = 0; i < n; ++i) {
            const double t = i / 44100.0;
            double sum = 0;
            for (const auto& p : partials) sum += p[1] * std::exp(-p[2] * t) * std::sin(2 * kPi * base * p[0] * t);
            // A 176-sample ramp, after which the envelope stays at 1, so only the per-partial
            // exponentials make the sound fade.
            const double env = i < 176 ? i / 176.0 : 1.0;
            ASSERT_NEAR(buf[static_cast<std::size_t>(i)], env * sum, 1e-6) << "sample " << i;
        }
    }
    // The command-start bell is the start bell.
    EXPECT_EQ(tone::makeCue(SoundMode::bell, Cue::commandStart), tone::makeCue(SoundMode::bell, Cue::start));
}

TEST(TalvexToneTest, DoubleTapIsTwoBurstsWithSilenceBetween) {
    // Start and command-start differ only in pitch; the stop cue is a single tone, checked in the
    // table above.
    for (const auto& [cue, f] : {std::pair{Cue::start, 880.0}, std::pair{Cue::commandStart, 1046.5}}) {
        const auto buf = tone::makeCue(SoundMode::doubleTap, cue);
        // Two bursts of 2425 samples with 2646 silent samples between them: 2425 + 2646 + 2425 =
        // 7496, so the second burst begins at 5071.
        ASSERT_EQ(buf.size(), 7496u);
        for (int j = 0; j < 2425; ++j) {
            ASSERT_NEAR(buf[static_cast<std::size_t>(j)], simpleSample(j, f, 176, 5.5, 2425.5, 0.2), 1e-6);
            // The second burst repeats the first from its own sample 0, but at amplitude 0.15
            // instead of 0.2.
            ASSERT_NEAR(buf[static_cast<std::size_t>(5071 + j)], simpleSample(j, f, 176, 5.5, 2425.5, 0.15), 1e-6);
        }
        // The gap must be exactly zero, not merely near it.
        for (int i = 2425; i < 5071; ++i) ASSERT_EQ(buf[static_cast<std::size_t>(i)], 0.0f) << "gap sample " << i;
    }
}

TEST(TalvexToneTest, PopGlidesExponentially) {
    struct PopCase {
        Cue cue;
        double startF, endF, ms;
        std::size_t n;
    };
    // Each length is the duration times 44.1 rounded down, for example 55 ms gives 2425.5, which
    // becomes 2425.
    for (const auto& c : {PopCase{Cue::start, 500, 80, 55, 2425}, PopCase{Cue::stop, 400, 100, 50, 2205},
                          PopCase{Cue::commandStart, 650, 120, 55, 2425}}) {
        const auto buf = tone::makeCue(SoundMode::pop, c.cue);
        ASSERT_EQ(buf.size(), c.n);
        const double duration = c.ms / 1000;
        double phase = 0;
        for (std::size_t i = 0; i < c.n; ++i) {
            const double t = double(i) / 44100;
            // Phase sums the instantaneous frequency startF·(endF/startF)^(t/duration), which is
            // startF at t = 0 and endF at t = duration; it is incremented before the sine, so
            // sample 0 is already sin(2π·startF/44100).
            phase += 2 * kPi * c.startF * std::pow(c.endF / c.startF, t / duration) / 44100;
            // After the 132-sample ramp, the decay uses t from sample 0 rather than from the end
            // of the ramp.
            const double env = i < 132 ? double(i) / 132 : std::exp(-3 * t / duration);
            ASSERT_NEAR(buf[i], env * 0.28 * std::sin(phase), 1e-6) << "sample " << i;
        }
    }
}

TEST(TalvexToneTest, WoodblockMixesSineAndNoise) {
    struct WoodCase {
        Cue cue;
        double ms, f;
        std::size_t n;
    };
    // A fixed noise sequence makes the buffer reproducible.
    for (const auto& c : {WoodCase{Cue::start, 35, 380, 1543}, WoodCase{Cue::stop, 28, 300, 1234},
                          WoodCase{Cue::commandStart, 30, 450, 1323}}) {
        int calls = 0;
        // Even-numbered calls give -1.0 and odd-numbered calls give 0.5, and every call is
        // counted.
        auto noise = [&calls] { return (calls++ % 2) ? 0.5 : -1.0; };
        const auto buf = tone::makeCue(SoundMode::woodblock, c.cue, noise);
        ASSERT_EQ(buf.size(), c.n);
        // The generator must draw exactly one noise value per sample, in order, or the parity
        // check below would not line up.
        ASSERT_EQ(calls, static_cast<int>(c.n));
        const double duration = c.ms / 1000;
        for (std::size_t i = 0; i < c.n; ++i) {
            const double t = double(i) / 44100;
            const double env = i < 88 ? double(i) / 88 : std::exp(-18 * t / duration);
            const double n = (i % 2) ? 0.5 : -1.0;
            // The mix is 65% sine and 35% noise, scaled by 0.24 and the envelope.
            ASSERT_NEAR(buf[i], env * 0.24 * (0.65 * std::sin(2 * kPi * c.f * t) + 0.35 * n), 1e-6);
        }
    }
    // The real noise source stays within [-1, 1).
    for (int i = 0; i < 10000; ++i) {
        const double n = tone::systemNoise();
        ASSERT_GE(n, -1.0);
        ASSERT_LT(n, 1.0);
    }
}

TEST(TalvexToneTest, NoneIsSilentAndEveryOtherCueStaysInRange) {
    // Covers every mode, including any that the tests above do not check sample by sample.
    for (const SoundMode mode : allSoundModes()) {
        for (const Cue cue : {Cue::start, Cue::stop, Cue::commandStart}) {
            const auto buf = tone::makeCue(mode, cue);
            if (mode == SoundMode::none) {
                EXPECT_TRUE(buf.empty());
                continue;
            }
            ASSERT_FALSE(buf.empty()) << rawValue(mode);
            // No sample may exceed full scale in either direction.
            for (float s : buf) ASSERT_LE(std::fabs(s), 1.0f) << rawValue(mode);
        }
    }
}

}  // namespace
}  // namespace talvex
