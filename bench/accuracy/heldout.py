"""The held-out audio of the accuracy benchmark, synthesised and cached.

Everything comes from the held-out pools of tools/train/corpus.py (voices,
texts, instruments and background kinds that training never uses; the CMU
ARCTIC voices are in no pool) and is made by the same code as the training
streams (tools/train/streams.py: labels, backgrounds; rooms.py: held-out
rooms; espeak.py, piper_tts.py: the voices). Two sets:

  speech streams   about 40 s each: utterances at random gaps of 0.3 to 2.5 s,
                   every item planned up front so that each positive and each
                   confusable phrase is in the audio exactly once (none is
                   dropped): "hey cadence" (alone or before a command) by
                   every held-out voice, the held-out confusables, and
                   sentences, commands and single words as fillers. Each
                   stream is written three times with the same speech:
                   "clean" (room tone only: brown noise 62 to 80 dB below
                   full scale), and over a background at 10 dB and at 0 dB
                   below the speech (brown noise, babble, music or programme
                   audio, in turn; the same background audio at both levels).
                   60% are heard in a held-out simulated room, half through a
                   band-limited microphone.
  negatives        60 s each, no hotword and no confusable phrase: speech of
                   held-out voices (sentences, commands, words and the read
                   text below), clean or over a background at 20 to 0 dB SNR
                   (40% of the streams), and programme audio (20%), music
                   (15%), babble (15%) and noise (10%) alone at -50 to -20 dBFS.

Piper's neural voices are slow to synthesise (about real time), so their
utterances are made once in a first stage, from a fixed list per use
(positives and confusables one each, fillers and negative speech drawn from
pools), and cached. espeak-ng speaks the rest inside each stream's own fresh
process (it keeps state from one synthesis to the next), in a fixed order.

Every file is cached under <cache>/accuracy/ by a key of what made it: the
stream's plan (seed, index, items), the source of this file and of the
training tools it uses, and the espeak-ng version. A second run with the same
plan reads the audio back.
"""

import hashlib
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TRAIN = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "train")
if TRAIN not in sys.path:
    sys.path.insert(0, TRAIN)

import audio  # noqa: E402
import corpus  # noqa: E402
import streams  # noqa: E402

SPLIT = "heldout"
CONDITIONS = [("clean", None), ("10 dB SNR", 10.0), ("0 dB SNR", 0.0)]
SPEECH_BACKGROUNDS = ["brown", "babble", "music", "tv"]
NEGATIVE_KINDS = [("speech", 0.40), ("tv", 0.20), ("music", 0.15), ("babble", 0.15), ("brown", 0.10)]
NEGATIVE_SNRS = [20.0, 10.0, 5.0, 0.0]
ROOM_SHARE = 0.6
BAND_LIMIT_SHARE = 0.5

# Read text for the negative speech: held out by construction (only this
# benchmark uses it), none of it near the hotword.
READ_TEXT = [
    "the committee will publish its findings at the end of the month",
    "most of the village was built from stone quarried nearby",
    "after the storm the fishermen stayed in the harbour for two days",
    "a good map shows the rivers, the roads and the height of the hills",
    "the recipe works just as well with pears instead of apples",
    "nobody expected the small team to finish the bridge so quickly",
    "our train was delayed because of a signal failure outside the city",
    "the teacher asked everyone to bring a pencil and a ruler",
    "in winter the lake freezes so hard that people walk across it",
    "he spent the whole afternoon repairing the old bicycle",
    "the library keeps newspapers going back more than a century",
    "if you mix blue and yellow paint you get a shade of green",
    "the market is busiest on saturday mornings before eleven",
    "she wrote down every bird she saw during the walk",
    "the museum has a famous collection of ancient coins",
    "please remember to switch off the oven when the bread is done",
    "the wind turned to the north and the evening grew colder",
    "they painted the kitchen walls a warm shade of yellow",
    "the journey through the mountains took almost nine hours",
    "a quiet street with tall trees runs behind the school",
    "the orchestra will play two symphonies and a short overture",
    "most plants need light, water and a little patience",
    "the shop closes early on public holidays",
    "my uncle grows potatoes, onions and beans in his garden",
    "the first chapter describes a long voyage across the ocean",
    "we waited on the platform while the rain kept falling",
    "the football season starts again at the end of august",
    "a thick fog covered the valley until the middle of the day",
    "the new road will connect the two towns along the coast",
    "every spring the swallows return to the barn",
    "the doctor said the results looked perfectly normal",
    "you can see the whole city from the top of the tower",
    "the company moved its offices to a larger building",
    "the bakery on the corner makes the best rye bread",
    "our neighbours are planning a party for the whole street",
    "the soup was too hot, so we let it cool for a while",
    "the film was long, but the ending made up for it",
    "he keeps his tools in a wooden box in the shed",
    "the price of fresh fruit goes down in the summer",
    "the children built a snowman in front of the house",
]


def cache_root():
    import trainenv
    return os.path.join(trainenv.cache_root(), "accuracy")


def _digest(*parts):
    return hashlib.sha256(json.dumps(parts, sort_keys=True, default=str).encode()).hexdigest()[:24]


def _source_digest():
    """What the audio depends on besides the plan: this file, the training
    tools it uses, and espeak-ng's version."""
    h = hashlib.sha256()
    for path in [os.path.abspath(__file__)] + [os.path.join(TRAIN, name) for name in (
            "audio.py", "corpus.py", "streams.py", "rooms.py", "espeak.py", "piper_tts.py")]:
        with open(path, "rb") as f:
            h.update(f.read())
    try:
        h.update(subprocess.run(["espeak-ng", "--version"], stdout=subprocess.PIPE).stdout)
    except OSError:
        pass
    return h.hexdigest()[:16]


# ---------------------------------------------------------------------------
# The plan: every item of every stream, decided before any synthesis.

def _choose(rng, items):
    return items[int(rng.integers(len(items)))]


def _item(rng, kind, voice, text=None):
    if text is None:
        text = streams._utterance_text(rng, "heldout", kind)
    return dict(kind=kind, text=text, voice=voice, params=streams._voice_params(rng, voice))


class Sizes:
    def __init__(self, quick):
        # Positives: every espeak-ng voice this many times, the Piper voices
        # together about `piper_positives` times (at least 4 each).
        self.espeak_positives_per_voice = 1 if quick else 8
        self.piper_positives = 6 if quick else 96
        self.confusable_draws = 2 if quick else 12  # per confusable phrase
        self.items_per_stream = 13                  # about 40 s
        self.negative_hours = 0.5 if quick else 10.5
        self.negative_seconds = 60.0
        self.piper_filler_pool = 8 if quick else 60
        self.piper_negative_pool = 12 if quick else 120


def plan(seed, quick):
    """{"speech": [stream plans], "negatives": [stream plans]}."""
    sizes = Sizes(quick)
    rng = np.random.default_rng([seed, 3, 0])
    espeak_voices = corpus.espeak_voices(SPLIT)
    piper_voices = corpus.piper_voices(SPLIT)
    all_voices = espeak_voices + piper_voices
    for v in all_voices:
        if "arctic" in v.lower():
            raise AssertionError("the CMU ARCTIC voices are reserved for independent evaluation")

    positives = []
    for v in espeak_voices:
        positives += [_item(rng, "hotword", v) for _ in range(sizes.espeak_positives_per_voice)]
    if piper_voices:
        per_piper = max(4, -(-sizes.piper_positives // len(piper_voices)))
        for v in piper_voices:
            positives += [_item(rng, "hotword", v) for _ in range(per_piper)]

    def some_voice():
        # Half the speech is Piper's, as in the training streams.
        if piper_voices and rng.random() < corpus.PIPER_SHARE:
            return _choose(rng, piper_voices)
        return _choose(rng, espeak_voices)

    confusables = [_item(rng, "confusable", some_voice(), text)
                   for text in corpus.CONFUSABLES["heldout"] for _ in range(sizes.confusable_draws)]
    # Fillers so that the mix is close to the training streams' (38% hotword,
    # 24% confusable, 24% sentence, 14% word).
    n_sentences = int(round(len(positives) * 24 / 38))
    n_words = int(round(len(positives) * 14 / 38))
    filler_pool = [_item(rng, kind, _choose(rng, piper_voices))
                   for kind in ("sentence", "word") for _ in range(sizes.piper_filler_pool // 2)] \
        if piper_voices else []
    fillers = []
    for kind, n in (("sentence", n_sentences), ("word", n_words)):
        for _ in range(n):
            if filler_pool and rng.random() < corpus.PIPER_SHARE:
                fillers.append(dict(_choose(rng, [f for f in filler_pool if f["kind"] == kind])))
            else:
                fillers.append(_item(rng, kind, _choose(rng, espeak_voices)))
    items = positives + confusables + fillers
    order = rng.permutation(len(items))
    items = [items[i] for i in order]
    speech = []
    k = sizes.items_per_stream
    for s, i in enumerate(range(0, len(items), k)):
        speech.append(dict(set="speech", index=s, seed=seed, items=items[i:i + k],
                           background=SPEECH_BACKGROUNDS[s % len(SPEECH_BACKGROUNDS)]))

    neg_texts = corpus.SENTENCES["heldout"] + corpus.COMMANDS["heldout"] + READ_TEXT
    neg_pool = [_item(rng, "sentence", _choose(rng, piper_voices), _choose(rng, neg_texts))
                for _ in range(sizes.piper_negative_pool)] if piper_voices else []
    n_neg = int(round(sizes.negative_hours * 3600 / sizes.negative_seconds))
    negatives = []
    kinds = []
    for kind, share in NEGATIVE_KINDS:
        kinds += [kind] * int(round(share * n_neg))
    kinds = (kinds + ["speech"] * n_neg)[:n_neg]
    for s, kind in enumerate(kinds):
        entry = dict(set="negative", index=s, seed=seed, kind=kind, seconds=sizes.negative_seconds, items=[])
        if kind == "speech":
            # About 60 s of utterances with their gaps; a word now and then.
            total = 0.0
            while total < sizes.negative_seconds - 4.0:
                if rng.random() < 0.15:
                    it = _item(rng, "word", _choose(rng, espeak_voices))
                    total += 0.8
                elif neg_pool and rng.random() < corpus.PIPER_SHARE:
                    it = dict(_choose(rng, neg_pool))
                    total += 4.0
                else:
                    it = _item(rng, "sentence", _choose(rng, espeak_voices), _choose(rng, neg_texts))
                    total += 3.6
                entry["items"].append(it)
            entry["background"] = "quiet" if rng.random() < 0.5 else _choose(rng, SPEECH_BACKGROUNDS)
            entry["snr"] = _choose(rng, NEGATIVE_SNRS)
        negatives.append(entry)
    return dict(speech=speech, negatives=negatives)


def piper_items(p):
    """The distinct Piper utterances the plan needs."""
    seen = {}
    for st in p["speech"] + p["negatives"]:
        for it in st["items"]:
            if corpus.is_piper(it["voice"]):
                seen[_digest(it["text"], it["voice"], it["params"])] = it
    return seen


# ---------------------------------------------------------------------------
# Synthesis.

class _Espeak:
    """espeak-ng for the babble of the backgrounds (streams.background)."""

    def __init__(self):
        import espeak
        self._espeak = espeak.Synthesizer()
        self.rate = self._espeak.rate

    def synth(self, text, voice, **params):
        return self._espeak.synth(text, voice, **params)


def _piper_path(key):
    return os.path.join(cache_root(), "utterances", key[:2], key + ".npz")


_piper = None


def _piper_task(task):
    global _piper
    key, it = task
    path = _piper_path(key)
    if os.path.exists(path):
        return key
    if _piper is None:
        import piper_tts
        _piper = piper_tts.Synthesizer()
    name, semitones = corpus.piper_voice(it["voice"])
    u = _piper.synth(it["text"], name, semitones=semitones, **it["params"])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".%d.tmp.npz" % os.getpid()
    np.savez(tmp, samples=u.samples, rate=u.rate, words=np.array(u.words, np.int64).reshape(-1, 2))
    os.replace(tmp, path)
    return key


def _quiet_worker(log):
    # sox's warnings about the odd clipped sample of a pitch shift go to a
    # log rather than between the progress lines; failures still raise.
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    os.dup2(fd, 2)
    os.close(fd)


def synthesise_piper(p, jobs, progress):
    todo = [(k, it) for k, it in sorted(piper_items(p).items()) if not os.path.exists(_piper_path(k))]
    if not todo:
        return
    os.makedirs(cache_root(), exist_ok=True)
    ctx = multiprocessing.get_context("fork")
    with ctx.Pool(jobs, initializer=_quiet_worker, initargs=(os.path.join(cache_root(), "piper.log"),)) as pool:
        for n, _ in enumerate(pool.imap_unordered(_piper_task, todo), 1):
            progress("piper", n, len(todo))


class _Utterance:
    def __init__(self, samples, rate, words):
        self.samples = samples
        self.rate = rate
        self.words = words


def _load_piper(it):
    d = np.load(_piper_path(_digest(it["text"], it["voice"], it["params"])))
    return _Utterance(d["samples"], int(d["rate"]), [tuple(w) for w in d["words"]])


def _hotword_span(u, active):
    """(start, end) in seconds of "hey cadence" within an utterance that
    starts with it: from its first sound to the start of the command that
    follows (the third word), or to the end of the speech."""
    start = active[0][0]
    end = active[-1][1]
    if len(u.words) > 2:
        cmd = u.words[2][1] / float(u.rate)
        before = [b for a, b in active if b <= cmd + 0.02]
        end = max(before) if before else cmd
    return start, max(end, start + 0.1)


def _place(items, rng, rate, espeak_synth, duration=None):
    """Utterances one after another at random gaps of 0.3 to 2.5 s, as
    streams.make_stream places them, each at the stream's speech level
    (+-4 dB). With a duration, items that no longer fit are left out (the
    negatives); without, the stream ends 0.5 to 1.5 s after the last one.
    Returns (track at `rate`, utterance labels, speech intervals, speech
    level in dBFS, duration in s)."""
    speech_db = rng.uniform(-42, -18)
    pos = rng.uniform(0.3, 1.5)
    pieces, utterances, speech = [], [], []
    for it in items:
        if corpus.is_piper(it["voice"]):
            u = _load_piper(it)
        else:
            u = espeak_synth.synth(it["text"], it["voice"], **it["params"])
        if u.rate != rate:
            raise RuntimeError("utterance at %d Hz, expected %d" % (u.rate, rate))
        x = u.samples.astype(np.float64) / 32768.0
        active = streams.speech_intervals(x, rate)
        if duration is not None and pos + len(x) / rate > duration - 0.6:
            break
        if not active:
            # Kept in the labels (a positive without sound counts as missed).
            utterances.append(dict(kind=it["kind"], text=it["text"], voice=it["voice"], silent=True))
            continue
        parts = np.concatenate([x[int(a * rate):int(b * rate)] for a, b in active])
        gain = 10 ** ((speech_db + rng.uniform(-4, 4)) / 20) / max(audio.rms(parts), 1e-9)
        i0 = int(round(pos * rate))
        pieces.append((i0, x * gain))
        t0 = i0 / float(rate)
        speech += [(t0 + a, t0 + b) for a, b in active]
        gaps = [active[j + 1][0] - active[j][1] for j in range(len(active) - 1)]
        entry = dict(start=t0 + active[0][0], end=t0 + active[-1][1], kind=it["kind"], text=it["text"],
                     voice=it["voice"], max_pause=max(gaps) if gaps else 0.0)
        if it["kind"] == "hotword":
            a, b = _hotword_span(u, active)
            entry["hotword_start"] = t0 + a
            entry["hotword_end"] = t0 + b
        utterances.append(entry)
        pos = t0 + len(x) / rate + rng.uniform(0.3, 2.5)
    if duration is None:
        last = max([i0 + len(x) for i0, x in pieces] or [0]) / float(rate)
        duration = last + rng.uniform(0.5, 1.5)
    track = np.zeros(int(duration * rate) + 1)
    for i0, x in pieces:
        track[i0:i0 + len(x)] += x[:max(0, len(track) - i0)]
    return track, utterances, speech, speech_db, duration


def _room_and_band(rng):
    room = rng.random() < ROOM_SHARE
    room_index = int(rng.integers(1 << 30))
    band = (int(rng.integers(50, 300)), int(rng.integers(3400, 7900))) if rng.random() < BAND_LIMIT_SHARE else None
    return (room_index if room else None), band


def _apply_room(x, room_index):
    if room_index is None:
        return x, None
    import rooms
    bank = rooms.bank(SPLIT)
    h, rt60, dist = bank[room_index % len(bank)]
    wet = rooms.apply(x, h)
    return wet * audio.rms(x) / max(audio.rms(wet), 1e-12), dict(rt60=rt60, distance=dist)


def _band(x, band):
    if band is None:
        return x
    from scipy.signal import butter, sosfilt
    sos = np.concatenate([butter(2, band[0], "highpass", fs=audio.RATE, output="sos"),
                          butter(4, band[1], "lowpass", fs=audio.RATE, output="sos")])
    return sosfilt(sos, x)


def _write(path, mix):
    peak = np.abs(mix).max() if len(mix) else 0.0
    if peak > 0.97:  # keep loud streams unclipped
        mix = mix * (0.97 / peak)
    tmp = path + ".%d.tmp.wav" % os.getpid()
    audio.write_wav(tmp, mix, audio.RATE)
    os.replace(tmp, path)


def _fit(x, n):
    return np.pad(x, (0, max(0, n - len(x))))[:n]


def _build_speech(job, folder, noise_dir, tmp):
    synth = _Espeak()
    rng = np.random.default_rng([job["seed"], 3, 1, job["index"]])
    room_index, band = _room_and_band(rng)
    track, utterances, speech, speech_db, duration = _place(job["items"], rng, synth.rate, synth)
    dry = audio.resample(track, synth.rate, tmp + "_s22.wav", tmp + "_s16.raw")
    n16 = int(duration * audio.RATE)
    dry, room = _apply_room(_fit(dry, n16), room_index)
    floor = streams.background(rng, synth, SPLIT, "brown", duration, noise_dir, tmp)
    floor = _fit(floor, n16) / max(audio.rms(floor), 1e-12) * 10 ** (rng.uniform(-80, -62) / 20)
    bg = streams.background(rng, synth, SPLIT, job["background"], duration, noise_dir, tmp)
    bg = _fit(bg, n16) / max(audio.rms(bg), 1e-12)
    files = {}
    for condition, snr in CONDITIONS:
        mix = dry + floor if snr is None else dry + bg * 10 ** ((speech_db - snr) / 20)
        files[condition] = os.path.join(folder, condition.replace(" ", "_") + ".wav")
        _write(files[condition], _band(mix, band))
    return dict(duration=n16 / float(audio.RATE), speech=speech, utterances=utterances, files=files,
                background=job["background"], room=room, band=band)


def _build_negative(job, folder, noise_dir, tmp):
    synth = _Espeak()
    rng = np.random.default_rng([job["seed"], 3, 2, job["index"]])
    room_index, band = _room_and_band(rng)
    duration = job["seconds"]
    n16 = int(duration * audio.RATE)
    info = dict(kind=job["kind"], utterances=[], speech=[], room=None, band=band)
    if job["kind"] == "speech":
        track, utterances, speech, speech_db, _ = _place(job["items"], rng, synth.rate, synth, duration)
        dry = _fit(audio.resample(track, synth.rate, tmp + "_s22.wav", tmp + "_s16.raw"), n16)
        dry, info["room"] = _apply_room(dry, room_index)
        kind = job["background"]
        bg = streams.background(rng, synth, SPLIT, "brown" if kind == "quiet" else kind, duration, noise_dir, tmp)
        level = rng.uniform(-80, -62) if kind == "quiet" else speech_db - job["snr"]
        mix = dry + _fit(bg, n16) / max(audio.rms(bg), 1e-12) * 10 ** (level / 20)
        info.update(utterances=utterances, speech=speech, background=kind,
                    snr=None if kind == "quiet" else job["snr"])
    else:
        bg = streams.background(rng, synth, SPLIT, job["kind"], duration, noise_dir, tmp)
        mix = _fit(bg, n16) / max(audio.rms(bg), 1e-12) * 10 ** (rng.uniform(-50, -20) / 20)
        info["background"] = job["kind"]
    path = os.path.join(folder, "audio.wav")
    _write(path, _band(mix, band))
    info.update(duration=duration, files={"negative": path})
    return info


def stream_key(job, source):
    return _digest(job, source)


def _stream_task(task):
    job, folder, noise_dir = task
    labels = os.path.join(folder, "labels.json")
    if os.path.exists(labels):
        with open(labels) as f:
            return json.load(f)
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="voxlet-acc-") as tmpdir:
        tmp = os.path.join(tmpdir, "t")
        if job["set"] == "speech":
            info = _build_speech(job, folder, noise_dir, tmp)
        else:
            info = _build_negative(job, folder, noise_dir, tmp)
    info.update(set=job["set"], index=job["index"], key=os.path.basename(folder))
    with open(labels + ".tmp", "w") as f:
        json.dump(info, f)
    os.replace(labels + ".tmp", labels)
    return info


def build(p, jobs, progress):
    """Synthesises what the cache lacks; returns (speech streams, negative
    streams), each a list of label dicts with their WAV files."""
    synthesise_piper(p, jobs, progress)
    source = _source_digest()
    root = cache_root()
    noise_dir = os.path.join(root, "noise")
    os.makedirs(noise_dir, exist_ok=True)
    streams.make_noise_files(noise_dir)
    import rooms
    rooms.bank(SPLIT)  # simulate the rooms once, before the workers need them
    tasks = []
    for job in p["speech"] + p["negatives"]:
        tasks.append((job, os.path.join(root, "streams", stream_key(job, source)), noise_dir))
    out = [None] * len(tasks)
    todo = []
    for i, t in enumerate(tasks):
        if os.path.exists(os.path.join(t[1], "labels.json")):
            out[i] = _stream_task(t)
        else:
            todo.append(i)
    if todo:
        # One fresh process per stream: espeak-ng's output depends on what it
        # synthesised before in the same process.
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(jobs, maxtasksperchild=1) as pool:
            for n, (i, info) in enumerate(pool.imap_unordered(_indexed, [(i, tasks[i]) for i in todo]), 1):
                out[i] = info
                progress("streams", n, len(todo))
    speech = [o for o in out if o["set"] == "speech"]
    negatives = [o for o in out if o["set"] == "negative"]
    return speech, negatives


def _indexed(task):
    i, t = task
    return i, _stream_task(t)
