"""WAV files and sox.

Intermediate files are 32-bit PCM so that levels set in numpy survive;
the streams handed to the front end are 16-bit mono at 16 kHz. Every sox
call runs with -R (repeatable: sox seeds its noise generators and dither
with a fixed value), so the same command gives the same bytes.
"""

import subprocess
import wave

import numpy as np

RATE = 16000


def write_wav(path, samples, rate, width=2):
    """samples: float array in [-1, 1) or an int16 array; width 2 or 4 bytes."""
    x = np.asarray(samples)
    if x.dtype.kind == "f":
        full = 32767.0 if width == 2 else 2147483647.0
        x = np.clip(np.round(x * full), -full - 1, full)
    x = x.astype("<i2" if width == 2 else "<i4")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(x.tobytes())


def read_wav(path):
    """(float64 samples in [-1, 1), rate) of a mono 16- or 32-bit PCM file."""
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1:
            raise ValueError(path + ": not mono")
        width = w.getsampwidth()
        rate = w.getframerate()
        data = w.readframes(w.getnframes())
    if width == 2:
        return np.frombuffer(data, "<i2").astype(np.float64) / 32768.0, rate
    if width == 4:
        return np.frombuffer(data, "<i4").astype(np.float64) / 2147483648.0, rate
    raise ValueError(path + ": %d-byte samples" % width)


RAW32 = ["-t", "raw", "-e", "signed-integer", "-b", 32, "-c", 1]


def read_raw32(path):
    """Float samples of a headerless 32-bit signed little-endian file."""
    return np.fromfile(path, "<i4").astype(np.float64) / 2147483648.0


def sox(*args):
    """Runs sox in repeatable mode; raises with its message on failure."""
    cmd = ["sox", "-R", "-V1"] + [str(a) for a in args]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("sox failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")))


def resample(samples, rate, path_in, path_out, out_rate=RATE):
    """Resamples float samples with sox's high-quality rate converter."""
    write_wav(path_in, samples, rate, width=4)
    sox(path_in, *RAW32, path_out, "rate", "-h", out_rate)
    return read_raw32(path_out)


def rms(x):
    return float(np.sqrt(np.mean(np.square(x)))) if len(x) else 0.0


def db(x):
    return 20.0 * np.log10(max(x, 1e-12))
