"""Simulated rooms: impulse responses from pyroomacoustics (image source
method), one bank per split, so held-out streams are heard in rooms that
training never used.

A room is a shoebox of random size with a reverberation time from 0.1 to
0.8 s (absorption and image order from Sabine's formula), the talker 0.5 to
4 m from a microphone somewhere in it. The impulse responses are at 16 kHz,
normalised so that their direct path has gain 1, and cached by their seed
and the library's version under the cache folder.
"""

import hashlib
import os

import numpy as np

RATE = 16000
BANK = {"train": 48, "validation": 12, "heldout": 16}
SPLIT_SEEDS = {"train": 101, "validation": 202, "heldout": 303}
MAX_SECONDS = 1.0


def _cache():
    import trainenv
    return os.path.join(trainenv.cache_root(), "rooms")


def _simulate(seed):
    import pyroomacoustics as pra
    rng = np.random.default_rng(seed)
    dims = np.array([rng.uniform(3.0, 8.0), rng.uniform(2.5, 6.0), rng.uniform(2.4, 3.2)])
    rt60 = rng.uniform(0.1, 0.8)
    try:
        absorption, order = pra.inverse_sabine(rt60, dims)
    except ValueError:
        absorption, order = 0.9, 3
    order = int(min(order, 40))
    room = pra.ShoeBox(dims, fs=RATE, materials=pra.Material(absorption), max_order=order)
    mic = np.array([rng.uniform(0.5, dims[0] - 0.5), rng.uniform(0.5, dims[1] - 0.5), rng.uniform(0.7, 1.5)])
    for _ in range(100):
        dist = rng.uniform(0.5, 4.0)
        angle = rng.uniform(0, 2 * np.pi)
        src = mic + np.array([dist * np.cos(angle), dist * np.sin(angle), rng.uniform(-0.3, 0.6)])
        if np.all(src > 0.3) and np.all(src < dims - 0.3):
            break
    else:
        src = dims / 2
    room.add_source(src)
    room.add_microphone(mic)
    room.compute_rir()
    h = np.asarray(room.rir[0][0], np.float64)[: int(MAX_SECONDS * RATE)]
    peak = int(np.argmax(np.abs(h)))
    h = h[max(0, peak - 40):]  # keep the direct path near the start
    return h / np.abs(h).max(), float(rt60), float(np.linalg.norm(src - mic))


def bank(split):
    """[(impulse response, rt60, distance)] of the split's rooms."""
    root = _cache()
    os.makedirs(root, exist_ok=True)
    out = []
    for i in range(BANK[split]):
        seed = [SPLIT_SEEDS[split], i]
        import pyroomacoustics as pra
        key = hashlib.sha256(repr((seed, pra.__version__, MAX_SECONDS)).encode()).hexdigest()[:20]
        path = os.path.join(root, key + ".npz")
        if not os.path.exists(path):
            h, rt60, dist = _simulate(seed)
            np.savez(path + ".tmp.npz", h=h, rt60=rt60, dist=dist)
            os.replace(path + ".tmp.npz", path)
        d = np.load(path)
        out.append((d["h"], float(d["rt60"]), float(d["dist"])))
    return out


def apply(x, h):
    """x convolved with h, cut to the length of x."""
    from scipy.signal import fftconvolve
    return fftconvolve(x, h)[: len(x)]
