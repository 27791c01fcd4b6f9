#pragma once
// The loudness of captured samples as the level meters show it: dBFS of 16-bit
// samples scaled to ±1.
#include <cmath>
#include <cstddef>

namespace talvex {

// 20·log10 of the RMS of `count` samples (full scale 1.0) whose squares add up
// to `sumSquares`; -160 dB for silence or no samples.
inline float levelDbFromSumSquares(double sumSquares, std::size_t count) {
    if (count == 0) return -160.0f;
    const double rms = std::sqrt(sumSquares / static_cast<double>(count));
    if (rms <= 0.0000001) return -160.0f;
    return static_cast<float>(20.0 * std::log10(rms));
}

}  // namespace talvex
