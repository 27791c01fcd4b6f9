#include "meetings/MeetingAudioMixer.h"

#include <algorithm>

namespace talvex {

MeetingAudioMixer::MeetingAudioMixer(std::size_t maxLagSamples, Output output)
    : maxLag_(maxLagSamples), output_(std::move(output)) {}

std::int16_t MeetingAudioMixer::mix(std::int16_t a, std::int16_t b) {
    const int sum = int{a} + int{b};
    return static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
}

void MeetingAudioMixer::push(int input, const std::int16_t* samples, std::size_t count) {
    if (count == 0 || (input != 0 && input != 1)) return;
    std::lock_guard lock(mutex_);
    auto& mine = pending_[input];
    mine.insert(mine.end(), samples, samples + count);
    const std::size_t pairs = std::min(pending_[0].size(), pending_[1].size());
    // What one side holds beyond the other: once it exceeds the allowed lag,
    // the other side is taken to be silent for it.
    const std::size_t extra0 = pending_[0].size() - pairs;
    const std::size_t extra1 = pending_[1].size() - pairs;
    emitLocked(pairs, extra0 > maxLag_ ? extra0 : 0, extra1 > maxLag_ ? extra1 : 0);
}

void MeetingAudioMixer::flush() {
    std::lock_guard lock(mutex_);
    const std::size_t pairs = std::min(pending_[0].size(), pending_[1].size());
    emitLocked(pairs, pending_[0].size() - pairs, pending_[1].size() - pairs);
}

void MeetingAudioMixer::emitLocked(std::size_t pairs, std::size_t alone0, std::size_t alone1) {
    const std::size_t total = pairs + alone0 + alone1;
    if (total == 0) return;
    out_.resize(total);
    for (std::size_t i = 0; i < pairs; ++i) out_[i] = mix(pending_[0][i], pending_[1][i]);
    // At most one side is ever alone: the other has nothing beyond the pairs.
    const auto& rest = alone0 ? pending_[0] : pending_[1];
    std::copy_n(rest.begin() + static_cast<std::ptrdiff_t>(pairs), alone0 + alone1,
                out_.begin() + static_cast<std::ptrdiff_t>(pairs));
    pending_[0].erase(pending_[0].begin(), pending_[0].begin() + static_cast<std::ptrdiff_t>(pairs + alone0));
    pending_[1].erase(pending_[1].begin(), pending_[1].begin() + static_cast<std::ptrdiff_t>(pairs + alone1));
    if (output_) output_(out_.data(), total);
}

}  // namespace talvex
