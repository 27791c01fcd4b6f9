/*
 * Builds a tiny whisper.cpp model on first use by running a Python generator script, and keeps it
 * in a temporary folder for the life of the test program. Alongside it come whole-file byte
 * reading and writing, SHA-1 hex digests, and synthetic 16 kHz tone recordings to feed the model.
 */
#pragma once
// The tiny whisper.cpp model the tests generate (random weights, real layout),
// made once per test program, and small audio files to feed it.
#include "platform/AudioFileWriter.h"

#include "TempDir.h"

#include <QCryptographicHash>
#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex::testing {

inline const std::filesystem::path& tinyWhisperModel() {
    // Static, so the folder and the model stay until the program exits; the lambda below runs
    // once, and if it throws, the next call tries again.
    static TempDir dir("talvex-tiny-whisper");
    static const std::filesystem::path path = [] {
        const auto out = dir.path / "ggml-tiny-test.bin";
        const std::string command = std::string("/usr/bin/python3 ") + TALVEX_SOURCE_DIR +
                                    "/tests/support/make_tiny_whisper_model.py '" + out.string() + "'";
        // A zero exit status alone is not enough: the output file must exist too.
        if (std::system(command.c_str()) != 0 || !std::filesystem::exists(out))
            throw std::runtime_error("could not generate the tiny whisper.cpp model");
        return out;
    }();
    return path;
}

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lower-case hex of the 20-byte digest, so always 40 characters.
inline std::string sha1Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha1)
        .toHex()
        .toStdString();
}

// `seconds` of a gliding tone with some noise, 16 kHz mono WAV.
inline std::filesystem::path writeToneWav(const std::filesystem::path& path, double seconds) {
    std::string error;
    auto writer = AudioFileWriter::create(path, AudioFileKind::wav, 16000, 0, error);
    if (!writer) throw std::runtime_error("cannot write " + path.string() + ": " + error);
    // The sample count is truncated: 0.25 seconds gives 4000 samples.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // A fixed-seed linear congruential generator, so every run writes the same noise.
        noise = noise * 1664525u + 1013904223u;
        // The tone's amplitude is 0.4 and the noise term lies in [-0.05, 0.05), since the top 16
        // bits range over 0..65535. The peak of 0.45 times 32767 therefore stays inside int16.
        const double v = 0.4 * std::sin(2 * M_PI * (220 + 200 * t) * t) + 0.05 * ((noise >> 16) / 32768.0 - 1.0);
        samples[i] = static_cast<std::int16_t>(v * 32767);
    }
    writer->write(samples.data(), samples.size());
    writer->finish();
    return path;
}

}  // namespace talvex::testing
