"""Synthetic audio streams with their labels.

A stream is what a device hears: tens of seconds of one background at a
steady level with utterances of random voices, speeds and pitches placed at
random gaps. Utterances are the hotword (alone or followed by a command),
confusable phrases, sentences and single words. Everything about a stream
follows from (seed, split, index), so the streams are reproducible.

Labels, in seconds from the start of the stream:
  speech     intervals where an utterance has energy within 35 dB of its
             loudest frame (gaps below 200 ms inside an utterance are filled);
  units      for each hotword: (start, end, target) of its three sub-word
             targets "hey", "cay" and "dence", cut at espeak-ng's phoneme
             boundaries;
  utterances (start, end, kind, text, voice) of every utterance; for the
             hotword, its own end (before any command that follows).
"""

import os
import re

import numpy as np

import audio
import corpus

# "negatives": validation streams without hotwords or confusable phrases,
# the long negative audio on which the hotword threshold is placed.
# "backgrounds": training streams of a background alone, as loud as speech
# would be (music, babble), for the endpointer; "valbackgrounds": the same
# kind of streams for validation (other draws), on which the endpointer's
# threshold and state machine are chosen.
SPLIT_IDS = {"train": 1, "validation": 2, "heldout": 3, "negatives": 4, "backgrounds": 5, "valbackgrounds": 6}
BACKGROUND_SPLITS = ("backgrounds", "valbackgrounds")
NOISE_SECONDS = 240
SNR_CHOICES = [30, 20, 15, 10, 5, 0]
# Share of streams heard in a simulated room, and with a band-limited
# microphone.
ROOM_SHARE = 0.6
# Share of the training streams heard as the device hears them: at 48 kHz,
# brought to 16 kHz by the library's own decimator (voxlet decimate), whose
# delay at 48 kHz is DECIMATOR_DELAY output samples.
DEVICE_PATH_SHARE = 0.25
DECIMATOR_DELAY = 2
BAND_LIMIT_SHARE = 0.5


def noise_path(workdir, colour):
    return os.path.join(workdir, "noise_%s.wav" % colour)


def make_noise_files(workdir):
    """Long noise recordings that the streams cut random stretches from (sox
    seeds its generator with a fixed value, so one long file per colour gives
    variety and reproducibility at once)."""
    for colour in ("white", "pink", "brown"):
        path = noise_path(workdir, colour)
        if not os.path.exists(path):
            audio.sox("-n", "-r", audio.RATE, "-b", 32, "-c", 1, path + ".tmp.wav", "synth", NOISE_SECONDS,
                      colour + "noise", "vol", 0.5)
            os.replace(path + ".tmp.wav", path)


def speech_intervals(x, rate):
    """Intervals (seconds, relative to x) where x carries speech energy."""
    hop = rate / 100.0
    win = int(rate * 0.02)
    n = max(0, int((len(x) - win) / hop) + 1)
    if n == 0:
        return []
    starts = (np.arange(n) * hop).astype(int)
    idx = starts[:, None] + np.arange(win)[None, :]
    e = 10 * np.log10(np.mean(np.square(x[idx]), axis=1) + 1e-10)
    active = e > max(e.max() - 35.0, -75.0)
    # Fill gaps below 200 ms, then drop blips below 40 ms.
    runs = []
    k = 0
    while k < n:
        if active[k]:
            j = k
            while j < n and active[j]:
                j += 1
            runs.append([k, j])
            k = j
        else:
            k += 1
    merged = []
    for r in runs:
        if merged and r[0] - merged[-1][1] < 20:
            merged[-1][1] = r[1]
        else:
            merged.append(r)
    out = []
    for a, b in merged:
        if b - a >= 4:
            out.append((a * hop / rate, (b * hop + win) / rate))
    return out


# Phoneme names that mark pauses and word boundaries rather than sounds:
# espeak-ng's pauses start with "_"; Piper's alignments carry the word
# boundary " ", punctuation and its start and end markers.
_PIPER_MARKS = {" ", ",", ".", "!", "?", ";", ":", "^", "$", "\u02c8", "\u02cc"}


def _is_mark(name):
    return name.startswith("_") or name in _PIPER_MARKS


def hotword_units(u):
    """(start, end, target) in seconds of the hotword's three targets, from the
    phoneme events of an utterance that starts with the hotword; None when the
    phonemes are not the expected ones.

    "hey" starts at its "h" or, for accents that drop it ('eI k'eId@ns), at
    the first sound of the utterance."""
    ph = u.phonemes
    names = [p[0] for p in ph]
    try:
        k = names.index("k")
        d = names.index("d", k)
        s = names.index("s", d)
    except ValueError:
        return None
    if s + 1 >= len(ph):
        return None
    hs = [j for j in range(k) if names[j] == "h"]
    if hs:
        h = hs[-1]
    else:
        sounds = [j for j in range(k) if not _is_mark(names[j])]
        if not sounds:
            return None
        h = sounds[0]
    # "hey" ends at the first pause after it, or where "cadence" starts.
    word2 = u.words[1][1] if len(u.words) > 1 else ph[k][1]
    end1 = min(word2, ph[k][1])
    for j in range(h + 1, k):
        if _is_mark(names[j]) and names[j] not in ("\u02c8", "\u02cc"):
            end1 = min(end1, ph[j][1])
            break
    rate = float(u.rate)
    return [(ph[h][1] / rate, end1 / rate, 1),
            (ph[k][1] / rate, ph[d][1] / rate, 2),
            (ph[d][1] / rate, ph[s + 1][1] / rate, 3)]


def _choose(rng, items):
    return items[int(rng.integers(len(items)))]


def _utterance_text(rng, pool, kind):
    if kind == "hotword":
        text = _choose(rng, corpus.HOTWORD_TEXTS)
        if rng.random() < 0.5:
            text = text.rstrip(".!") + _choose(rng, [", ", " "]) + _choose(rng, corpus.COMMANDS[pool])
        return text
    if kind == "confusable":
        return _choose(rng, corpus.CONFUSABLES[pool])
    if kind == "sentence":
        return _choose(rng, corpus.SENTENCES[pool] + corpus.COMMANDS[pool])
    return _choose(rng, corpus.WORDS[pool])


def without_h(text):
    """A hotword text with the hotword in espeak-ng phonemes without its "h"
    (punctuation and a following request kept)."""
    return re.sub(r"(?i)hey,? cadence", lambda m: corpus.HOTWORD_WITHOUT_H, text, count=1)


def _voice_params(rng, voice):
    if corpus.is_piper(voice):
        return dict(length_scale=float(np.round(rng.uniform(0.75, 1.3), 2)),
                    noise_scale=float(np.round(rng.uniform(0.4, 0.9), 2)),
                    noise_w=float(np.round(rng.uniform(0.5, 1.0), 2)))
    return dict(rate_wpm=int(rng.integers(125, 215)),
                pitch=int(np.clip(corpus.speaker_pitch(voice) + rng.integers(-6, 7), 0, 99)),
                pitch_range=int(rng.integers(20, 90)),
                word_gap=int(rng.choice([0, 0, 0, 1, 2])))


def _music(rng, pool, duration, path):
    """A melody with occasional chords, as one sox command of note chains."""
    root = 110.0 * 2 ** (rng.integers(0, 24) / 12.0)
    scale = _choose(rng, [[0, 2, 4, 7, 9], [0, 3, 5, 7, 10], [0, 2, 4, 5, 7, 9, 11]])
    instrument = _choose(rng, corpus.INSTRUMENTS[pool])
    beat = rng.uniform(0.15, 0.5)
    args = ["-n", "-r", audio.RATE] + audio.RAW32 + [path]
    t = 0.0
    first = True
    while t < duration:
        d = beat * _choose(rng, [1, 1, 1, 2, 0.5])
        tones = 1 if rng.random() < 0.7 else int(rng.integers(2, 4))
        degree = int(rng.integers(0, 2 * len(scale)))
        if not first:
            args.append(":")
        first = False
        args += ["synth", "%.3f" % d]
        for i in range(tones):
            g = degree + 2 * i
            semis = scale[g % len(scale)] + 12 * (g // len(scale))
            args += [instrument, "%.2f" % (root * 2 ** (semis / 12.0))]
        args += ["remix", "-", "fade", "0.01", "%.3f" % d, "%.3f" % min(0.05, d / 3)]
        t += d
    audio.sox(*args)
    return audio.read_raw32(path)[: int(duration * audio.RATE)]


def _babble(rng, synth, pool, duration, tmp, talkers_override=None):
    talkers = int(rng.integers(4, 8))
    voices = corpus.espeak_voices("heldout" if pool == "heldout" else "train")
    if talkers_override is not None:
        talkers = talkers_override
    n = int(duration * synth.rate) + synth.rate
    mix = np.zeros(n)
    texts = corpus.SENTENCES[pool] + corpus.COMMANDS[pool]
    for _ in range(talkers):
        voice = _choose(rng, voices)
        track = []
        length = -int(rng.integers(0, synth.rate))  # staggered starts
        while length < n:
            u = synth.synth(_choose(rng, texts), voice, **_voice_params(rng, voice))
            x = u.samples / 32768.0
            track.append(x)
            gap = np.zeros(int(rng.uniform(0.05, 0.4) * synth.rate))
            track.append(gap)
            length += len(x) + len(gap)
        t = np.concatenate(track)
        start = int(rng.integers(0, synth.rate))
        t = t[start:start + n]
        t = t / max(audio.rms(t), 1e-9) * 10 ** (rng.uniform(-3, 3) / 20)
        mix[: len(t)] += t
    y = audio.resample(mix, synth.rate, tmp + "_b22.wav", tmp + "_b16.raw")
    return y[: int(duration * audio.RATE)]


def _noise(rng, workdir, colour, duration, tmp):
    start = rng.uniform(0, NOISE_SECONDS - duration - 1)
    args = [noise_path(workdir, colour)] + audio.RAW32 + [tmp + "_n.raw", "trim", "%.4f" % start, "%.4f" % duration]
    if rng.random() < 0.5:
        args += ["highpass", int(rng.integers(50, 400))]
    if rng.random() < 0.5:
        args += ["lowpass", int(rng.integers(1500, 7500))]
    audio.sox(*args)
    return audio.read_raw32(tmp + "_n.raw")


def background(rng, synth, split, kind, duration, workdir, tmp):
    pool = corpus.pool_split(split)
    if kind in ("white", "pink", "brown"):
        return _noise(rng, workdir, kind, duration, tmp)
    if kind == "quiet":
        return _noise(rng, workdir, "white" if pool == "train" else "brown", duration, tmp)
    if kind == "music":
        return _music(rng, pool, duration, tmp + "_m.raw")
    if kind == "babble":
        return _babble(rng, synth, pool, duration, tmp)
    if kind == "tv":
        # Programme audio: one talker over music a little below it.
        talk = _babble(rng, synth, pool, duration, tmp, talkers_override=1)
        music = _music(rng, pool, duration, tmp + "_m.raw")
        n = min(len(talk), len(music))
        return talk[:n] / max(audio.rms(talk), 1e-9) + music[:n] / max(audio.rms(music), 1e-9) * 10 ** (
            -rng.uniform(3, 12) / 20)
    raise ValueError(kind)


def device_path(mix, voxlet, tmp):
    """mix (16 kHz floats) as the device records it: at 48 kHz in 16 bits,
    then through the library's decimator; same length and alignment."""
    import subprocess
    up = audio.resample(mix, audio.RATE, tmp + "_d16.wav", tmp + "_d48.raw", out_rate=48000)
    audio.write_wav(tmp + "_d48.wav", up, 48000)
    subprocess.run([voxlet, "decimate", tmp + "_d48.wav", tmp + "_dout.wav", "--rate", str(audio.RATE)],
                   check=True, stdout=subprocess.DEVNULL)
    y, rate = audio.read_wav(tmp + "_dout.wav")
    if rate != audio.RATE:
        raise RuntimeError("voxlet decimate wrote %d Hz" % rate)
    y = y[DECIMATOR_DELAY:]
    return np.pad(y, (0, max(0, len(mix) - len(y))))[:len(mix)]


def make_stream(synth, split, index, seed, workdir, duration=40.0, snr=None, kind=None, voxlet=None):
    """Writes <workdir>/<split>_<index>.wav and returns the stream's labels.

    snr: background level in dB below the speech (None: drawn per stream;
    "clean": no background at all); kind: background kind (None: drawn).
    """
    rng = np.random.default_rng([seed, SPLIT_IDS[split], index])
    # Draws of the WORLD warp and the device path come from a generator of
    # their own, so the rest of the stream (texts, voices, gaps, background)
    # is the same with or without them.
    warp_rng = np.random.default_rng([seed, SPLIT_IDS[split], index, 1])
    pool = corpus.pool_split(split)
    name = "%s_%03d" % (split, index)
    tmp = os.path.join(workdir, "tmp_" + name)
    espeak_voices = corpus.espeak_voices(corpus.voice_split(split))
    piper_voices = corpus.piper_voices(corpus.voice_split(split))
    if split in BACKGROUND_SPLITS:
        kind, snr = _choose(rng, corpus.BACKGROUND_ONLY), 0.0
    if kind is None:
        kind = _choose(rng, corpus.BACKGROUNDS[pool])
    if snr is None:
        snr = "clean" if rng.random() < 0.1 else float(_choose(rng, SNR_CHOICES))
    if kind == "quiet":
        snr = "clean"
    speech_db = rng.uniform(-42, -18)
    room = rng.random() < ROOM_SHARE
    room_index = int(rng.integers(1 << 30))
    band = (int(rng.integers(50, 300)), int(rng.integers(3400, 7900))) if rng.random() < BAND_LIMIT_SHARE else None

    rate = synth.rate
    n22 = int(duration * rate)
    track = np.zeros(n22)
    utterances, speech, units, dropped = [], [], [], []
    t = rng.uniform(0.3, 1.5)
    kinds = ["hotword", "confusable", "sentence", "word"]
    probs = [0.0, 0.0, 0.64, 0.36] if split == "negatives" else [0.38, 0.24, 0.24, 0.14]
    while split not in BACKGROUND_SPLITS:
        what = kinds[int(rng.choice(4, p=probs))]
        text = _utterance_text(rng, pool, what)
        voice = _choose(rng, piper_voices if rng.random() < corpus.PIPER_SHARE else espeak_voices)
        if what == "hotword" and pool == "train" and not corpus.is_piper(voice) and \
                rng.random() < corpus.WITHOUT_H_SHARE:
            text = without_h(text)
        params = _voice_params(rng, voice)
        u = synth.synth(text, voice, **params)
        samples = u.samples
        warp = None
        if split == "train" and corpus.is_piper(voice) and warp_rng.random() < corpus.PIPER_WARP_SHARE:
            import piper_tts
            warp = dict(semitones=float(np.round(warp_rng.uniform(*corpus.PIPER_WARP_SEMITONES), 2)),
                        formants=float(np.round(warp_rng.uniform(*corpus.PIPER_WARP_FORMANTS), 3)))
            samples = piper_tts.warp(samples, **warp)
        x = samples / 32768.0
        if t + len(x) / rate > duration - 0.6:
            break
        active = speech_intervals(x, rate)
        hot_units = hotword_units(u) if what == "hotword" else None
        if not active or (what == "hotword" and hot_units is None):
            # Counted in the stream's labels, never dropped silently.
            dropped.append(dict(kind=what, text=text, voice=voice,
                                reason="no speech" if not active else "hotword phonemes not found"))
            t += len(x) / rate
            continue
        parts = np.concatenate([x[int(a * rate):int(b * rate)] for a, b in active])
        gain = 10 ** ((speech_db + rng.uniform(-4, 4)) / 20) / max(audio.rms(parts), 1e-9)
        i0 = int(round(t * rate))
        track[i0:i0 + len(x)] += x * gain
        t0 = i0 / float(rate)
        speech += [(t0 + a, t0 + b) for a, b in active]
        entry = dict(start=t0 + active[0][0], end=t0 + active[-1][1], kind=what, text=text, voice=voice,
                     params=params)
        if warp is not None:
            entry["warp"] = warp
        if hot_units is not None:
            units += [(t0 + a, t0 + b, k) for a, b, k in hot_units]
            entry["hotword_start"] = t0 + hot_units[0][0]
            entry["hotword_end"] = t0 + hot_units[-1][1]
        utterances.append(entry)
        t = t0 + len(x) / rate + rng.uniform(0.3, 2.5)

    speech16 = audio.resample(track, rate, tmp + "_s22.wav", tmp + "_s16.raw")
    n16 = int(duration * audio.RATE)
    speech16 = np.pad(speech16, (0, max(0, n16 - len(speech16))))[:n16]
    room_info = None
    if room:
        import rooms
        bank = rooms.bank(corpus.voice_split(split))
        h, rt60, dist = bank[room_index % len(bank)]
        # Keep the level of the dry speech (the labels are relative to it).
        wet = rooms.apply(speech16, h)
        speech16 = wet * audio.rms(speech16) / max(audio.rms(wet), 1e-12)
        room_info = dict(rt60=rt60, distance=dist)
    if snr == "clean" and kind != "quiet":
        mix = speech16
    else:
        bg = background(rng, synth, split, kind, duration, workdir, tmp)
        bg = np.pad(bg, (0, max(0, n16 - len(bg))))[:n16]
        level = rng.uniform(-80, -62) if kind == "quiet" else speech_db - snr
        mix = speech16 + bg / max(audio.rms(bg), 1e-12) * 10 ** (level / 20)
    if band is not None:
        from scipy.signal import butter, sosfilt
        sos = np.concatenate([butter(2, band[0], "highpass", fs=audio.RATE, output="sos"),
                              butter(4, band[1], "lowpass", fs=audio.RATE, output="sos")])
        mix = sosfilt(sos, mix)
    peak = np.abs(mix).max()
    if peak > 0.97:  # keep loud streams unclipped
        mix *= 0.97 / peak
    device = split == "train" and voxlet is not None and warp_rng.random() < DEVICE_PATH_SHARE
    if device:
        mix = device_path(mix, voxlet, tmp)
    path = os.path.join(workdir, name + ".wav")
    audio.write_wav(path, mix, audio.RATE)
    for suffix in ("_s22.wav", "_s16.raw", "_b22.wav", "_b16.raw", "_n.raw", "_m.raw", "_d16.wav", "_d48.raw",
                   "_d48.wav", "_dout.wav"):
        if os.path.exists(tmp + suffix):
            os.remove(tmp + suffix)
    return dict(name=name, path=path, split=split, index=index, duration=duration, background=kind,
                snr=snr, room=room_info, band=band, device_path=device, speech=speech, units=units,
                utterances=utterances,
                dropped=dropped)
