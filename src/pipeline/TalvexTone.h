#pragma once
// Synthesised sound cues for the start and end of a recording and the start
// of command mode. The buffers are built by pure functions (below) and played
// on the default output without blocking the caller.
#include "core/SerialQueue.h"
#include "config/FlowConfig.h"

#include <functional>
#include <vector>

namespace talvex {

namespace tone {

inline constexpr double kRate = 44100.0;

enum class Cue { start, stop, commandStart };

// A decaying sine: sample i = envelope(i) · amplitude · sin(2π·f·i / 44100),
// envelope(i) = i / attack below `attack`, else exp(−decay·(i − attack) / denominator).
struct SimpleTone {
    double frequency;
    int count;
    int attack;
    double decay;
    double denominator;
    double amplitude;
};

// Writes `t` into out[offset …]; out must be large enough.
void writeSimpleTone(std::vector<float>& out, std::size_t offset, const SimpleTone& t);
std::vector<float> simpleTone(const SimpleTone& t);
// Two tones of t.count samples each, the second starting at the half.
std::vector<float> twoTone(SimpleTone first, double secondFrequency);
std::vector<float> bell(bool startForm);
std::vector<float> doubleTap(double frequency);
std::vector<float> pop(double startFrequency, double endFrequency, double ms);
// `noise` returns values uniform in [−1, 1).
std::vector<float> woodblock(double ms, double frequency, const std::function<double()>& noise);
// Uniform noise in [−1, 1) from the system random source.
double systemNoise();

// The buffer of a cue; empty for SoundMode::none.
std::vector<float> makeCue(SoundMode mode, Cue cue, const std::function<double()>& noise = systemNoise);

}  // namespace tone

class TalvexTone {
public:
    static TalvexTone& shared();

    // Any thread; return at once. A new cue cuts off the one still playing;
    // `none` plays nothing.
    void playStart(SoundMode mode);
    void playStop(SoundMode mode);
    void playCommandStart(SoundMode mode);

private:
    TalvexTone() = default;
    void post(SoundMode mode, tone::Cue cue);

    SerialQueue queue_{"talvex.tone"};  // builds and hands buffers to the sound server
};

}  // namespace talvex
