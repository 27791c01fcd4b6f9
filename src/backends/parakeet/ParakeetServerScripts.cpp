/*
 * Holds the source of two Python recognition servers as raw string literals: one built on
 * sherpa-onnx, one on NeMo with PyTorch. Both print LOADING, load the model named by the
 * TALVEX_PARAKEET_MODEL environment variable, then print READY, or print an ERROR: line and exit
 * with status 1 or 2. After that, each non-empty input line is one path and gets exactly one OK:
 * or ERROR: reply, flushed at once; blank lines get no reply. The OK: payload is json.dumps of the
 * text with its quotes sliced off, so quotes and newlines stay escaped and a reply never spans
 * lines.
 */
#include "backends/parakeet/ParakeetServerScripts.h"

namespace talvex::parakeet {

// Checks that the model file and a tokens.txt beside it exist before importing sherpa_onnx, so a
// missing file is reported even without the package. Both cases exit with 1; a failed model load
// exits with 2. The WAV reader accepts 2-byte samples only, scales them by 1/32768 into [-1, 1)
// and averages channels to mono: a stereo frame of 16384 and -16384 becomes 0.0. The file's own
// rate goes to the stream, while the recogniser is built for 16000 with four threads. Request
// errors are cut to 500 characters.
const std::string_view sherpaServerScript = R"PY(#!/usr/bin/env python3
"""Talvex Parakeet recognition server (sherpa-onnx).

Protocol (UTF-8 lines on standard input and output):
  server -> "LOADING", then "READY" once the model is loaded
            (or "ERROR:<message>" and exit when loading fails)
  client -> the absolute path of a 16-bit PCM WAV file, one per line
  server -> "OK:<text as the body of a JSON string>" or "ERROR:<message>"
"""
import sys
import os
import json
import wave
import struct

import numpy as np


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def read_wave_file(path):
    # Newer sherpa-onnx releases have no WAV reader of their own.
    with wave.open(path, "rb") as f:
        width = f.getsampwidth()
        if width != 2:
            raise ValueError("Expected 16-bit PCM, got " + str(width * 8) + "-bit")
        channels = f.getnchannels()
        rate = f.getframerate()
        frames = f.readframes(f.getnframes())
    samples = np.frombuffer(frames, dtype=np.int16).astype(np.float32) / 32768.0
    if channels > 1:
        samples = samples.reshape(-1, channels).mean(axis=1)
    return samples, rate


emit("LOADING")
model_path = os.environ.get("TALVEX_PARAKEET_MODEL", "")
tokens_path = os.path.join(os.path.dirname(model_path), "tokens.txt")

if not os.path.isfile(model_path):
    emit("ERROR:model.int8.onnx not found at " + model_path)
    sys.exit(1)
if not os.path.isfile(tokens_path):
    emit("ERROR:tokens.txt not found at " + tokens_path)
    sys.exit(1)

try:
    import sherpa_onnx
except Exception as e:
    emit("ERROR:sherpa_onnx not installed. Re-run the in-app downloader or: pip install sherpa-onnx. Details: " + str(e))
    sys.exit(1)

try:
    recognizer = sherpa_onnx.OfflineRecognizer.from_nemo_ctc(
        model=model_path,
        tokens=tokens_path,
        num_threads=4,
        sample_rate=16000,
    )
except Exception as e:
    emit("ERROR:Failed to load Parakeet ONNX model: " + str(e))
    sys.exit(2)

emit("READY")

for line in sys.stdin:
    path = line.strip()
    if not path:
        continue
    try:
        stream = recognizer.create_stream()
        samples, rate = read_wave_file(path)
        stream.accept_waveform(rate, samples)
        recognizer.decode_stream(stream)
        emit("OK:" + json.dumps(stream.result.text)[1:-1])
    except Exception as e:
        emit("ERROR:" + str(e)[:500])
)PY";

// Before NeMo is imported, a finder placed first on sys.meta_path turns every module whose name
// starts with nv_one_logger into an empty package whose attributes are callable no-ops. One
// lightning logger class is also replaced when lightning imports. An existing .nemo file is
// restored from disk, any other non-empty value is treated as a pretrained model name, and an
// empty one falls back to a fixed name. The device is mps, else cuda, else cpu. first_text unwraps
// strings, .text attributes and first list items: [[h]] with h.text "hi" gives "hi".
const std::string_view nemoServerScript = R"PY(#!/usr/bin/env python3
"""Talvex Parakeet recognition server (NVIDIA NeMo with PyTorch).

Protocol (UTF-8 lines on standard input and output):
  server -> "LOADING", then "READY" once the model is loaded
            (or "ERROR:<message>" and exit when loading fails)
  client -> the absolute path of an audio file, one per line
  server -> "OK:<text as the body of a JSON string>" or "ERROR:<message>"
"""
import sys
import os
import types
import json
import importlib.abc
import importlib.machinery


class _Inert:
    def __init__(self, *args, **kwargs):
        pass

    def __call__(self, *args, **kwargs):
        return _Inert()

    def __getattr__(self, name):
        return _Inert()


class _InertModule(types.ModuleType):
    OneLoggerConfig = _Inert
    TrainingTelemetryConfig = _Inert
    TrainingTelemetryProvider = _Inert
    on_app_start = _Inert

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return _Inert


class _TelemetryFinder(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    # Keeps NeMo's telemetry imports from failing or reaching the network.
    def find_spec(self, fullname, path=None, target=None):
        if fullname.startswith("nv_one_logger"):
            return importlib.machinery.ModuleSpec(fullname, self, is_package=True)
        return None

    def create_module(self, module_spec):
        module = _InertModule(module_spec.name)
        module.__path__ = []
        return module

    def exec_module(self, module):
        pass


sys.meta_path.insert(0, _TelemetryFinder())
try:
    import lightning.pytorch.loggers as _loggers

    class _NoNeptune:
        pass

    _loggers.NeptuneLogger = _NoNeptune
except Exception:
    pass


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


emit("LOADING")
model_path = os.environ.get("TALVEX_PARAKEET_MODEL", "")

try:
    import torch
    import nemo.collections.asr as nemo_asr
except Exception as e:
    emit("ERROR:Cannot import NeMo or PyTorch: " + str(e))
    sys.exit(1)

try:
    if model_path.endswith(".nemo") and os.path.isfile(model_path):
        model = nemo_asr.models.ASRModel.restore_from(model_path)
    elif model_path:
        model = nemo_asr.models.ASRModel.from_pretrained(model_name=model_path)
    else:
        model = nemo_asr.models.ASRModel.from_pretrained(model_name="nvidia/parakeet-ctc-0.6b")
except Exception as e:
    emit("ERROR:Model load failed: " + str(e))
    sys.exit(2)

if getattr(torch.backends, "mps", None) is not None and torch.backends.mps.is_available():
    device = "mps"
elif torch.cuda.is_available():
    device = "cuda"
else:
    device = "cpu"
model = model.to(device)
model.eval()
emit("READY")


def first_text(value):
    if isinstance(value, str):
        return value
    if hasattr(value, "text"):
        return first_text(value.text)
    if isinstance(value, (list, tuple)):
        return first_text(value[0]) if value else ""
    return str(value)


for line in sys.stdin:
    path = line.strip()
    if not path:
        continue
    try:
        results = model.transcribe([path], batch_size=1)
        text = first_text(results[0]) if results else ""
        emit("OK:" + json.dumps(text)[1:-1])
    except Exception as e:
        emit("ERROR:" + str(e)[:500])
)PY";

}  // namespace talvex::parakeet
