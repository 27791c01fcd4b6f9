#pragma once
// Speech endpointing of a hands-free recording: decides, one metering tick at a
// time, when the speaker has finished. Pure logic; the service feeds it the
// input level and the live transcript every 0.05 s.
#include <optional>
#include <string>

namespace talvex {

struct EndpointState {
    double recordingStartedAt = 0;                 // seconds on the caller's clock
    std::optional<double> silenceSince;
    bool hasHeardSpeech = false;
    float speechPeakLevel = -60.0f;
    std::string lastKnownTranscript;
    std::optional<double> lastTranscriptChangeTime;
};

struct EndpointDecision {
    enum class Kind { keepRecording, noSpeechTimeout, fast, sure };
    Kind kind = Kind::keepRecording;
    std::string line;  // the printed "[EndPoint] ..." line when stopping
};

// One tick: `now` on the same clock as recordingStartedAt, `level` in dBFS.
EndpointDecision endpointTick(EndpointState& state, double now, float level, const std::string& currentTranscript);

// The last word of a live transcript when it is a hands-free stop word
// ("stop", "stopped", "stopping", punctuation ignored).
std::optional<std::string> handsFreeStopWord(const std::string& transcript);

}  // namespace talvex
