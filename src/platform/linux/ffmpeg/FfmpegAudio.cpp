// Audio files through FFmpeg: AAC/.m4a writing, decoding anything to mono
// 16-bit samples, and a video's sound track to .m4a. WAV is written directly.
#include "platform/AudioFileReader.h"
#include "platform/AudioFileWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvex {
namespace {

// Turns an FFmpeg error code into its text; the zero-filled buffer keeps the string terminated.
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void quietLibraries() {
    // FFmpeg prints warnings to stderr by default; our errors carry the message.
    static const bool once = [] {
        // The static's initializer runs this lambda on the first call only, so later calls do
        // nothing.
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)once;
}

// FFmpeg reads a path as a URL: "pipe:0.wav" would read standard input and
// "http:x.wav" make a request. Local files are opened through the file
// protocol only, by absolute path.
std::string localFileURL(const std::filesystem::path& path) {
    // If absolute() fails, the path is used as given, so it still gets the file prefix. For
    // example, "a.wav" in /tmp becomes "file:/tmp/a.wav".
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    return "file:" + absolute.string();
}

// Options that refuse every protocol but "file" (also for anything a
// container refers to, such as the entries of a playlist).
struct FileOnlyOptions {
    AVDictionary* dict = nullptr;
    // The dictionary is handed by address to FFmpeg's open calls, which may use up entries; the
    // destructor frees whatever remains. Copying is deleted so it is freed once.
    FileOnlyOptions() { av_dict_set(&dict, "protocol_whitelist", "file", 0); }
    ~FileOnlyOptions() { av_dict_free(&dict); }
    FileOnlyOptions(const FileOnlyOptions&) = delete;
    FileOnlyOptions& operator=(const FileOnlyOptions&) = delete;
};

// Deleters for std::unique_ptr. Each calls the matching FFmpeg free function, so every owned
// object is released when its pointer goes out of scope, including on a throw.
struct FormatInputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrCloser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoCloser {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatInputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoCloser>;

// An MPEG-4 output file being written; closes (and removes, unless finished)
// on destruction.
class Mp4Output {
public:
    // Closes the I/O only if begin() opened it and the muxer writes through a file, then frees the
    // context. A file whose end() never succeeded is deleted, so no error path leaves a
    // half-written file behind.
    ~Mp4Output() {
        if (!ctx_) return;
        if (opened_ && !(ctx_->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx_->pb);
        avformat_free_context(ctx_);
        if (!finished_) std::remove(path_.c_str());
    }

    // muxer: "ipod" for .m4a (MPEG-4 audio with the M4A brand), "adts" for
    // a bare AAC stream (.aac).
    bool open(const std::filesystem::path& path, const char* muxer, std::string& error) {
        // Only allocates the muxer context; nothing touches the disk until begin(). Calls go in
        // order: open, addStream (then set up the stream), begin, writePacket, end.
        path_ = path.string();
        const int rc = avformat_alloc_output_context2(&ctx_, nullptr, muxer, path_.c_str());
        if (rc < 0 || !ctx_) {
            error = "could not prepare " + path.filename().string() + ": " + avError(rc);
            return false;
        }
        return true;
    }

    // Returns null when allocation fails; callers check. Streams must be added before begin(),
    // because the header is built from them.
    AVStream* addStream() { return avformat_new_stream(ctx_, nullptr); }

    bool begin(std::string& error) {
        // Writing uses the same file-only protocol restriction as reading.
        FileOnlyOptions options;
        int rc = avio_open2(&ctx_->pb, localFileURL(path_).c_str(), AVIO_FLAG_WRITE, nullptr, &options.dict);
        if (rc < 0) {
            error = "could not create " + path_ + ": " + avError(rc);
            return false;
        }
        // Set before the header is written, so the destructor still closes the file if writing the
        // header fails.
        opened_ = true;
        rc = avformat_write_header(ctx_, nullptr);
        if (rc < 0) {
            error = "could not write the file header: " + avError(rc);
            return false;
        }
        return true;
    }

    // The packet must already carry the output stream index and timestamps in that stream's time
    // base.
    bool writePacket(AVPacket* packet, std::string& error) {
        const int rc = av_interleaved_write_frame(ctx_, packet);
        if (rc < 0) {
            error = "could not write audio: " + avError(rc);
            return false;
        }
        return true;
    }

    bool end(std::string& error) {
        // The trailer comes first, since the muxer may finish the file's index there. If it fails,
        // finished_ stays false and the destructor deletes the file.
        const int rc = av_write_trailer(ctx_);
        if (rc < 0) {
            error = "could not complete the file: " + avError(rc);
            return false;
        }
        avio_closep(&ctx_->pb);
        opened_ = false;
        finished_ = true;
        return true;
    }

    AVFormatContext* ctx() { return ctx_; }
    // Bytes written to the file so far.
    [[nodiscard]] std::int64_t bytesWritten() const {
        // The current write position of the output, clamped at zero if avio_tell reports an error;
        // zero before begin() and after end().
        return opened_ && ctx_->pb ? std::max<std::int64_t>(0, avio_tell(ctx_->pb)) : 0;
    }

private:
    std::string path_;
    AVFormatContext* ctx_ = nullptr;
    bool opened_ = false;
    bool finished_ = false;
};

// AAC-LC encoder feeding an Mp4Output, fed with planar float samples.
class AacEncoder {
public:
    bool open(const std::filesystem::path& path, int sampleRate, int channels, int bitRate, std::string& error,
              const char* muxer = "ipod") {
        // The setup order matters. The muxer comes first, because its flags decide whether the
        // encoder needs global headers. The encoder is opened before its parameters are copied to
        // the stream, so frame_size and codec data are known.
        quietLibraries();
        if (!out_.open(path, muxer, error)) return false;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) {
            error = "this system's FFmpeg has no AAC encoder";
            return false;
        }
        AVStream* stream = out_.addStream();
        enc_.reset(avcodec_alloc_context3(codec));
        if (!stream || !enc_) {
            error = "out of memory";
            return false;
        }
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc_->sample_rate = sampleRate;
        av_channel_layout_default(&enc_->ch_layout, channels);
        enc_->bit_rate = bitRate;
        // With a time base of one over the sample rate, a timestamp is simply a count of samples.
        enc_->time_base = AVRational{1, sampleRate};
        // Muxers that want codec setup in the file header, rather than in each packet, ask for it
        // through this flag.
        if (out_.ctx()->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(enc_.get(), codec, nullptr);
        if (rc < 0) {
            error = "could not start the AAC encoder: " + avError(rc);
            return false;
        }
        rc = avcodec_parameters_from_context(stream->codecpar, enc_.get());
        if (rc < 0) {
            error = "could not set up the audio track: " + avError(rc);
            return false;
        }
        stream->time_base = enc_->time_base;
        streamIndex_ = stream->index;
        // frame_size is known only after avcodec_open2. The FIFO starts with room for four frames
        // and av_audio_fifo_write grows it as needed.
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, enc_->frame_size * 4));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!fifo_ || !frame_ || !packet_) {
            error = "out of memory";
            return false;
        }
        // Records whether the encoder accepts a final frame shorter than frame_size;
        // encodeFromFifo pads otherwise.
        smallLastFrame_ = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        return out_.begin(error);
    }

    // planes: one float array per channel.
    bool push(float* const* planes, int count, std::string& error) {
        // av_audio_fifo_write reports how many samples it stored, so a short count means it could
        // not grow. Whole frames are then encoded and the remainder waits for the next push or for
        // finish(). For example, with frame_size 1024, a first push of 1500 encodes one frame and
        // leaves 476 queued.
        if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(const_cast<float**>(planes)), count) < count) {
            error = "out of memory";
            return false;
        }
        while (av_audio_fifo_size(fifo_.get()) >= enc_->frame_size) {
            if (!encodeFromFifo(enc_->frame_size, error)) return false;
        }
        return true;
    }

    [[nodiscard]] std::int64_t bytesWritten() const { return out_.bytesWritten(); }

    bool finish(std::string& error) {
        // The leftover, shorter than one frame, goes out as a final frame. Then a null frame makes
        // the encoder emit its delayed packets. Both must come before the trailer, or the tail of
        // the audio is lost.
        const int rest = av_audio_fifo_size(fifo_.get());
        if (rest > 0 && !encodeFromFifo(rest, error)) return false;
        if (!send(nullptr, error)) return false;
        return out_.end(error);
    }

private:
    bool encodeFromFifo(int count, std::string& error) {
        // av_frame_unref below resets these fields, so they are set again for every frame. For
        // example, with 300 samples left and frame_size 1024, an encoder without the
        // small-last-frame capability gets 1024 samples: 300 real ones, then silence.
        frame_->nb_samples = smallLastFrame_ ? count : enc_->frame_size;
        frame_->format = enc_->sample_fmt;
        frame_->sample_rate = enc_->sample_rate;
        av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout);
        int rc = av_frame_get_buffer(frame_.get(), 0);
        if (rc < 0) {
            error = "out of memory";
            return false;
        }
        if (frame_->nb_samples > count) {
            // The whole frame is silenced first, and the read below overwrites the first count
            // samples, so only the tail stays silent.
            av_samples_set_silence(frame_->extended_data, 0, frame_->nb_samples, enc_->ch_layout.nb_channels,
                                   enc_->sample_fmt);
        }
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->extended_data), count);
        frame_->pts = pts_;
        // The timestamp advances by the real sample count, not the padded size, so padding never
        // shifts the timeline.
        pts_ += count;
        const bool ok = send(frame_.get(), error);
        av_frame_unref(frame_.get());
        return ok;
    }

    bool send(AVFrame* frame, std::string& error) {
        // A null frame puts the encoder into draining mode. The loop then takes every packet that
        // is ready. EAGAIN means the encoder needs more input, and EOF means it is fully drained.
        int rc = avcodec_send_frame(enc_.get(), frame);
        if (rc < 0) {
            error = "the AAC encoder failed: " + avError(rc);
            return false;
        }
        for (;;) {
            rc = avcodec_receive_packet(enc_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                error = "the AAC encoder failed: " + avError(rc);
                return false;
            }
            packet_->stream_index = streamIndex_;
            // The muxer may change the stream's time base while writing the header, so packets are
            // converted from the encoder's time base each time.
            av_packet_rescale_ts(packet_.get(), enc_->time_base, out_.ctx()->streams[streamIndex_]->time_base);
            const bool ok = out_.writePacket(packet_.get(), error);
            av_packet_unref(packet_.get());
            if (!ok) return false;
        }
    }

    Mp4Output out_;
    CodecPtr enc_;
    FifoPtr fifo_;
    FramePtr frame_;
    PacketPtr packet_;
    int streamIndex_ = 0;
    // Timestamp of the next frame, in samples already sent to the encoder.
    std::int64_t pts_ = 0;
    bool smallLastFrame_ = false;
};

// --- writers -------------------------------------------------------------

void putLE32(unsigned char* p, std::uint32_t v) {
    // Least significant byte first, e.g. 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putLE16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

class WavFileWriter final : public AudioFileWriter {
public:
    // Finishing on destruction closes the file and writes the final sizes even if the caller never
    // calls finish().
    ~WavFileWriter() override { finish(); }

    bool open(const std::filesystem::path& path, int sampleRate, std::string& error) {
        // "wb" truncates an existing file.
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            error = "could not create " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        sampleRate_ = sampleRate;
        path_ = path;
        // A header with a zero data size goes in first, so the file has a valid layout even if the
        // writer never finishes.
        if (!writeHeader(0)) {
            error = "could not write " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool write(const std::int16_t* samples, std::size_t count) override {
        // A failure is sticky: once a write fails, every later write is refused and the first
        // errno is kept for writeErrno().
        if (!file_ || failed_) return false;
        // The file is little-endian, as is every machine this builds for.
        if (std::fwrite(samples, sizeof(std::int16_t), count, file_) != count) {
            failed_ = true;
            // A short fwrite need not set errno, so EIO stands in when it is zero.
            errno_ = errno ? errno : EIO;
            return false;
        }
        // Counts samples, not bytes.
        written_ += count;
        return true;
    }

    bool finish() override {
        // A second call finds file_ null and just reports the earlier outcome, so the destructor's
        // call after an explicit finish() is harmless.
        if (!file_) return !failed_;
        bool ok = !failed_ && std::fflush(file_) == 0;
        ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 && writeHeader(written_);
        // fclose runs even when an earlier step failed, so the handle is always released; its
        // result is combined with the others.
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        // After a failed write (a full disk) the header still describes the
        // audio that did reach the file: rewriting it in place needs no room.
        if (!ok) (void)AudioFileWriter::repairWavHeader(path_);
        failed_ = !ok;
        return ok;
    }

    [[nodiscard]] std::uint64_t samplesWritten() const override { return written_; }
    [[nodiscard]] int writeErrno() const override { return errno_; }

private:
    bool writeHeader(std::uint64_t samples) {
        // Mono 16-bit data takes two bytes per sample. The cap keeps the RIFF size, 36 plus the
        // data size, within 32 bits. For example, 16000 samples give 32000 data bytes and a RIFF
        // size of 32036.
        const auto dataBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(samples * 2, 0xFFFFFFFFu - 36));
        unsigned char h[44];
        std::memcpy(h, "RIFF", 4);
        putLE32(h + 4, 36 + dataBytes);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        putLE32(h + 16, 16);
        putLE16(h + 20, 1);  // PCM
        putLE16(h + 22, 1);  // mono
        putLE32(h + 24, static_cast<std::uint32_t>(sampleRate_));
        // Byte rate is the sample rate times two bytes, e.g. 32000 at 16000 Hz. The next two
        // fields are the 2-byte block per sample frame and 16 bits per sample.
        putLE32(h + 28, static_cast<std::uint32_t>(sampleRate_) * 2);
        putLE16(h + 32, 2);
        putLE16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        putLE32(h + 40, dataBytes);
        return std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    }

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    // Replaced by open(); it is only the value the header would carry before that.
    int sampleRate_ = 16000;
    std::uint64_t written_ = 0;
    bool failed_ = false;
    int errno_ = 0;
};

class M4aFileWriter final : public AudioFileWriter {
public:
    // Finishing on destruction completes the .m4a. If encoding failed, the encoder's output
    // deletes the incomplete file when it is destroyed.
    ~M4aFileWriter() override { finish(); }

    bool open(const std::filesystem::path& path, int sampleRate, int bitRate, std::string& error) {
        // Always one channel, in an .m4a through the encoder's default muxer.
        return encoder_.open(path, sampleRate, 1, bitRate, error);
    }

    bool write(const std::int16_t* samples, std::size_t count) override {
        if (failed_ || finished_) return false;
        scratch_.resize(count);
        // Dividing by 32768 maps the 16-bit range into [-1, 1): -32768 becomes -1.0 and 32767
        // about 0.99997.
        for (std::size_t i = 0; i < count; ++i) scratch_[i] = static_cast<float>(samples[i]) / 32768.0f;
        float* planes[1] = {scratch_.data()};
        std::string error;
        // The encoder's message is dropped; callers only see the failure through the return value.
        if (!encoder_.push(planes, static_cast<int>(count), error)) {
            failed_ = true;
            return false;
        }
        written_ += count;
        return true;
    }

    bool finish() override {
        if (finished_) return !failed_;
        // Marked first, so a repeated call, such as the destructor's, never finishes the encoder
        // twice.
        finished_ = true;
        std::string error;
        if (!failed_ && !encoder_.finish(error)) failed_ = true;
        return !failed_;
    }

    [[nodiscard]] std::uint64_t samplesWritten() const override { return written_; }

private:
    AacEncoder encoder_;
    std::vector<float> scratch_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

// --- reading -------------------------------------------------------------

struct OpenedAudio {
    // Owns the opened input; streamIndex is the chosen audio stream, -1 until one is found.
    InputPtr input;
    int streamIndex = -1;
};

OpenedAudio openAudio(const std::filesystem::path& path) {
    quietLibraries();
    const std::string name = path.filename().string();
    AVFormatContext* raw = nullptr;
    FileOnlyOptions options;
    // The path goes through the file-only URL and protocol restriction, so only local files are
    // read.
    int rc = avformat_open_input(&raw, localFileURL(path).c_str(), nullptr, &options.dict);
    if (rc < 0) {
        throw AudioFileError(AudioFileError::Kind::unreadable,
                             "Could not open '" + name + "': " + avError(rc) + ".");
    }
    // Owned right away, so the input is closed if a later step throws.
    OpenedAudio opened{InputPtr(raw), -1};
    rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0) {
        throw AudioFileError(AudioFileError::Kind::unreadable,
                             "Could not read '" + name + "': " + avError(rc) + ".");
    }
    // Lets FFmpeg pick the preferred audio stream; a negative result means there is none.
    opened.streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (opened.streamIndex < 0) {
        throw AudioFileError(AudioFileError::Kind::noAudioTrack, "The file has no audio track.");
    }
    return opened;
}

// Decodes the chosen stream, handing every decoded frame to `sink`.
template <typename Sink>
void decodeStream(OpenedAudio& opened, const std::string& name, AVCodecContext*& decoderOut, Sink sink) {
    // Reads every packet of the file, feeds the chosen stream's packets to a decoder, and hands
    // each decoded frame to sink. After the end of the file it drains the decoder and calls sink
    // once with null to mark the end. While decoding, decoderOut points at the decoder, so the
    // sink can read its settings.
    AVStream* stream = opened.input->streams[opened.streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        throw AudioFileError(AudioFileError::Kind::unreadable,
                             "'" + name + "' uses an audio format this system cannot decode.");
    }
    CodecPtr dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0) {
        throw AudioFileError(AudioFileError::Kind::unreadable,
                             "Could not start decoding the audio of '" + name + "'.");
    }
    decoderOut = dec.get();
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    // Takes every frame the decoder has ready. The frame is unreferenced after the sink returns,
    // so the sink must not keep it. Errors thrown by the sink pass straight through.
    auto drain = [&] {
        for (;;) {
            const int rc = avcodec_receive_frame(dec.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) {
                throw AudioFileError(AudioFileError::Kind::unreadable,
                                     "Could not decode the audio of '" + name + "': " + avError(rc) + ".");
            }
            sink(frame.get());
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int rc = av_read_frame(opened.input.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            throw AudioFileError(AudioFileError::Kind::unreadable,
                                 "Could not read '" + name + "': " + avError(rc) + ".");
        }
        // Packets of other streams are only released.
        if (packet->stream_index == opened.streamIndex) {
            // A damaged packet is skipped, as players do.
            if (avcodec_send_packet(dec.get(), packet.get()) >= 0) drain();
        }
        av_packet_unref(packet.get());
    }
    // A null packet makes the decoder release the frames it still holds, which drain() then passes
    // on.
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    sink(nullptr);  // end: flush the resampler
    decoderOut = nullptr;
}

AVChannelLayout inputLayout(const AVFrame* frame, const AVCodecContext* dec) {
    // The frame's own layout is preferred, with the decoder's as fallback. An unspecified order or
    // a zero count becomes the default layout for that many channels, at least one; for example,
    // two unordered channels become default stereo. The caller owns the result and must uninit it.
    AVChannelLayout layout{};
    const AVChannelLayout& source = frame->ch_layout.nb_channels > 0 ? frame->ch_layout : dec->ch_layout;
    if (source.order == AV_CHANNEL_ORDER_UNSPEC || source.nb_channels <= 0) {
        av_channel_layout_default(&layout, std::max(1, source.nb_channels));
    } else {
        av_channel_layout_copy(&layout, &source);
    }
    return layout;
}

// Lazily built resampler converting decoded frames to the target format.
class Resampler {
public:
    // Outputs at one fixed rate, format and default channel layout. The converter is built from
    // the first real frame's format, rate and layout, and later frames use the same settings.
    Resampler(int outRate, AVSampleFormat outFormat, int outChannels)
        : outRate_(outRate), outFormat_(outFormat) {
        av_channel_layout_default(&outLayout_, outChannels);
    }
    ~Resampler() { av_channel_layout_uninit(&outLayout_); }

    // Returns the number of output samples placed in `planes` (nullptr frame flushes).
    int convert(const AVFrame* frame, const AVCodecContext* dec, std::vector<std::vector<std::uint8_t>>& planes) {
        // A flush before any frame returns zero without building a converter.
        if (!swr_) {
            if (!frame) return 0;
            AVChannelLayout in = inputLayout(frame, dec);
            SwrContext* raw = nullptr;
            const int rc = swr_alloc_set_opts2(&raw, &outLayout_, outFormat_, outRate_, &in,
                                               static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                               nullptr);
            av_channel_layout_uninit(&in);
            if (rc < 0 || swr_init(raw) < 0) {
                swr_free(&raw);
                throw AudioFileError(AudioFileError::Kind::unreadable, "Could not convert the audio.");
            }
            swr_.reset(raw);
            inRate_ = frame->sample_rate;
        }
        const int inCount = frame ? frame->nb_samples : 0;
        // Room for the samples the converter still holds plus the new ones, converted to the
        // output rate and rounded up, plus a margin of 32. For example, 1024 samples at 48000 Hz
        // into 16000 Hz with no delay gives 342 + 32 = 374.
        const int capacity =
            static_cast<int>(av_rescale_rnd(swr_get_delay(swr_.get(), inRate_) + inCount, outRate_, inRate_,
                                            AV_ROUND_UP)) + 32;
        const bool planar = av_sample_fmt_is_planar(outFormat_);
        // Planar formats get one buffer per channel; packed formats get a single buffer with
        // interleaved channels. For example, S16 mono is one buffer at 2 bytes per sample, and
        // float planar stereo is two buffers at 4 bytes each.
        const int planeCount = planar ? outLayout_.nb_channels : 1;
        const int bytesPerSample = av_get_bytes_per_sample(outFormat_) * (planar ? 1 : outLayout_.nb_channels);
        planes.resize(static_cast<std::size_t>(planeCount));
        std::vector<std::uint8_t*> pointers;
        for (auto& p : planes) {
            // The buffers are reused across calls, so the samples are valid only until the next
            // convert().
            p.resize(static_cast<std::size_t>(capacity * bytesPerSample));
            pointers.push_back(p.data());
        }
        const int produced =
            swr_convert(swr_.get(), pointers.data(), capacity,
                        frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inCount);
        if (produced < 0) throw AudioFileError(AudioFileError::Kind::unreadable, "Could not convert the audio.");
        return produced;
    }

private:
    int outRate_;
    AVSampleFormat outFormat_;
    AVChannelLayout outLayout_{};
    int inRate_ = 0;
    SwrPtr swr_;
};

bool aacSupportsRate(int rate) {
    // Rates passed to the AAC encoder unchanged; exportAudioTrack turns any other rate into 48000.
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

void copyAacTrack(OpenedAudio& opened, const std::filesystem::path& output) {
    // Copies the AAC packets into an .m4a without re-encoding; packets of other streams are
    // skipped. On a throw, the Mp4Output destructor deletes the partial file.
    std::string error;
    Mp4Output out;
    if (!out.open(output, "ipod", error)) throw AudioFileError(AudioFileError::Kind::writeFailed, error);
    AVStream* in = opened.input->streams[opened.streamIndex];
    AVStream* st = out.addStream();
    if (!st || avcodec_parameters_copy(st->codecpar, in->codecpar) < 0) {
        throw AudioFileError(AudioFileError::Kind::writeFailed, "out of memory");
    }
    // The source container's codec tag may not be valid in MP4, so zero lets the muxer choose its
    // own.
    st->codecpar->codec_tag = 0;
    st->time_base = in->time_base;
    if (!out.begin(error)) throw AudioFileError(AudioFileError::Kind::writeFailed, error);
    PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int rc = av_read_frame(opened.input.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            throw AudioFileError(AudioFileError::Kind::unreadable, "Could not read the file: " + avError(rc) + ".");
        }
        if (packet->stream_index == opened.streamIndex) {
            // Converted after begin(), since the muxer may have changed the output time base while
            // writing the header.
            av_packet_rescale_ts(packet.get(), in->time_base, st->time_base);
            packet->stream_index = st->index;
            // The byte position in the input means nothing in the output.
            packet->pos = -1;
            if (!out.writePacket(packet.get(), error)) {
                throw AudioFileError(AudioFileError::Kind::writeFailed, error);
            }
        }
        av_packet_unref(packet.get());
    }
    if (!out.end(error)) throw AudioFileError(AudioFileError::Kind::writeFailed, error);
}

}  // namespace

std::optional<std::uint64_t> AudioFileWriter::repairWavHeader(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a symlink as the last path component. The file must be a regular file
    // with the expected RIFF, WAVE/fmt and data tags. Returns the sample count the header now
    // states, or nullopt if the file could not be opened, did not match, or the rewrite failed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<std::uint64_t> samples;
    unsigned char h[44];
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 44 &&
        ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && std::memcmp(h, "RIFF", 4) == 0 &&
        std::memcmp(h + 8, "WAVEfmt ", 8) == 0 && std::memcmp(h + 36, "data", 4) == 0) {
        // Whole 16-bit samples only; a torn last sample is not audio.
        const std::uint64_t bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) - 44, 0xFFFFFFFFu - 36) & ~std::uint64_t{1};
        // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus the data.
        // For example, a 32045-byte file gives 32001 data bytes, rounded down to 32000, which is
        // 16000 samples.
        putLE32(h + 4, static_cast<std::uint32_t>(36 + bytes));
        putLE32(h + 40, static_cast<std::uint32_t>(bytes));
        if (::pwrite(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h)) samples = bytes / 2;
    }
    ::close(fd);
    return samples;
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::filesystem::path& path, AudioFileKind kind,
                                                         int sampleRate, int bitRate, std::string& error) {
    // Any kind other than wav produces an .m4a writer.
    if (kind == AudioFileKind::wav) {
        auto writer = std::make_unique<WavFileWriter>();
        // When open fails, the writer is destroyed here; for .m4a, that also deletes whatever file
        // was created.
        if (!writer->open(path, sampleRate, error)) return nullptr;
        return writer;
    }
    auto writer = std::make_unique<M4aFileWriter>();
    if (!writer->open(path, sampleRate, bitRate, error)) return nullptr;
    return writer;
}

void decodeAudioFileInChunks(const std::filesystem::path& path, int sampleRate, const AudioSampleSink& sink) {
    // Decodes the chosen audio stream, converts it to mono 16-bit at sampleRate, and hands the
    // chunks to sink in order, trimming trailing codec padding when the exact length is known.
    OpenedAudio opened = openAudio(path);
    const std::string name = path.filename().string();
    Resampler resampler(sampleRate, AV_SAMPLE_FMT_S16, 1);
    std::vector<std::vector<std::uint8_t>> planes;
    // Codecs such as AAC decode whole frames; the container's exact duration
    // says where the audio ends. Only that padding (under two frames) is cut,
    // and only when the duration comes from the container itself: samples past
    // the exact end are held back until it is clear whether they are padding.
    const AVStream* stream = opened.input->streams[opened.streamIndex];
    std::optional<std::uint64_t> exact;
    if (stream->duration > 0 && opened.input->duration_estimation_method == AVFMT_DURATION_FROM_STREAM) {
        // The exact length in output samples. For example, a duration of 441000 in a 1/44100 time
        // base (10 s) at 16000 Hz gives 160000.
        exact = static_cast<std::uint64_t>(av_rescale_q(stream->duration, stream->time_base, AVRational{1, sampleRate}));
    }
    // The padding allowance scales with the rate: 2048 samples at 16000 Hz, 6144 at 48000 Hz.
    const std::size_t padding = static_cast<std::size_t>(sampleRate) * 2048 / 16000;
    std::vector<std::int16_t> heldBack;
    // Without an exact length, every sample goes straight to the sink.
    bool passThrough = !exact;
    std::uint64_t emitted = 0;
    auto emit = [&](const std::int16_t* data, std::size_t n) {
        if (n == 0) return;
        if (passThrough) {
            sink(data, n);
            emitted += n;
            return;
        }
        // Samples still inside the exact length go out now; the rest are held back. For example,
        // with exact 160000, 159500 already emitted and a chunk of 1024, 500 go out and 524 are
        // held. If decoding ends before the held samples exceed the padding allowance, they are
        // never emitted; that is the trim.
        const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(n, *exact - std::min(*exact, emitted)));
        if (before > 0) {
            sink(data, before);
            emitted += before;
        }
        heldBack.insert(heldBack.end(), data + before, data + n);
        if (heldBack.size() > padding) {  // more than padding: real audio, keep all of it
            passThrough = true;
            sink(heldBack.data(), heldBack.size());
            emitted += heldBack.size();
            heldBack.clear();
            heldBack.shrink_to_fit();
        }
    };
    AVCodecContext* dec = nullptr;
    decodeStream(opened, name, dec, [&](const AVFrame* frame) {
        // dec is set by decodeStream while decoding, so the resampler can fall back on the
        // decoder's channel layout.
        const int n = resampler.convert(frame, dec, planes);
        // An empty file never starts the resampler: its flush yields nothing.
        if (n <= 0) return;
        emit(reinterpret_cast<const std::int16_t*>(planes[0].data()), static_cast<std::size_t>(n));
    });
}

std::vector<std::int16_t> decodeAudioFile(const std::filesystem::path& path, int sampleRate) {
    std::vector<std::int16_t> samples;
    // Gathers every chunk into one vector, so the whole decoded file is held in memory.
    decodeAudioFileInChunks(path, sampleRate, [&](const std::int16_t* data, std::size_t n) {
        samples.insert(samples.end(), data, data + n);
    });
    return samples;
}

AudioFileInfo probeAudioFile(const std::filesystem::path& path) {
    // Reports whether the chosen stream is AAC, whether any real video stream exists, and a
    // duration. The duration comes from the stream, else from the container, which counts in
    // AV_TIME_BASE units; if neither is known, the info's default stays.
    OpenedAudio opened = openAudio(path);
    AudioFileInfo info;
    const AVStream* stream = opened.input->streams[opened.streamIndex];
    info.isAac = stream->codecpar->codec_id == AV_CODEC_ID_AAC;
    for (unsigned i = 0; i < opened.input->nb_streams; ++i) {
        const AVStream* other = opened.input->streams[i];
        // Cover art in an audio file is a picture, not a video.
        if (other->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(other->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            info.hasVideo = true;
        }
    }
    if (stream->duration > 0 && stream->time_base.den > 0) {
        info.durationSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (opened.input->duration > 0) {
        info.durationSeconds = static_cast<double>(opened.input->duration) / AV_TIME_BASE;
    }
    return info;
}

std::uint64_t encodeAacStream(const std::filesystem::path& input, const std::filesystem::path& output, int sampleRate,
                              int bitRate, std::uint64_t maxBytes) {
    std::string error;
    AacEncoder encoder;
    if (!encoder.open(output, sampleRate, 1, bitRate, error, "adts")) {
        throw AudioFileError(AudioFileError::Kind::writeFailed, error);
    }
    std::vector<float> scratch;
    std::uint64_t total = 0;
    decodeAudioFileInChunks(input, sampleRate, [&](const std::int16_t* samples, std::size_t n) {
        scratch.resize(n);
        for (std::size_t i = 0; i < n; ++i) scratch[i] = static_cast<float>(samples[i]) / 32768.0f;
        float* planes[1] = {scratch.data()};
        if (!encoder.push(planes, static_cast<int>(n), error)) throw AudioFileError(AudioFileError::Kind::writeFailed, error);
        total += n;
        // Checked after every chunk, so encoding stops early instead of producing an oversized
        // file.
        if (static_cast<std::uint64_t>(encoder.bytesWritten()) > maxBytes) {
            throw AudioFileError(AudioFileError::Kind::tooLarge, "the encoded audio passed " + std::to_string(maxBytes) +
                                                                     " bytes after " + std::to_string(total) + " samples");
        }
    });
    if (!encoder.finish(error)) throw AudioFileError(AudioFileError::Kind::writeFailed, error);
    // Checked again because finish() writes the encoder's last packets, which can push the size
    // over the limit.
    if (static_cast<std::uint64_t>(encoder.bytesWritten()) > maxBytes) {
        throw AudioFileError(AudioFileError::Kind::tooLarge, "the encoded audio passed " + std::to_string(maxBytes) + " bytes");
    }
    return total;
}

void exportAudioTrack(const std::filesystem::path& input, const std::filesystem::path& output) {
    // An AAC track is copied as it is. Anything else is re-encoded into an .m4a.
    OpenedAudio opened = openAudio(input);
    AVCodecParameters* par = opened.input->streams[opened.streamIndex]->codecpar;
    if (par->codec_id == AV_CODEC_ID_AAC) {
        copyAacTrack(opened, output);
        return;
    }
    // The source rate is kept when the AAC encoder takes it as listed; otherwise 48000 is used.
    const int rate = aacSupportsRate(par->sample_rate) ? par->sample_rate : 48000;
    // Mono stays mono, and more channels are downmixed to stereo by the resampler; a count of zero
    // becomes one. The bit rate is 64 kbit/s per channel.
    const int channels = std::clamp(par->ch_layout.nb_channels, 1, 2);
    std::string error;
    AacEncoder encoder;
    if (!encoder.open(output, rate, channels, 64000 * channels, error)) {
        throw AudioFileError(AudioFileError::Kind::writeFailed, error);
    }
    // Converts to planar float, the format the encoder was opened with.
    Resampler resampler(rate, AV_SAMPLE_FMT_FLTP, channels);
    std::vector<std::vector<std::uint8_t>> planes;
    AVCodecContext* dec = nullptr;
    decodeStream(opened, input.filename().string(), dec, [&](const AVFrame* frame) {
        const int n = resampler.convert(frame, dec, planes);
        if (n <= 0) return;
        std::vector<float*> pointers;
        // Each plane holds one channel's floats, matching push()'s one array per channel.
        for (auto& p : planes) pointers.push_back(reinterpret_cast<float*>(p.data()));
        if (!encoder.push(pointers.data(), n, error)) throw AudioFileError(AudioFileError::Kind::writeFailed, error);
    });
    if (!encoder.finish(error)) throw AudioFileError(AudioFileError::Kind::writeFailed, error);
}

}  // namespace talvex
