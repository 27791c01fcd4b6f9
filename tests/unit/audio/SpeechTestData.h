/*
 * Builds paths to the speech recordings under the directory given at build time by
 * TALVEX_SPHINX_TESTDATA, and loads raw recordings as 16-bit integer samples.
 */
#pragma once
// Recordings with known words from Debian's pocketsphinx-testdata.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace talvex::testing {

inline std::string speechTestFile(const std::string& name) { return std::string(TALVEX_SPHINX_TESTDATA) + "/" + name; }

// A raw 16 kHz s16le mono file.
inline std::vector<std::int16_t> readRawSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd trailing byte is dropped, because the count is rounded down to whole two-byte
    // samples.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The low byte comes first (little-endian), and the high byte is shifted in above it.
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

}  // namespace talvex::testing
