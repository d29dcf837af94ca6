"""The speaker network's corpus: "hey cadence" from many speakers, split by
speaker, through the hotword model's own front end.

Speakers:
  espeak-ng  one voice (accent + variant) at its fixed base pitch
             (corpus.speaker_pitch); per utterance the speed, pitch (base
             +-6), pitch range and word gap vary;
  Piper      one neural voice shifted by a fixed number of semitones (pitch
             and formants together, piper_tts); per utterance the length
             and noise scales vary.

Splits (by speaker, checked disjoint by `check_disjoint`):
  train       the training pools of corpus.py less the validation variants,
              en_US-ljspeech-medium and en_US-john-medium at -4..+4 semitones
              in half steps;
  validation  the training accents with variants that training never sees
              (VALIDATION_VARIANTS), ljspeech and john at -6 and +6
              semitones (pseudo-speakers training never sees);
  heldout     the held-out accents and variants of corpus.py, and every
              en_GB-cori-high pseudo-speaker.
The CMU ARCTIC voices are reserved for an independent evaluation and are
not used.

Each utterance is the hotword alone or followed by a command. A speaker's
utterances are laid out once (gaps of 1 to 2 s, 1.5 s of lead-in) and that
track is mixed into several streams ("conditions"): clean, or over noise or
babble at 20, 10 or 5 dB SNR, at a speech level of -40 to -10 dBFS. Each
stream goes through `voxlet features`; for every utterance the features
around the end of the hotword are kept (SEG_BEFORE frames before it,
SEG_AFTER after). The end of the hotword is the end of the "s" of
"cadence" in the synthesiser's phoneme alignment; where the phonemes are
not the expected ones it is the end of the utterance's speech, and such
utterances are counted (`fallback_ends`), never dropped.
"""

import hashlib
import json
import multiprocessing
import os
import pickle

import numpy as np

import audio
import corpus
import features
import piper_tts
import streams

SPLITS = ["train", "validation", "heldout"]

# Variants of the training pools kept for validation (all five training
# accents); training never sees them.
VALIDATION_VARIANTS = ["m2", "f3", "klatt2", "Annie", "david", "linda", "rob", "caleb"]

PIPER_TRAIN_VOICES = ["en_US-ljspeech-medium", "en_US-john-medium"]
PIPER_HELDOUT_VOICES = ["en_GB-cori-high"]
PIPER_SEMITONES = {"train": [k / 2.0 for k in range(-8, 9)], "validation": [-6, 6],
                   "heldout": [-4, -2, 0, 2, 4]}

# Utterances per speaker: Piper training speakers get more (there are few).
UTTERANCES = {"train": 20, "train_piper": 20, "validation": 13, "heldout": 13}

# Frames kept per utterance around the hotword's end frame e: e - SEG_BEFORE
# up to e + SEG_AFTER (exclusive).
SEG_BEFORE = 120
SEG_AFTER = 8

LEAD_SECONDS = 1.5
BABBLE_SECONDS = {"train": 600, "heldout": 150}
# Babble weighs twice in training: it is the background that confuses
# speakers most.
TRAIN_NOISES = ["white", "pink", "babble", "babble"]
HELDOUT_NOISES = ["brown", "babble"]
SNRS = [20, 10, 5]


def _piper_name(voice, semitones):
    return "piper:%s%+g" % (voice, semitones)


def speaker_list(seed=None):
    """Every speaker: dicts with name, split, engine, voice, pitch/semitones
    (and the corpus seed)."""
    out = []
    for split in SPLITS:
        pool = corpus.pool_split(split)
        variants = corpus.VARIANTS[pool]
        if split == "train":
            variants = [v for v in variants if v not in VALIDATION_VARIANTS]
        elif split == "validation":
            variants = list(VALIDATION_VARIANTS)
        for accent in corpus.ACCENTS[pool]:
            for variant in variants:
                voice = accent + ("+" + variant if variant else "")
                out.append(dict(name="espeak:" + voice, split=split, engine="espeak", voice=voice,
                                accent=accent, variant=variant, pitch=corpus.speaker_pitch(voice), seed=seed))
        for voice in (PIPER_HELDOUT_VOICES if split == "heldout" else PIPER_TRAIN_VOICES):
            for st in PIPER_SEMITONES[split]:
                out.append(dict(name=_piper_name(voice, st), split=split, engine="piper", voice=voice,
                                semitones=st, seed=seed))
    return out


def check_disjoint(speakers):
    """Raises unless the splits share no speaker, no espeak-ng variant and no
    held-out voice, and no ARCTIC voice is used."""
    by = {s: [x for x in speakers if x["split"] == s] for s in SPLITS}
    names = {s: {x["name"] for x in by[s]} for s in SPLITS}
    for a in SPLITS:
        for b in SPLITS:
            if a < b and names[a] & names[b]:
                raise RuntimeError("speakers in both %s and %s: %s" % (a, b, sorted(names[a] & names[b])[:5]))
    variants = {s: {x["variant"] for x in by[s] if x["engine"] == "espeak"} for s in SPLITS}
    accents = {s: {x["accent"] for x in by[s] if x["engine"] == "espeak"} for s in SPLITS}
    if variants["train"] & (variants["validation"] | variants["heldout"]):
        raise RuntimeError("espeak-ng variants shared with training")
    if variants["validation"] & variants["heldout"] or accents["heldout"] & (accents["train"] | accents["validation"]):
        raise RuntimeError("held-out espeak-ng voices shared with another split")
    piper = {s: {x["voice"] for x in by[s] if x["engine"] == "piper"} for s in SPLITS}
    if piper["heldout"] & (piper["train"] | piper["validation"]):
        raise RuntimeError("held-out Piper voices shared with another split")
    if any("arctic" in x["voice"].lower() for x in speakers):
        raise RuntimeError("the ARCTIC voices are reserved for the independent evaluation")


def _seed_of(seed, name, what):
    h = int(hashlib.sha256(("%s/%s" % (name, what)).encode()).hexdigest()[:8], 16)
    return [int(seed), h]


def _texts(rng, split, n):
    pool = corpus.pool_split(split)
    out = []
    for i in range(n):
        text = corpus.HOTWORD_TEXTS[int(rng.integers(len(corpus.HOTWORD_TEXTS)))]
        if rng.random() < 0.5:
            cmd = corpus.COMMANDS[pool][int(rng.integers(len(corpus.COMMANDS[pool])))]
            text = text.rstrip(".!") + (", " if rng.random() < 0.5 else " ") + cmd
        out.append(text)
    return out


def hotword_span(phonemes, rate, speech):
    """(start, end) in seconds of the hotword in one utterance, and whether
    the end came from the phonemes (False: end of the first speech run, as a
    fallback). phonemes: [(name, sample)]; speech: speech intervals (s)."""
    names = [p[0] for p in phonemes]
    pauses = ("_", "^", " ", "$", ",")
    first = next((p[1] for p in phonemes if not p[0].startswith(pauses)), 0)
    try:
        k = names.index("k")
        d = names.index("d", k)
        s = names.index("s", d)
        end = phonemes[s + 1][1] if s + 1 < len(phonemes) else None
    except ValueError:
        end = None
    if end is None:
        return first / rate, speech[0][1] if speech else first / rate + 0.8, False
    return first / float(rate), end / float(rate), True


def _utterances(speaker, seed, synth):
    """Synthesised utterances of one speaker: list of dicts (samples at the
    synthesiser's rate, text, params, hotword span)."""
    split = speaker["split"]
    piper = speaker["engine"] == "piper"
    key = "train_piper" if (piper and split == "train") else split
    rng = np.random.default_rng(_seed_of(seed, speaker["name"], "utterances"))
    out = []
    for text in _texts(rng, split, UTTERANCES[key]):
        if piper:
            params = dict(length_scale=round(float(rng.uniform(0.8, 1.3)), 2),
                          noise_scale=round(float(rng.uniform(0.4, 0.9)), 2),
                          noise_w=round(float(rng.uniform(0.5, 1.0)), 2),
                          semitones=float(speaker["semitones"]))
            u = synth.synth(text, speaker["voice"], **params)
        else:
            params = dict(rate_wpm=int(rng.integers(125, 215)),
                          pitch=int(np.clip(speaker["pitch"] + rng.integers(-6, 7), 0, 99)),
                          pitch_range=int(rng.integers(20, 90)),
                          word_gap=int(rng.choice([0, 0, 0, 1, 2])))
            u = synth.synth(text, speaker["voice"], **params)
        x = u.samples.astype(np.float64) / 32768.0
        active = streams.speech_intervals(x, u.rate)
        start, end, aligned = hotword_span(u.phonemes, u.rate, active)
        out.append(dict(samples=x, rate=u.rate, text=text, params=params, start=start, end=end,
                        aligned=aligned, active=active))
    return out


def conditions(split, rng):
    """(name, noise kind or None, snr or None) of the streams of one speaker."""
    kinds = HELDOUT_NOISES if split == "heldout" else TRAIN_NOISES
    if split == "train":
        picks = [None] + SNRS + [int(rng.choice([10, 5, 0]))]
    else:
        picks = [None] + SNRS
    out = []
    for snr in picks:
        if snr is None:
            out.append(("clean", None, None))
        else:
            kind = kinds[int(rng.integers(len(kinds)))]
            out.append(("%s%d" % (kind, snr), kind, snr))
    return out


def babble_path(work, pool):
    return os.path.join(work, "babble_%s_%d.wav" % (pool, BABBLE_SECONDS[pool]))


def make_backgrounds(work, seed):
    """Long noise recordings (sox) and babble tracks (espeak-ng talkers of
    each pool) that the streams cut stretches from."""
    streams.make_noise_files(work)
    ctx = multiprocessing.get_context("fork")
    for pool in ("train", "heldout"):
        if not os.path.exists(babble_path(work, pool)):
            # A fresh process: espeak-ng's output depends on what the process
            # synthesised before (see espeak.py).
            with ctx.Pool(1, maxtasksperchild=1) as p:
                p.map(_make_babble, [(work, seed, pool)])
    for kind in ("white", "pink", "brown"):
        _noise_samples(work, kind, "train")


def _make_babble(task):
    work, seed, pool = task
    import espeak
    synth = espeak.Synthesizer()
    rng = np.random.default_rng([int(seed), 77, 1 if pool == "train" else 3])
    # Talkers of the split's own speakers only (never validation voices in training).
    voices = [x["voice"] for x in speaker_list(seed) if x["engine"] == "espeak"
              and x["split"] == ("train" if pool == "train" else "heldout")]
    y = _babble(rng, synth, voices, pool, BABBLE_SECONDS[pool], os.path.join(work, "tmp_babble_" + pool))
    path = babble_path(work, pool)
    audio.write_wav(path + ".tmp.wav", y / max(np.abs(y).max(), 1e-9) * 0.9, audio.RATE, width=4)
    os.replace(path + ".tmp.wav", path)


def _babble(rng, synth, voices, pool, duration, tmp):
    """4 to 7 espeak-ng talkers reading sentences and commands of the pool."""
    talkers = int(rng.integers(4, 8))
    n = int(duration * synth.rate) + synth.rate
    mix = np.zeros(n)
    texts = corpus.SENTENCES[pool] + corpus.COMMANDS[pool]
    for _ in range(talkers):
        voice = voices[int(rng.integers(len(voices)))]
        track, length = [], -int(rng.integers(0, synth.rate))  # staggered starts
        while length < n:
            u = synth.synth(texts[int(rng.integers(len(texts)))], voice, rate_wpm=int(rng.integers(125, 215)),
                            pitch=int(np.clip(corpus.speaker_pitch(voice) + rng.integers(-6, 7), 0, 99)),
                            pitch_range=int(rng.integers(20, 90)))
            gap = np.zeros(int(rng.uniform(0.05, 0.4) * synth.rate))
            track += [u.samples / 32768.0, gap]
            length += len(u.samples) + len(gap)
        t = np.concatenate(track)[:n]
        t = t / max(audio.rms(t), 1e-9) * 10 ** (rng.uniform(-3, 3) / 20)
        mix[:len(t)] += t
    mix *= 0.9 / max(np.abs(mix).max(), 1e-9)
    y = audio.resample(mix, synth.rate, tmp + "_b22.wav", tmp + "_b16.raw")
    for suffix in ("_b22.wav", "_b16.raw"):
        os.remove(tmp + suffix)
    return y[:int(duration * audio.RATE)]


def _noise_samples(work, kind, pool):
    if kind == "babble":
        return audio.read_wav(babble_path(work, pool))[0]
    raw = os.path.join(work, "noise_%s.raw" % kind)
    if not os.path.exists(raw):
        audio.sox(streams.noise_path(work, kind), *audio.RAW32, raw + ".tmp")
        os.replace(raw + ".tmp", raw)
    return audio.read_raw32(raw)


def _background(rng, work, kind, pool, n):
    x = _noise_samples(work, kind, pool)
    total = len(x)
    start = int(rng.integers(0, total - n - 1))
    return x[start:start + n]


def _make_speaker(task):
    """Synthesises one speaker's utterances, mixes its streams, computes their
    features and writes <work>/spk/<name>.npz; returns its summary."""
    speaker, seed, work, voxlet, fe_bin = task
    if speaker["engine"] == "piper":
        with open(_piper_utts_path(work, speaker), "rb") as f:
            utts = pickle.load(f)
    else:
        import espeak
        utts = _utterances(speaker, seed, espeak.Synthesizer())
    rate = utts[0]["rate"]
    rng = np.random.default_rng(_seed_of(seed, speaker["name"], "layout"))
    # One track at the synthesiser's rate, utterances at their own levels.
    pieces, placed = [np.zeros(int(LEAD_SECONDS * rate))], []
    pos = len(pieces[0])
    for u in utts:
        x = u["samples"]
        parts = np.concatenate([x[int(a * rate):int(b * rate)] for a, b in u["active"]]) if u["active"] else x
        x = x * (10 ** (rng.uniform(-3, 3) / 20) / max(audio.rms(parts), 1e-9))
        placed.append(pos / float(rate))
        pieces.append(x)
        gap = np.zeros(int(rng.uniform(1.0, 2.0) * rate))
        pieces += [gap]
        pos += len(x) + len(gap)
    track = np.concatenate(pieces)
    track *= 0.9 / max(np.abs(track).max(), 1e-9)  # the stream levels are set below
    tmp = os.path.join(work, "tmp_" + _file_name(speaker))
    speech16 = audio.resample(track, rate, tmp + "_s.wav", tmp + "_s.raw")
    n = len(speech16)
    active16 = np.concatenate([speech16[int((t + a) * audio.RATE):int((t + b) * audio.RATE)]
                               for u, t in zip(utts, placed) for a, b in u["active"]] or [speech16])
    pool = corpus.pool_split(speaker["split"])
    segs, names = [], []
    ends = None
    for cname, kind, snr in conditions(speaker["split"], rng):
        level = rng.uniform(-40, -10)
        mix = speech16 * (10 ** (level / 20) / max(audio.rms(active16), 1e-9))
        if kind is not None:
            bg = _background(rng, work, kind, pool, n)
            mix = mix + bg * (10 ** ((level - snr) / 20) / max(audio.rms(bg), 1e-12))
        else:
            mix = mix + rng.standard_normal(n) * 10 ** ((level - 60) / 20)  # a quiet room
        peak = np.abs(mix).max()
        if peak > 0.97:
            mix *= 0.97 / peak
        wav = tmp + "_%s.wav" % cname
        audio.write_wav(wav, mix, audio.RATE)
        times, feats = features.compute(voxlet, fe_bin, wav)
        os.remove(wav)
        if ends is None:
            ends = [int(np.searchsorted(times, t + u["end"])) for u, t in zip(utts, placed)]
        seg = np.zeros((len(utts), SEG_BEFORE + SEG_AFTER, feats.shape[1]), np.int16)
        for i, e in enumerate(ends):
            idx = np.clip(np.arange(e - SEG_BEFORE, e + SEG_AFTER), 0, len(feats) - 1)
            seg[i] = feats[idx]
        segs.append(seg)
        names.append(cname)
    for suffix in ("_s.wav", "_s.raw"):
        if os.path.exists(tmp + suffix):
            os.remove(tmp + suffix)
    np.savez(os.path.join(work, "spk", _file_name(speaker) + ".npz"), segs=np.stack(segs))
    summary = dict(speaker, utterances=len(utts), conditions=names,
                   fallback_ends=sum(1 for u in utts if not u["aligned"]),
                   hotword_seconds=round(float(np.mean([u["end"] - u["start"] for u in utts])), 3),
                   texts=[u["text"] for u in utts])
    with open(os.path.join(work, "spk", _file_name(speaker) + ".json"), "w") as f:
        json.dump(summary, f)
    return summary


_PIPER = None


def _piper_synth():
    global _PIPER
    if _PIPER is None:
        _PIPER = piper_tts.Synthesizer()
    return _PIPER


# Everything that shapes a speaker's files, so that a kept work folder made
# with other settings is not reused.
LAYOUT = json.dumps([UTTERANCES, SEG_BEFORE, SEG_AFTER, LEAD_SECONDS, SNRS, TRAIN_NOISES, HELDOUT_NOISES,
                     BABBLE_SECONDS, 3])


def _file_name(speaker):
    return hashlib.sha256(json.dumps([speaker["name"], speaker.get("seed"), LAYOUT]).encode()).hexdigest()[:16]


def _piper_warm(task):
    """Synthesises every utterance of the Piper speakers of one voice (one
    model load per voice) for the per-speaker tasks to read back."""
    voice, speakers, seed, work = task
    synth = _piper_synth()
    for sp in speakers:
        utts = _utterances(sp, seed, synth)
        # A name of this process's own: two runs may share a kept work folder.
        tmp = "%s.%d.tmp" % (_piper_utts_path(work, sp), os.getpid())
        with open(tmp, "wb") as f:
            pickle.dump(utts, f)
        os.replace(tmp, _piper_utts_path(work, sp))
    return voice, synth.revision(voice)


def _piper_utts_path(work, speaker):
    return os.path.join(work, "spk", _file_name(speaker) + ".utts.pickle")


def generate(work, voxlet, fe_bin, seed, jobs, log=print):
    """Makes the corpus under <work>; returns ({name: summary}, {voice: revision})."""
    speakers = speaker_list(seed)
    check_disjoint(speakers)
    os.makedirs(os.path.join(work, "spk"), exist_ok=True)
    make_backgrounds(work, seed)
    ctx = multiprocessing.get_context("fork")
    piper = {}
    for sp in speakers:
        if sp["engine"] == "piper":
            piper.setdefault(sp["voice"], []).append(sp)
    log("speaker corpus: Piper voices %s ..." % ", ".join(sorted(piper)))
    with ctx.Pool(jobs, maxtasksperchild=1) as pool:
        revisions = dict(pool.map(_piper_warm, [(v, s, seed, work) for v, s in sorted(piper.items())], chunksize=1))
    todo = [sp for sp in speakers
            if not os.path.exists(os.path.join(work, "spk", _file_name(sp) + ".json"))]
    log("speaker corpus: %d speakers (%d to make) ..." % (len(speakers), len(todo)))
    # A fresh process per speaker: espeak-ng's output depends on what the
    # process synthesised before (see espeak.py).
    with ctx.Pool(jobs, maxtasksperchild=1) as pool:
        for i, _ in enumerate(pool.imap_unordered(_make_speaker, [(sp, seed, work, voxlet, fe_bin) for sp in todo],
                                                  chunksize=1)):
            if (i + 1) % 50 == 0:
                log("  %d / %d speakers" % (i + 1, len(todo)))
    out = {}
    for sp in speakers:
        with open(os.path.join(work, "spk", _file_name(sp) + ".json")) as f:
            out[sp["name"]] = json.load(f)
    return out, revisions


def load(work, speaker):
    """segs int16 [conditions, utterances, SEG_BEFORE + SEG_AFTER, channels]."""
    return np.load(os.path.join(work, "spk", _file_name(speaker) + ".npz"))["segs"]
