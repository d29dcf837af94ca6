"""Feature vectors from the library's own front end (`voxlet features`).

The tool runs the front end exactly as the library does, one feature vector
per 10 ms frame; each line carries the frame's centre time in the input
(after the gain control's lookahead delay is taken off), which is how labels
in seconds are mapped to frames.
"""

import subprocess

import numpy as np


def compute(voxlet, config, wav):
    """(times in seconds [n], features int16 [n, channels]) of one file."""
    r = subprocess.run([voxlet, "features", config, wav, "--csv"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("voxlet features failed on %s: %s" % (wav, r.stderr.decode(errors="replace")))
    lines = r.stdout.decode().splitlines()
    header = lines[0].split(",")
    if header[:2] != ["frame", "time_s"]:
        raise RuntimeError("unexpected output of voxlet features: " + lines[0])
    width = len(header)
    body = "\n".join(lines[1:])
    values = np.array(body.replace("\n", ",").split(","), dtype=np.float64).reshape(-1, width)
    frames = values[:, 0].astype(np.int64)
    if not np.array_equal(frames, np.arange(len(frames))):
        raise RuntimeError("voxlet features skipped frames of " + wav)
    return values[:, 1], values[:, 2:].astype(np.int16)


def label_frames(times, intervals):
    """1 for frames whose centre lies in one of the (start, end) intervals."""
    out = np.zeros(len(times), np.int8)
    for a, b in intervals:
        out[(times >= a) & (times < b)] = 1
    return out


def target_frames(times, units):
    """Per frame the hotword target (1..3) whose span holds its centre, else 0."""
    out = np.zeros(len(times), np.int8)
    for a, b, k in units:
        out[(times >= a) & (times < b)] = k
    return out
