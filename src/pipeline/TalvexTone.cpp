/*
 * Builds 44.1 kHz float sample buffers for the start, stop and command-start cues, and plays them
 * without making the caller wait. writeSimpleTone is the shared decaying sine; simpleTone, twoTone
 * and doubleTap place one or more such tones in a buffer, while bell, pop and woodblock shape
 * their own samples. makeCue picks a recipe by mode and cue. TalvexTone::post queues makeCue plus
 * playAudioCue on one serial queue, so cues are built and handed over in the order they were
 * posted.
 */
#include "pipeline/TalvexTone.h"

#include "platform/AudioPlayback.h"

#include <cmath>
#include <numbers>
#include <random>

namespace talvex {
namespace tone {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
}

// Sample i rises linearly for the first `attack` samples, then decays exponentially; with attack
// 44, i = 22 gives 0.5, and with decay 18 and denominator 441, i = 485 gives exp(−18).
void writeSimpleTone(std::vector<float>& out, std::size_t offset, const SimpleTone& t) {
    for (int i = 0; i < t.count; ++i) {
        const double envelope =
            i < t.attack ? static_cast<double>(i) / t.attack : std::exp(-t.decay * (i - t.attack) / t.denominator);
        out[offset + static_cast<std::size_t>(i)] =
            static_cast<float>(envelope * t.amplitude * std::sin(kTwoPi * t.frequency * i / kRate));
    }
}

std::vector<float> simpleTone(const SimpleTone& t) {
    std::vector<float> out(static_cast<std::size_t>(t.count));
    writeSimpleTone(out, 0, t);
    return out;
}

// Only the frequency changes between the halves; count, attack, decay and amplitude are reused, so
// the second tone starts at first.count in a buffer of twice that length.
std::vector<float> twoTone(SimpleTone first, double secondFrequency) {
    std::vector<float> out(static_cast<std::size_t>(first.count) * 2);
    writeSimpleTone(out, 0, first);
    first.frequency = secondFrequency;
    writeSimpleTone(out, static_cast<std::size_t>(first.count), first);
    return out;
}

// Four inharmonic partials, each with its own amplitude and per-second decay, are summed: the
// start form is 14112 samples (0.32 s) from 698.46 Hz, the other 10584 samples (0.24 s) from
// 587.33 Hz.
std::vector<float> bell(bool startForm) {
    const int n = startForm ? 14112 : 10584;
    const double base = startForm ? 698.46 : 587.33;
    struct Partial {
        double ratio, amplitude, decay;
    };
    static constexpr Partial partials[] = {{1.0, 0.18, 4.0}, {2.0, 0.09, 6.5}, {3.12, 0.06, 10.0}, {4.08, 0.03, 15.0}};
    std::vector<float> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        // Ramps from 0 to 1 over the first 176 samples, so the buffer begins at silence.
        const double env = i < 176 ? i / 176.0 : 1.0;
        double sum = 0;
        for (const Partial& p : partials) sum += p.amplitude * std::exp(-p.decay * t) * std::sin(kTwoPi * base * p.ratio * t);
        out[static_cast<std::size_t>(i)] = static_cast<float>(env * sum);
    }
    return out;
}

// The second tap starts at 5071 and ends at 5071 + 2425 = 7496, exactly filling the buffer;
// samples 2425 to 5070 stay zero as the gap, and the second tap is quieter (0.15 against 0.2).
std::vector<float> doubleTap(double frequency) {
    std::vector<float> out(7496, 0.0f);
    writeSimpleTone(out, 0, {frequency, 2425, 176, 5.5, 2425.5, 0.2});
    writeSimpleTone(out, 5071, {frequency, 2425, 176, 5.5, 2425.5, 0.15});
    return out;
}

std::vector<float> pop(double startFrequency, double endFrequency, double ms) {
    // ms · 44.1 is the sample count at 44.1 kHz, truncated: 55 ms gives 2425. A negative ms leaves
    // the buffer empty through the max below.
    const int n = static_cast<int>(ms * 44.1);
    const double duration = ms / 1000.0;
    std::vector<float> out(static_cast<std::size_t>(std::max(n, 0)));
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        // Exponential glide from start to end frequency; for 500 → 80 Hz, halfway through f = 500
        // · √0.16 = 200 Hz. The phase is accumulated, not computed from f·t, so the changing
        // frequency causes no jumps.
        const double f = startFrequency * std::pow(endFrequency / startFrequency, t / duration);
        phase += kTwoPi * f / kRate;
        const double env = i < 132 ? i / 132.0 : std::exp(-3.0 * t / duration);
        out[static_cast<std::size_t>(i)] = static_cast<float>(env * 0.28 * std::sin(phase));
    }
    return out;
}

// `noise` is called once per sample and makes up 35% of the signal beside a 65% sine, under an
// 88-sample ramp and a steep exp(−18·t/duration) decay.
std::vector<float> woodblock(double ms, double frequency, const std::function<double()>& noise) {
    const int n = static_cast<int>(ms * 44.1);
    const double duration = ms / 1000.0;
    std::vector<float> out(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        const double env = i < 88 ? i / 88.0 : std::exp(-18.0 * t / duration);
        out[static_cast<std::size_t>(i)] =
            static_cast<float>(env * 0.24 * (0.65 * std::sin(kTwoPi * frequency * t) + 0.35 * noise()));
    }
    return out;
}

double systemNoise() {
    // Seeded once per thread, so calls on different threads share no engine state.
    thread_local std::mt19937 engine{std::random_device{}()};
    thread_local std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    return uniform(engine);
}

// Any cue that is neither start nor stop, that is commandStart, takes each mode's last recipe.
std::vector<float> makeCue(SoundMode mode, Cue cue, const std::function<double()>& noise) {
    const bool start = cue == Cue::start;
    const bool stop = cue == Cue::stop;
    switch (mode) {
        case SoundMode::none:
            return {};
        case SoundMode::bell:
            return stop ? bell(false) : bell(true);
        case SoundMode::softClick:
            if (start) return simpleTone({1800, 441, 44, 18, 441, 0.28});
            if (stop) return simpleTone({1400, 352, 44, 18, 352.8, 0.18});
            return simpleTone({2200, 396, 44, 18, 396.9, 0.22});
        case SoundMode::doubleTap:
            if (start) return doubleTap(880);
            if (stop) return simpleTone({440, 2425, 88, 4.5, 2425.5, 0.18});
            return doubleTap(1046.5);
        case SoundMode::ping:
            if (start) return simpleTone({1760, 4851, 132, 4.5, 4851, 0.22});
            if (stop) return simpleTone({1318.51, 3528, 132, 4.5, 3528, 0.15});
            return simpleTone({2093, 4189, 132, 4.5, 4189.5, 0.19});
        case SoundMode::pop:
            if (start) return pop(500, 80, 55);
            if (stop) return pop(400, 100, 50);
            return pop(650, 120, 55);
        case SoundMode::glass:
            if (start) return twoTone({1318.51, 2866, 88, 4.5, 2866.5, 0.16}, 2637.02);
            if (stop) return simpleTone({1046.5, 2646, 88, 4.5, 2646, 0.12});
            return twoTone({1567.98, 2734, 88, 4.5, 2734.2, 0.14}, 2093);
        case SoundMode::woodblock:
            if (start) return woodblock(35, 380, noise);
            if (stop) return woodblock(28, 300, noise);
            return woodblock(30, 450, noise);
        case SoundMode::whisper:
            if (start) return simpleTone({880, 3528, 352, 4.5, 3528, 0.05});
            if (stop) return simpleTone({659.25, 3087, 352, 4.5, 3087, 0.04});
            return simpleTone({1046.5, 3307, 352, 4.5, 3307.5, 0.05});
        case SoundMode::chime:
            // chime, and any mode value the switch does not list, leaves the switch and uses the
            // recipes below.
            break;
    }
    if (start) return twoTone({659.25, 3748, 264, 4.5, 3748.5, 0.2}, 987.77);
    if (stop) return simpleTone({523.25, 3969, 264, 4.5, 3969, 0.14});
    return twoTone({880, 3175, 220, 4.5, 3175.2, 0.18}, 1320);
}

}  // namespace tone

TalvexTone& TalvexTone::shared() {
    // Never destroyed: a cue may be queued while the process exits.
    static auto* instance = new TalvexTone();
    return *instance;
}

void TalvexTone::playStart(SoundMode mode) { post(mode, tone::Cue::start); }
void TalvexTone::playStop(SoundMode mode) { post(mode, tone::Cue::stop); }
void TalvexTone::playCommandStart(SoundMode mode) { post(mode, tone::Cue::commandStart); }

void TalvexTone::post(SoundMode mode, tone::Cue cue) {
    // Returning here means nothing is queued or built for none. The lambda captures mode and cue
    // by value and builds the buffer with the default systemNoise.
    if (mode == SoundMode::none) return;
    queue_.async([mode, cue] {
        // A missing sound server only costs the cue; recording goes on.
        playAudioCue(tone::makeCue(mode, cue), static_cast<int>(tone::kRate));
    });
}

}  // namespace talvex
