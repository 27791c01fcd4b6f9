#pragma once
// Writes captured 16-bit mono audio to a file as it arrives: plain WAV, or AAC
// in an MPEG-4 (.m4a) container.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace talvex {

enum class AudioFileKind { wav, m4a };

class AudioFileWriter {
public:
    // Any thread. Creates the file; nothing with `error` filled when it cannot.
    // m4a: AAC-LC at `bitRate` bits per second.
    static std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& path, AudioFileKind kind,
                                                   int sampleRate, int bitRate, std::string& error);

    virtual ~AudioFileWriter() = default;
    // One thread at a time. False once a write failed (disk full…); later
    // writes are dropped.
    virtual bool write(const std::int16_t* samples, std::size_t count) = 0;
    // Completes the file (headers, last AAC frames). Idempotent.
    virtual bool finish() = 0;
    [[nodiscard]] virtual std::uint64_t samplesWritten() const = 0;
};

}  // namespace talvex
