#pragma once
// Short sound cues on the default output. One cue at a time: a new cue cuts
// off the one still playing.
#include <vector>

namespace talvex {

// Any thread but the sound server's; may wait briefly for the server
// connection (the first time), so callers keep it off the main thread.
// Returns false when nothing could be played (no server).
bool playAudioCue(std::vector<float> samples, int sampleRate);

}  // namespace talvex
