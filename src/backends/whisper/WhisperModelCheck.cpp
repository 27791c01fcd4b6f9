/*
 * Checks that a whisper.cpp model file is structurally complete before it is handed to the
 * library. checkWhisperModelFile reads the file's sections in order through Reader: the magic,
 * eleven header integers, mel filters, vocabulary and weight records. Reader bounds every read by
 * the size measured at the start, so no count can move the read position past the file's end. The
 * header values are range-checked and then fed to expectedTensors and weightTypeFor, which predict
 * every weight record's name, shape and type. Each record read must match one prediction and
 * remove it, and the prediction list must be used up exactly when the file ends.
 */
#include "backends/whisper/WhisperModelCheck.h"

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace talvex {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"

// Bytes per block and elements per block of the tensor types whisper.cpp
// model files use (ggml's numbering).
std::optional<std::pair<std::uint64_t, std::uint64_t>> typeLayout(std::int32_t type) {
    switch (type) {
        case 0: return std::pair{4u, 1u};    // F32
        case 1: return std::pair{2u, 1u};    // F16
        case 2: return std::pair{18u, 32u};  // Q4_0
        case 3: return std::pair{20u, 32u};  // Q4_1
        case 6: return std::pair{22u, 32u};  // Q5_0
        case 7: return std::pair{24u, 32u};  // Q5_1
        case 8: return std::pair{34u, 32u};  // Q8_0
        default: return std::nullopt;
    }
}

bool isKnownFileType(std::int32_t ftype) {
    // ggml_ftype values: F32, F16, Q4_0, Q4_1, Q8_0, Q5_0, Q5_1; the
    // thousands count the quantisation version.
    constexpr std::array known{0, 1, 2, 3, 7, 8, 9};
    // The remainder keeps only the kind. For example, ftype 1008 is kind 8, and 2001 is kind 1.
    // The caller rejects negative ftype before this, since a negative remainder would match
    // nothing.
    const std::int32_t kind = ftype % 1000;
    for (std::int32_t k : known)
        if (k == kind) return true;
    return false;
}

struct ExpectedTensor {
    std::vector<std::int64_t> extents;  // innermost first, as stored
    std::int32_t type = 0;
};

// The weights a model with these hyper-parameters holds, as the library
// creates them: name, shape and stored type.
std::map<std::string, ExpectedTensor> expectedTensors(std::int32_t vocab, std::int32_t audioCtx, std::int32_t state,
                                                      std::int32_t audioLayers, std::int32_t textCtx,
                                                      std::int32_t textLayers, std::int32_t mels, std::int32_t weightType) {
    constexpr std::int32_t f32 = 0, f16 = 1;
    // Convolution weights stay F32 in an F32 file and are F16 in every other file type, even
    // quantised ones.
    const std::int32_t conv = weightType == f32 ? f32 : f16;
    std::map<std::string, ExpectedTensor> t;
    t["encoder.positional_embedding"] = {{state, audioCtx}, f32};
    t["encoder.conv1.weight"] = {{3, mels, state}, conv};
    t["encoder.conv1.bias"] = {{1, state}, f32};
    t["encoder.conv2.weight"] = {{3, state, state}, conv};
    t["encoder.conv2.bias"] = {{1, state}, f32};
    t["encoder.ln_post.weight"] = {{state}, f32};
    t["encoder.ln_post.bias"] = {{state}, f32};
    t["decoder.positional_embedding"] = {{state, textCtx}, f32};
    t["decoder.token_embedding.weight"] = {{state, vocab}, weightType};
    t["decoder.ln.weight"] = {{state}, f32};
    t["decoder.ln.bias"] = {{state}, f32};
    // Adds one layer's records under the prefix p: six for the MLP and its norm, plus nine per
    // attention kind. The key projection has a weight but no bias record. An encoder block (cross
    // false) therefore adds 15 records, and a decoder block adds 24. With 6 encoder and 6 decoder
    // layers, the map holds 11 + 90 + 144 = 245 records.
    auto block = [&](const std::string& p, bool cross) {
        t[p + "mlp_ln.weight"] = {{state}, f32};
        t[p + "mlp_ln.bias"] = {{state}, f32};
        // Shapes are listed innermost first. With state 512, mlp.0.weight is {512, 2048} and
        // mlp.2.weight is {2048, 512}.
        t[p + "mlp.0.weight"] = {{state, 4 * state}, weightType};
        t[p + "mlp.0.bias"] = {{4 * state}, f32};
        t[p + "mlp.2.weight"] = {{4 * state, state}, weightType};
        t[p + "mlp.2.bias"] = {{state}, f32};
        for (const std::string_view attention : {"attn", "cross_attn"}) {
            if (attention == "cross_attn" && !cross) continue;
            const std::string a(attention);
            t[p + a + "_ln.weight"] = {{state}, f32};
            t[p + a + "_ln.bias"] = {{state}, f32};
            t[p + a + ".query.weight"] = {{state, state}, weightType};
            t[p + a + ".query.bias"] = {{state}, f32};
            t[p + a + ".key.weight"] = {{state, state}, weightType};
            t[p + a + ".value.weight"] = {{state, state}, weightType};
            t[p + a + ".value.bias"] = {{state}, f32};
            t[p + a + ".out.weight"] = {{state, state}, weightType};
            t[p + a + ".out.bias"] = {{state}, f32};
        }
    };
    for (std::int32_t i = 0; i < audioLayers; ++i) block("encoder.blocks." + std::to_string(i) + ".", false);
    for (std::int32_t i = 0; i < textLayers; ++i) block("decoder.blocks." + std::to_string(i) + ".", true);
    return t;
}

// The stored type of the large weights for a file type (ggml_ftype → ggml_type).
std::int32_t weightTypeFor(std::int32_t ftype) {
    // Only kinds that isKnownFileType accepts reach this switch, so the default branch is taken
    // only by kind 9. Kinds 7 and 8 swap numbering: kind 7 gives stored type 8, and kind 8 gives
    // stored type 6.
    switch (ftype % 1000) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 7: return 8;
        case 8: return 6;
        default: return 7;  // 9: Q5_1
    }
}

class Reader {
public:
    Reader(const std::filesystem::path& path, std::uint64_t size) : in_(path, std::ios::binary), size_(size) {}
    [[nodiscard]] bool open() const { return static_cast<bool>(in_); }
    [[nodiscard]] std::uint64_t offset() const { return offset_; }
    // Never underflows, because each method below advances offset_ only after checking that n or
    // sizeof(T) is at most remaining().
    [[nodiscard]] std::uint64_t remaining() const { return size_ - offset_; }

    // False at the end of the file (nothing partial is read).
    template <typename T>
    bool read(T& value) {
        // The size check comes before the stream read, so a short file fails without reading a
        // partial value or moving offset_.
        if (remaining() < sizeof(T)) return false;
        in_.read(reinterpret_cast<char*>(&value), sizeof(T));
        offset_ += sizeof(T);
        return static_cast<bool>(in_);
    }
    bool readString(std::string& s, std::uint64_t n) {
        if (remaining() < n) return false;
        s.resize(n);
        in_.read(s.data(), static_cast<std::streamsize>(n));
        offset_ += n;
        return static_cast<bool>(in_);
    }
    bool skip(std::uint64_t n) {
        if (remaining() < n) return false;
        // Seeks to an absolute position built from offset_, so the stream stays in step with the
        // counted offset.
        in_.seekg(static_cast<std::streamoff>(offset_ + n));
        offset_ += n;
        return static_cast<bool>(in_);
    }

private:
    std::ifstream in_;
    std::uint64_t size_;
    std::uint64_t offset_ = 0;
};

}  // namespace

WhisperModelShape checkWhisperModelFile(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    auto damaged = [&](const std::string& reason) {
        return WhisperModelError("The whisper.cpp model file " + name + " is damaged or incomplete (" + reason +
                                 "). Delete it so that it is downloaded again, or choose another model file.");
    };
    std::error_code ec;
    // The size is taken once, here. Reader measures every later bound against it.
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec)
        throw WhisperModelError("The whisper.cpp model file " + path.string() + " cannot be read (" + ec.message() +
                                "). Download the model again or choose another model file.");
    Reader r(path, size);
    if (!r.open())
        throw WhisperModelError("The whisper.cpp model file " + path.string() +
                                " cannot be opened. Check its permissions, or choose another model file.");

    std::uint32_t magic = 0;
    if (!r.read(magic) || magic != kMagic)
        throw WhisperModelError("The file " + name + " is not a whisper.cpp model (ggml) file. Choose a ggml model file.");

    std::array<std::int32_t, 11> h{};
    for (auto& v : h)
        if (!r.read(v)) throw damaged("the header is cut short");
    const auto [vocab, audioCtx, audioState, audioHead, audioLayers, textCtx, textState, textHead, textLayers, mels,
                ftype] = h;
    auto within = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; };
    if (!within(vocab, 51864, 52000)) throw damaged("vocabulary size " + std::to_string(vocab) + " is out of range");
    if (!within(audioCtx, 1, 1500) || !within(textCtx, 1, 448)) throw damaged("context sizes are out of range");
    // The text state must equal the audio state, because expectedTensors builds both halves from
    // the single audio value.
    if (!within(audioState, 1, 4096) || textState != audioState) throw damaged("state sizes are out of range");
    // Each head count must divide the state size evenly. For example, state 512 with 8 heads
    // passes, but with 7 heads it fails.
    if (!within(audioHead, 1, 64) || !within(textHead, 1, 64) || audioState % audioHead != 0 ||
        textState % textHead != 0)
        throw damaged("head counts do not fit the state size");
    if (!within(audioLayers, 1, 64) || !within(textLayers, 1, 64)) throw damaged("layer counts are out of range");
    if (mels != 80 && mels != 128) throw damaged("mel band count " + std::to_string(mels) + " is not 80 or 128");
    // The sign is tested first because isKnownFileType works on the remainder by 1000.
    if (ftype < 0 || !isKnownFileType(ftype)) throw damaged("unknown weight type " + std::to_string(ftype));

    std::int32_t filterMels = 0, filterFft = 0;
    if (!r.read(filterMels) || !r.read(filterFft)) throw damaged("the mel filters are cut short");
    if (filterMels != mels || !within(filterFft, 1, 1024)) throw damaged("mel filter sizes do not fit the header");
    // The filter values are skipped at 4 bytes each. For example, 80 bands of 100 values skip
    // 32,000 bytes. The product is done in 64 bits and is bounded by 128 × 1024 × 4.
    if (!r.skip(static_cast<std::uint64_t>(filterMels) * static_cast<std::uint64_t>(filterFft) * 4))
        throw damaged("the mel filters are cut short");

    std::int32_t tokens = 0;
    if (!r.read(tokens)) throw damaged("the vocabulary is cut short");
    if (!within(tokens, 1, vocab)) throw damaged("vocabulary count " + std::to_string(tokens) + " is out of range");
    bool hasSpace = false;
    std::string token;
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::uint32_t length = 0;
        if (!r.read(length)) throw damaged("the vocabulary is cut short");
        // Each entry's length is capped before it is used, so a corrupt length cannot request a
        // huge read or skip.
        if (length > kWhisperMaxTokenBytes)
            throw damaged("vocabulary entry " + std::to_string(i) + " claims " + std::to_string(length) + " bytes");
        // Only one-byte entries are read into memory, to look for a single space. Every other
        // entry is skipped unread.
        if (length == 1) {
            if (!r.readString(token, 1)) throw damaged("the vocabulary is cut short");
            hasSpace = hasSpace || token == " ";
        } else if (!r.skip(length)) {
            throw damaged("the vocabulary is cut short");
        }
    }
    if (!hasSpace) throw damaged("the vocabulary has no single-space entry");

    auto expected = expectedTensors(vocab, audioCtx, audioState, audioLayers, textCtx, textLayers, mels,
                                    weightTypeFor(ftype));
    const auto expectedCount = static_cast<std::int32_t>(expected.size());
    std::int32_t count = 0;
    std::uint64_t weightBytes = 0;
    // Records are read until the counted end of the file. A few stray bytes left at the end fail
    // the next read of a record header and are reported as damage.
    while (r.remaining() > 0) {
        std::int32_t dims = 0, nameLength = 0, type = 0;
        if (!r.read(dims) || !r.read(nameLength) || !r.read(type)) throw damaged("a weight record is cut short");
        if (!within(dims, 1, 4)) throw damaged("a weight record has " + std::to_string(dims) + " dimensions");
        if (!within(nameLength, 1, 256)) throw damaged("a weight record's name is out of range");
        const auto layout = typeLayout(type);
        if (!layout) throw damaged("a weight record has unknown type " + std::to_string(type));
        std::uint64_t elements = 1;
        std::vector<std::int64_t> extents;
        for (std::int32_t d = 0; d < dims; ++d) {
            std::int32_t extent = 0;
            if (!r.read(extent)) throw damaged("a weight record is cut short");
            if (extent < 1) throw damaged("a weight record has an empty dimension");
            extents.push_back(extent);
            elements *= static_cast<std::uint64_t>(extent);
            // The running product is checked after each dimension, so it stays well inside 64 bits
            // before the next multiplication.
            if (elements > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                throw damaged("a weight record is larger than any model");
        }
        std::string tensorName;
        if (!r.readString(tensorName, static_cast<std::uint64_t>(nameLength))) throw damaged("a weight record is cut short");
        const auto want = expected.find(tensorName);
        // Each match is erased below, so a second record with the same name is not found here and
        // is rejected.
        if (want == expected.end()) throw damaged("unexpected or repeated weights \"" + tensorName + "\"");
        if (want->second.extents != extents || want->second.type != type)
            throw damaged("weights " + tensorName + " do not have the shape or type the header implies");
        expected.erase(want);
        if (elements % layout->second != 0) throw damaged("weights " + tensorName + " do not fill whole blocks");
        // For example, a Q5_0 record of 512 × 2048 = 1,048,576 elements is 32,768 blocks of 22
        // bytes, which is 720,896 bytes.
        const std::uint64_t bytes = elements / layout->second * layout->first;
        if (!r.skip(bytes)) throw damaged("weights " + tensorName + " are cut short: the download may have been interrupted");
        weightBytes += bytes;
        ++count;
    }
    // Records are matched and erased one by one, so a count short of the prediction means some
    // predicted weights never appeared.
    if (count != expectedCount)
        throw damaged(std::to_string(count) + " of " + std::to_string(expectedCount) + " weight records present");

    return {vocab, audioState, audioLayers, textLayers, mels, count, weightBytes};
}

}  // namespace talvex
