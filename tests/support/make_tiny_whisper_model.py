#!/usr/bin/env python3
"""Writes a whisper.cpp model file with the real layout, tiny dimensions and
random weights (about 1.4 MB): enough for the library to load it, detect a
language and decode noise. Standard library only.

usage: make_tiny_whisper_model.py OUTPUT [--seed N] [--state N --layers N --sparse]

--sparse leaves every weight a hole in the file: with a large state and many
layers it makes a model far larger than memory that takes no disk space.
"""
import argparse
import random
import struct

MAGIC = 0x67676D6C
N_VOCAB = 51865          # a multilingual vocabulary: language detection works
N_AUDIO_CTX = 1500       # 30 s windows, as every real model
N_TEXT_CTX = 448
N_STATE = 8
N_HEAD = 2
N_LAYER = 1
N_MELS = 80
N_FFT = 201
FTYPE_F16 = 1
TEXT_TOKENS = 50257      # the loader names the special tokens after these


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--state", type=int, default=N_STATE)
    parser.add_argument("--heads", type=int, default=N_HEAD)
    parser.add_argument("--layers", type=int, default=N_LAYER)
    parser.add_argument("--sparse", action="store_true")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    n_state, n_head, n_layer = args.state, args.heads, args.layers
    # Pieces of the file: bytes, or the length of a hole.
    pieces = []

    def values(n, scale=0.2):
        return [rng.uniform(-scale, scale) for _ in range(n)]

    out = bytearray()
    out += struct.pack("<I", MAGIC)
    out += struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, n_state, n_head, n_layer,
                       N_TEXT_CTX, n_state, n_head, n_layer, N_MELS, FTYPE_F16)
    out += struct.pack("<2i", N_MELS, N_FFT)
    out += struct.pack("<%df" % (N_MELS * N_FFT), *[abs(v) for v in values(N_MELS * N_FFT, 0.05)])

    out += struct.pack("<i", TEXT_TOKENS)
    syllables = ["ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi", "en", "da"]
    for i in range(TEXT_TOKENS):
        if i == 220:
            word = " "
        elif i == 50256:
            word = ""
        else:
            word = (" " if i % 3 == 0 else "") + syllables[i % 10] + syllables[(i // 10) % 10]
        data = word.encode("utf-8")
        out += struct.pack("<I", len(data)) + data

    def tensor(name, shape, f16):
        if args.sparse and out:
            pieces.append(bytes(out))
            out.clear()
        # shape innermost first, as ggml counts dimensions
        n = 1
        for d in shape:
            n *= d
        encoded = name.encode("utf-8")
        header = struct.pack("<3i", len(shape), len(encoded), 1 if f16 else 0)
        header += struct.pack("<%di" % len(shape), *shape) + encoded
        if args.sparse:
            pieces.append(bytes(header))
            pieces.append(n * (2 if f16 else 4))
            return bytearray()
        data = struct.pack("<%d%s" % (n, "e" if f16 else "f"), *values(n))
        return header + data

    def flush():
        pieces.append(bytes(out))
        out.clear()

    s = n_state
    out += tensor("encoder.positional_embedding", [s, N_AUDIO_CTX], False)
    out += tensor("encoder.conv1.weight", [3, N_MELS, s], True)
    out += tensor("encoder.conv1.bias", [1, s], False)
    out += tensor("encoder.conv2.weight", [3, s, s], True)
    out += tensor("encoder.conv2.bias", [1, s], False)
    out += tensor("encoder.ln_post.weight", [s], False)
    out += tensor("encoder.ln_post.bias", [s], False)

    def block(prefix, cross):
        parts = bytearray()
        parts += tensor(prefix + "mlp_ln.weight", [s], False)
        parts += tensor(prefix + "mlp_ln.bias", [s], False)
        parts += tensor(prefix + "mlp.0.weight", [s, 4 * s], True)
        parts += tensor(prefix + "mlp.0.bias", [4 * s], False)
        parts += tensor(prefix + "mlp.2.weight", [4 * s, s], True)
        parts += tensor(prefix + "mlp.2.bias", [s], False)
        for attn in (["attn"] + (["cross_attn"] if cross else [])):
            parts += tensor(prefix + attn + "_ln.weight", [s], False)
            parts += tensor(prefix + attn + "_ln.bias", [s], False)
            parts += tensor(prefix + attn + ".query.weight", [s, s], True)
            parts += tensor(prefix + attn + ".query.bias", [s], False)
            parts += tensor(prefix + attn + ".key.weight", [s, s], True)
            parts += tensor(prefix + attn + ".value.weight", [s, s], True)
            parts += tensor(prefix + attn + ".value.bias", [s], False)
            parts += tensor(prefix + attn + ".out.weight", [s, s], True)
            parts += tensor(prefix + attn + ".out.bias", [s], False)
        return parts

    for i in range(n_layer):
        out += block("encoder.blocks.%d." % i, False)
    out += tensor("decoder.positional_embedding", [s, N_TEXT_CTX], False)
    out += tensor("decoder.token_embedding.weight", [s, N_VOCAB], True)
    out += tensor("decoder.ln.weight", [s], False)
    out += tensor("decoder.ln.bias", [s], False)
    for i in range(n_layer):
        out += block("decoder.blocks.%d." % i, True)
    flush()

    with open(args.output, "wb") as f:
        for piece in pieces:
            if isinstance(piece, int):
                f.seek(piece, 1)
            else:
                f.write(piece)
        f.truncate()


if __name__ == "__main__":
    main()
