#pragma once
// Writes captured 16-bit mono audio to a file as it arrives: plain WAV, or AAC
// in an MPEG-4 (.m4a) container.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

enum class AudioFileKind { wav, m4a };

class AudioFileWriter {
public:
    // Any thread. Creates the file; nothing with `error` filled when it cannot.
    // m4a: AAC-LC at `bitRate` bits per second.
    static std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& path, AudioFileKind kind,
                                                   int sampleRate, int bitRate, std::string& error);

    // Any thread. A WAV file made by this writer whose header was never
    // completed (the program was stopped, or the disk filled up) gets its
    // sizes from the file's length. Returns the samples it holds; nothing when
    // the file is not such a WAV file or cannot be written.
    static std::optional<std::uint64_t> repairWavHeader(const std::filesystem::path& path);

    virtual ~AudioFileWriter() = default;
    // One thread at a time. False once a write failed (disk full…); later
    // writes are dropped.
    virtual bool write(const std::int16_t* samples, std::size_t count) = 0;
    // Why the first failed write failed, as an errno value (ENOSPC: the disk
    // is full); 0 while every write succeeded or when the format cannot say.
    [[nodiscard]] virtual int writeErrno() const { return 0; }
    // Completes the file (headers, last AAC frames). Idempotent.
    virtual bool finish() = 0;
    [[nodiscard]] virtual std::uint64_t samplesWritten() const = 0;
};

}  // namespace talvex
