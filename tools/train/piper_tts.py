"""Neural voices: Piper (VITS) models loaded by name from the model hub.

A Piper voice is one speaker; the pipeline makes more speakers of it with
sox's `pitch` effect (which moves pitch and formants together, like a
shorter or longer vocal tract), in training also with the WORLD vocoder
(`warp`: pitch and vocal tract moved independently), and varies the speaking rate and the
model's noise scales per utterance. Phoneme boundaries come from the
model's duration predictor (Piper's alignment output), so the hotword's
sub-word targets are cut at the same kind of boundaries as espeak-ng's.

Piper's synthesis is random (the noise scales draw from the ONNX runtime's
generator), so every utterance is cached on disk by a key of everything that
made it (voice, hub revision, text, parameters, package versions): a rerun
with the cache reads the same samples and is byte-reproducible.
"""

import hashlib
import json
import os
import subprocess

import numpy as np

REPO = "rhasspy/piper-voices"
# name -> path in the hub repository (without .onnx)
VOICES = {
    "en_US-ljspeech-medium": "en/en_US/ljspeech/medium/en_US-ljspeech-medium",
    "en_US-john-medium": "en/en_US/john/medium/en_US-john-medium",
    "en_GB-cori-high": "en/en_GB/cori/high/en_GB-cori-high",
}
RATE = 22050


class Utterance:
    """Samples (int16 at RATE) with word and phoneme start samples, shaped
    like espeak.Utterance."""

    def __init__(self, samples, rate, words, phonemes):
        self.samples = samples
        self.rate = rate
        self.words = words
        self.phonemes = phonemes
        self.end_sample = len(samples)


def cache_dir():
    base = os.environ.get("VOXLET_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "voxlet")
    return os.path.join(base, "piper-utterances")


def _versions():
    import onnxruntime
    import piper
    return "piper-%s ort-%s" % (getattr(piper, "__version__", "?"), onnxruntime.__version__)


class Synthesizer:
    """Loads voices lazily (one ONNX session per voice, one thread each)."""

    def __init__(self):
        self._voices = {}
        self._revisions = {}
        self._tag = None
        self.rate = RATE

    def revision(self, name):
        self._voice(name)
        return self._revisions[name]

    def _voice(self, name):
        if name not in self._voices:
            import onnx
            import onnxruntime
            from huggingface_hub import hf_hub_download, HfApi
            from piper import PiperVoice
            from piper.config import PiperConfig
            from piper.patch_voice_with_alignment import add_alignment_output
            from piper.voice import ESPEAK_DATA_DIR
            path = VOICES[name]
            onnx_path = hf_hub_download(REPO, path + ".onnx")
            cfg_path = hf_hub_download(REPO, path + ".onnx.json")
            # The snapshot folder is named by the commit it came from.
            self._revisions[name] = os.path.basename(os.path.dirname(os.path.dirname(
                os.path.dirname(os.path.dirname(os.path.dirname(onnx_path))))))
            model = onnx.load(onnx_path)
            try:
                add_alignment_output(model)
            except ValueError:
                pass  # already has the alignment output
            so = onnxruntime.SessionOptions()
            so.intra_op_num_threads = 1
            so.inter_op_num_threads = 1
            with open(cfg_path, encoding="utf-8") as f:
                config = PiperConfig.from_dict(json.load(f))
            session = onnxruntime.InferenceSession(model.SerializeToString(), sess_options=so,
                                                   providers=["CPUExecutionProvider"])
            self._voices[name] = PiperVoice(config=config, session=session,
                                            espeak_data_dir=ESPEAK_DATA_DIR, download_dir=os.getcwd())
            if self._tag is None:
                self._tag = _versions()
        return self._voices[name]

    def synth(self, text, voice, length_scale=1.0, noise_scale=0.667, noise_w=0.8, semitones=0.0):
        """voice: a name of VOICES. Returns an Utterance (cached)."""
        v = self._voice(voice)
        key = json.dumps([voice, self._revisions[voice], text, round(length_scale, 3),
                          round(noise_scale, 3), round(noise_w, 3), round(semitones, 2), self._tag])
        digest = hashlib.sha256(key.encode()).hexdigest()[:24]
        path = os.path.join(cache_dir(), digest[:2], digest + ".npz")
        if os.path.exists(path):
            d = np.load(path)
            return Utterance(d["samples"], RATE, [tuple(w) for w in d["words"]],
                             [(str(p), int(s)) for p, s in zip(d["ph_names"], d["ph_starts"])])
        from piper import SynthesisConfig
        cfg = SynthesisConfig(length_scale=length_scale, noise_scale=noise_scale,
                              noise_w_scale=noise_w, normalize_audio=True)
        pieces, names, starts, words = [], [], [], []
        offset = 0
        for chunk in v.synthesize(text, syn_config=cfg, include_alignments=True):
            a = chunk.audio_int16_array
            if chunk.phoneme_alignments:
                pos = offset
                for al in chunk.phoneme_alignments:
                    if al.phoneme == " ":
                        words.append(pos + al.num_samples)
                    names.append(al.phoneme)
                    starts.append(pos)
                    pos += al.num_samples
            pieces.append(a)
            offset += len(a)
        samples = np.concatenate(pieces) if pieces else np.zeros(0, np.int16)
        if semitones:
            samples = _pitch(samples, semitones)
        first = next((s for n, s in zip(names, starts) if n not in ("^", "_", " ", "$")), 0)
        word_starts = [(0, first)] + [(k + 1, s) for k, s in enumerate(words)]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = path + ".%d.tmp.npz" % os.getpid()
        np.savez(tmp, samples=samples, words=np.array(word_starts, np.int64).reshape(-1, 2),
                 ph_names=np.array(names), ph_starts=np.array(starts, np.int64))
        os.replace(tmp, path)
        return Utterance(samples, RATE, word_starts, list(zip(names, starts)))


def warp(samples, semitones, formants):
    """Another speaker from an utterance (int16 at RATE, same length): the
    WORLD vocoder's analysis, F0 moved by semitones and the spectral
    envelope's frequency axis stretched by formants (above 1: formants up),
    resynthesised. Deterministic, so it needs no cache."""
    import pyworld
    x = samples.astype(np.float64) / 32768.0
    if len(x) < RATE // 10:
        return samples.copy()
    f0, t = pyworld.dio(x, RATE, frame_period=5.0)
    f0 = pyworld.stonemask(x, f0, t, RATE)
    sp = pyworld.cheaptrick(x, f0, t, RATE)
    ap = pyworld.d4c(x, f0, t, RATE)
    bins = np.arange(sp.shape[1], dtype=np.float64)
    src = np.minimum(bins / formants, bins[-1])
    sp = np.ascontiguousarray([np.interp(src, bins, row) for row in sp])
    y = pyworld.synthesize(f0 * 2.0 ** (semitones / 12.0), sp, ap, RATE, frame_period=5.0)
    y = np.pad(y, (0, max(0, len(x) - len(y))))[:len(x)]
    # Keep the level of the original (the stream sets it anyway) unclipped.
    peak = np.abs(y).max()
    if peak > 0.99:
        y *= 0.99 / peak
    return np.round(y * 32767.0).astype(np.int16)


def _pitch(samples, semitones):
    """sox `pitch`: same duration, pitch and formants moved together."""
    out = subprocess.run(["sox", "-R", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", "-",
                          "-t", "raw", "-e", "signed", "-b", "16", "-", "pitch", "%d" % round(semitones * 100)],
                         input=samples.astype("<i2").tobytes(), stdout=subprocess.PIPE, check=True).stdout
    y = np.frombuffer(out, "<i2")
    n = len(samples)
    return np.pad(y, (0, max(0, n - len(y))))[:n].copy()
