"""A stand-in for the sherpa_onnx package with the calls Talvex's server
script makes. It recognises nothing: it answers from the samples it is given.

Audio whose first two samples are 12345 and -12345 carries its answer: every
following sample up to a 0 is one byte of UTF-8 text. Answers that start with
"!" are instructions for the tests:
  !sleep:S:TEXT   wait S seconds, then answer TEXT
  !stderr:N:TEXT  write N bytes to standard error, then answer TEXT
  !exit           end the process at once (a crash mid-request)
  !long:N         answer N letters "x" on one line
Other audio: "" when it is silent, else "stand in heard speech".

Environment (read at load time):
  STANDIN_LOAD_SECONDS   seconds the model takes to load
  STANDIN_LOAD_ERROR     loading fails with this message
  STANDIN_LOAD_STDERR    bytes written to standard error while loading
  STANDIN_LOAD_CRASH     loading ends the process (after that output)
"""
import os
import sys
import time

__version__ = "0.0.0+talvex.standin"

MARK = (12345, -12345)


def _decode(samples):
    ints = [int(round(float(s) * 32768.0)) for s in samples[: 2 + 65536]]
    if len(ints) >= 2 and (ints[0], ints[1]) == MARK:
        data = bytearray()
        for v in ints[2:]:
            if v == 0:
                break
            data.append(v & 0xFF)
        return data.decode("utf-8")
    peak = max((abs(float(s)) for s in samples), default=0.0)
    return "" if peak < 0.01 else "stand in heard speech"


class _Result:
    def __init__(self):
        self.text = ""


class _Stream:
    def __init__(self):
        self.samples = []
        self.sample_rate = 0
        self.result = _Result()

    def accept_waveform(self, sample_rate, samples):
        self.sample_rate = sample_rate
        self.samples = list(samples)


class OfflineRecognizer:
    def __init__(self, model, tokens):
        self.model = model
        self.tokens = tokens

    @classmethod
    def from_nemo_ctc(cls, model, tokens, num_threads=1, sample_rate=16000, **kwargs):
        noise = int(os.environ.get("STANDIN_LOAD_STDERR", "0") or "0")
        if noise:
            sys.stderr.write("w" * noise)
            sys.stderr.flush()
        if os.environ.get("STANDIN_LOAD_CRASH"):
            os._exit(5)
        time.sleep(float(os.environ.get("STANDIN_LOAD_SECONDS", "0") or "0"))
        error = os.environ.get("STANDIN_LOAD_ERROR", "")
        if error:
            raise RuntimeError(error)
        for path in (model, tokens):
            if not os.path.isfile(path):
                raise RuntimeError("cannot open " + path)
        return cls(model, tokens)

    def create_stream(self):
        return _Stream()

    def decode_stream(self, stream):
        text = _decode(stream.samples)
        if text.startswith("!sleep:"):
            _, seconds, text = text.split(":", 2)
            time.sleep(float(seconds))
        elif text.startswith("!stderr:"):
            _, count, text = text.split(":", 2)
            chunk = "x" * 65536
            left = int(count)
            while left > 0:
                sys.stderr.write(chunk[: min(left, len(chunk))])
                left -= len(chunk)
            sys.stderr.flush()
        elif text == "!exit":
            os._exit(3)
        elif text.startswith("!long:"):
            text = "x" * int(text.split(":", 1)[1])
        stream.result.text = text
