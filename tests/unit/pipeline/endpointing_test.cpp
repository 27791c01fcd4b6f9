/*
 * Checks the endpointing rules by driving endpointTick with simulated time. The helper run steps a
 * clock in 0.05 s ticks at one fixed level and transcript, and it stops at the first decision
 * other than keepRecording. Each test uses a fresh EndpointState, and some call run twice on it so
 * that speech heard in the first call carries into a silence phase in the second. The stop-word
 * and word-count helpers are checked on plain strings.
 */
#include "pipeline/Endpointing.h"

#include "core/UnicodeText.h"

#include <gtest/gtest.h>

using namespace talvex;
using Kind = EndpointDecision::Kind;

namespace {
// Feeds ticks every 0.05 s from `from` to `to` at one level and transcript;
// returns the first decision that stops, with its time.
std::pair<EndpointDecision, double> run(EndpointState& s, double from, double to, float level,
                                        const std::string& transcript = "") {
    // The 1e-9 slack keeps the tick at `to` itself, because repeatedly adding 0.05 can drift just
    // past it.
    for (double t = from; t <= to + 1e-9; t += 0.05) {
        auto d = endpointTick(s, t, level, transcript);
        if (d.kind != Kind::keepRecording) return {d, t};
    }
    return {{}, to};
}
}  // namespace

TEST(Endpointing, NobodySpeakingStopsFiveSecondsAfterTheStart) {
    EndpointState s;
    auto [d, t] = run(s, 0.0, 10.0, -70.0f);
    EXPECT_EQ(d.kind, Kind::noSpeechTimeout);
    // The 0.051 margin lets the stop land one tick either side of 5 s.
    EXPECT_NEAR(t, 5.0, 0.051);
    EXPECT_EQ(d.line, "[EndPoint] No speech in 5 s \u2192 stopping (timeout).");
}

TEST(Endpointing, SpeechIgnoredInTheGracePeriod) {
    EndpointState s;
    // Loud ticks up to 0.45 s leave the peak at -60 and record no speech, so this whole window
    // falls inside the grace period.
    run(s, 0.0, 0.45, -10.0f);
    EXPECT_FALSE(s.hasHeardSpeech);
    EXPECT_EQ(s.speechPeakLevel, -60.0f);
}

TEST(Endpointing, AFrozenTranscriptEndsAfter700msOfSilenceOtherwise1500ms) {
    {
        EndpointState s;
        run(s, 0.5, 2.0, -20.0f, "go forward ten meters");
        auto [d, t] = run(s, 2.05, 6.0, -70.0f, "go forward ten meters");
        EXPECT_EQ(d.kind, Kind::fast);
        EXPECT_NEAR(t - 2.05, 0.7, 0.051);
        EXPECT_NE(d.line.find("FAST \u2014 silence 7"), std::string::npos) << d.line;
    }
    {
        EndpointState s;  // the live transcript never produced a word
        run(s, 0.5, 2.0, -20.0f, "");
        auto [d, t] = run(s, 2.05, 6.0, -70.0f, "");
        EXPECT_EQ(d.kind, Kind::sure);
        EXPECT_NEAR(t - 2.05, 1.5, 0.051);
        EXPECT_NE(d.line.find("(ASR may still refine)"), std::string::npos);
    }
}

TEST(Endpointing, ALevelExactlyAtTheThresholdCountsAsSilence) {
    EndpointState s;
    s.hasHeardSpeech = true;
    s.speechPeakLevel = -36.0f;  // the threshold is at its floor, -48 dB
    endpointTick(s, 1.0, -48.0f, "");
    EXPECT_TRUE(s.silenceSince.has_value());
    endpointTick(s, 1.05, -47.9f, "");
    EXPECT_FALSE(s.silenceSince.has_value());
}

TEST(Endpointing, StopWordsAndWordCounts) {
    EXPECT_EQ(handsFreeStopWord("please stop."), "stop");
    EXPECT_EQ(handsFreeStopWord("OK Stopping!"), "stopping");
    EXPECT_EQ(handsFreeStopWord("stop the music"), std::nullopt);
    EXPECT_EQ(handsFreeStopWord("   "), std::nullopt);
    EXPECT_EQ(spaceSeparatedWordCount("  a b  c "), 3);
    EXPECT_EQ(spaceSeparatedWordCount(""), 0);
}
