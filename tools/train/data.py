"""Generating the splits (in parallel) and cutting network inputs from them.

Each stream is synthesised (in a process of its own, see generate), written
as a 16 kHz WAV file, run through
`voxlet features` and stored as <work>/<name>.npz (times, features, speech
and target labels per frame) beside <name>.json (its utterances).
"""

import json
import multiprocessing
import os

import numpy as np

import features
import streams

KINDS = ["hotword", "confusable", "sentence", "word"]

_synth = None


class _Voices:
    """espeak-ng and Piper behind one synth(text, voice, **params)."""

    def __init__(self):
        import espeak
        import piper_tts
        self._espeak = espeak.Synthesizer()
        self._piper = piper_tts.Synthesizer()
        if self._espeak.rate != piper_tts.RATE:
            raise RuntimeError("espeak-ng speaks at %d Hz, Piper at %d" % (self._espeak.rate, piper_tts.RATE))
        self.rate = self._espeak.rate

    def synth(self, text, voice, **params):
        import corpus
        if corpus.is_piper(voice):
            name, semitones = corpus.piper_voice(voice)
            return self._piper.synth(text, name, semitones=semitones, **params)
        return self._espeak.synth(text, voice, **params)


def _init_worker():
    global _synth
    _synth = _Voices()


def _make(task):
    split, index, seed, work, voxlet, fe_config, duration, snr, kind, keep_wav = task
    name = "%s_%03d" % (split, index)
    done = [os.path.join(work, name + ext) for ext in (".npz", ".json")]
    if not keep_wav and all(os.path.exists(p) for p in done):
        return name  # made by an earlier run with this working folder
    st = streams.make_stream(_synth, split, index, seed, work, duration=duration, snr=snr, kind=kind,
                             voxlet=voxlet)
    times, feats = features.compute(voxlet, fe_config, st["path"])
    speech = features.label_frames(times, st["speech"])
    targets = features.target_frames(times, st["units"])
    np.savez(os.path.join(work, st["name"] + ".tmp.npz"), times=times, features=feats, speech=speech,
             targets=targets)
    with open(os.path.join(work, st["name"] + ".json.tmp"), "w") as f:
        json.dump(st, f)
    os.replace(os.path.join(work, st["name"] + ".tmp.npz"), os.path.join(work, st["name"] + ".npz"))
    os.replace(os.path.join(work, st["name"] + ".json.tmp"), os.path.join(work, st["name"] + ".json"))
    if not keep_wav:
        os.remove(st["path"])
    return st["name"]


def generate(splits, seed, work, voxlet, fe_config, jobs, duration=40.0, snr=None, kind=None,
             keep_wav=False):
    """splits: {split: number of streams}. Returns {split: [stream names]}."""
    streams.make_noise_files(work)
    tasks = [(split, i, seed, work, voxlet, fe_config, duration, snr, kind, keep_wav)
             for split, n in splits.items() for i in range(n)]
    # One fresh process per stream: espeak-ng keeps state from one synthesis
    # to the next (its pitch flutter runs on), so a stream is reproducible
    # only when its utterances are synthesised in the same order from a
    # freshly initialised library.
    ctx = multiprocessing.get_context("fork")
    with ctx.Pool(jobs, initializer=_init_worker, maxtasksperchild=1) as pool:
        names = pool.map(_make, tasks, chunksize=1)
    out = {split: [] for split in splits}
    for (split, *_), name in zip(tasks, names):
        out[split].append(name)
    return out


class Split:
    """The streams of one split, loaded."""

    def __init__(self, work, names):
        self.streams = []
        for name in names:
            d = np.load(os.path.join(work, name + ".npz"))
            with open(os.path.join(work, name + ".json")) as f:
                meta = json.load(f)
            self.streams.append(dict(name=name, times=d["times"], features=d["features"],
                                     speech=d["speech"], targets=d["targets"], meta=meta))
        self.offsets = np.cumsum([0] + [len(s["times"]) for s in self.streams])
        self.features = np.concatenate([s["features"] for s in self.streams])
        self.speech = np.concatenate([s["speech"] for s in self.streams])
        self.targets = np.concatenate([s["targets"] for s in self.streams])
        self.stream_of = np.concatenate([np.full(len(s["times"]), k) for k, s in enumerate(self.streams)])
        self.local = np.concatenate([np.arange(len(s["times"])) for s in self.streams])
        # Per frame the kind of utterance around it (KINDS index + 1, 0 for none).
        kinds = []
        for s in self.streams:
            k = np.zeros(len(s["times"]), np.int8)
            for u in s["meta"]["utterances"]:
                k[(s["times"] >= u["start"] - 0.1) & (s["times"] < u["end"] + 0.2)] = KINDS.index(u["kind"]) + 1
            kinds.append(k)
        self.kind = np.concatenate(kinds)

    @property
    def channels(self):
        return self.features.shape[1]

    def centres(self, right, step=1):
        """Global frame indices of every window centre the engine evaluates."""
        n = np.diff(self.offsets)[self.stream_of]
        ok = (self.local + right < n) & (self.local % step == 0)
        return np.nonzero(ok)[0]

    def windows(self, centres, left, right):
        """int16 network inputs [len(centres), (left + right + 1) * C]: the
        frames around each centre, oldest first, the stream's first frame
        repeated before its start as the stacker does."""
        centres = np.asarray(centres)
        first = self.offsets[self.stream_of[centres]]
        idx = centres[:, None] + np.arange(-left, right + 1)[None, :]
        idx = np.maximum(idx, first[:, None])
        return self.features[idx].reshape(len(centres), -1)

    def stream_windows(self, k, left, right, step):
        """Inputs of every step of stream k, and the frames they centre on."""
        s = self.streams[k]
        n = len(s["times"])
        local = np.arange(0, max(0, n - right), step)
        return self.windows(self.offsets[k] + local, left, right), local

    def input_stats(self, left, right, sample=20000, seed=0):
        """Mean and deviation per input value (one per channel, repeated)."""
        rng = np.random.default_rng(seed)
        f = self.features[rng.choice(len(self.features), min(sample, len(self.features)), replace=False)]
        mean = f.mean(axis=0)
        std = f.std(axis=0) + 1.0
        frames = left + right + 1
        return np.tile(mean, frames), np.tile(std, frames)
