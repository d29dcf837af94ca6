#!/usr/bin/env python3
"""Echo canceller evaluation on simulated living rooms, next to speexdsp and
webrtc's canceller. Run through bench/echo/run.sh (which makes the Python
environment and builds the programs); see bench/echo/README.md.

Every case is 12 s at 16 kHz on one wall clock:
  * the TV's audio (the reference): speech, music or programme audio (speech
    over music), silent from 8 s to 10 s;
  * played through a small loudspeaker (band limit 120 Hz - 7 kHz, mild
    saturation) into a room simulated by pyroomacoustics (shoebox, image
    sources; reverberation time 0.1 - 0.8 s), after a device delay of 0, 50,
    100, 200, 300 or 500 ms;
  * the microphone stream starts 100 ms before, with, or 100 ms after the
    reference stream, so the echo delay in the streams (reference sample r
    heard as microphone sample r + delay) is the device delay plus the room's
    direct path plus 100, 0 or -100 ms;
  * a noise floor between -65 and -45 dBFS;
  * in half of the cases near-end talk: 6.0 - 7.8 s over the TV (double talk)
    and 8.2 - 9.8 s while the TV is silent.

Splits: "tuning" and "heldout" use different voices, sentences, music seeds,
rooms and noise (written in SPLITS below and checked disjoint); the
recommended configuration is chosen on tuning, the README's table is held-out.

Measures per case and canceller: latched and when (seconds of microphone
audio), the delay found, ERLE over single talk from 3 s to 11 s (echo energy over
residual energy where the TV plays and nobody talks), near-end loss in
silence and in double talk (the gain of the output projected on the near-end
speech, in dB). Instructions per sample come from valgrind (run.sh --cost).
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 16000
SECONDS = 12.0
N = int(RATE * SECONDS)
FAR_GAP = (8.0, 10.0)
DOUBLE_TALK = (6.0, 7.8)
NEAR_IN_SILENCE = (8.2, 9.8)
# ERLE is measured from 3 s (every contender has settled) until 1 s before the
# streams end: the project's stream hands out its last eraser window (up to
# two eraser hops) when it is flushed at the end of the input, as a fade into
# the microphone that no later frame completes. That is the end of a stream,
# not cancellation, and would weigh a longer eraser window down for its length
# alone.
ERLE_SPAN = (3.0, 11.0)
DEVICE_DELAYS_MS = [0, 50, 100, 200, 300, 500]
MIC_STARTS_MS = [-100, 0, 100]  # mic stream start minus reference stream start
CONTENTS = ["speech", "music", "programme"]
MARGIN = RATE  # 1 s of timeline before either stream starts

SPLITS = {
    "tuning": {
        "seed": 1001,
        "tv_voices": ["en-gb-x-rp+m3", "en-us+f2", "en-gb+m1"],
        "near_voices": ["en-us+m4", "en-gb-x-gbclan+f3"],
        "sentences": [
            "Good evening, and welcome to the late news. Storms are moving in from the west tonight.",
            "The council has approved the new bridge, and work is expected to begin in the spring.",
            "In football, the visitors held on for a draw after a goal in the final minute.",
            "Scientists say the comet will be visible to the naked eye for most of next week.",
            "Markets closed higher today, led by a strong rise in the price of copper.",
        ],
        "near_sentences": [
            "Could you turn the volume down a little, please?",
            "What time does the next train to the city leave?",
            "Remind me to call my sister after dinner.",
        ],
    },
    "heldout": {
        "seed": 2002,
        "tv_voices": ["en-gb-scotland+m2", "en-us-nyc+f4", "en-029+m5"],
        "near_voices": ["en-gb-x-gbcwmd+f1", "en-us+m7"],
        "sentences": [
            "Here is the weather for the weekend: bright spells in the south, showers in the north.",
            "A new museum of maritime history opened its doors in the old harbour this morning.",
            "The orchestra will tour six cities this summer, finishing with an open air concert.",
            "Police have closed the motorway after a lorry shed its load near the airport.",
            "The author's latest novel tells the story of a family of lighthouse keepers.",
        ],
        "near_sentences": [
            "Is there any coffee left in the kitchen?",
            "Please switch off the lights in the garden.",
            "How long does it take to bake a loaf of bread?",
        ],
    },
}


def check_splits_disjoint():
    a, b = SPLITS["tuning"], SPLITS["heldout"]
    for key in ["tv_voices", "near_voices", "sentences", "near_sentences"]:
        shared = set(a[key]) & set(b[key])
        if shared:
            sys.exit("evaluate.py: %s shared by the splits: %s" % (key, sorted(shared)))
    if set(a["tv_voices"] + a["near_voices"]) & set(b["tv_voices"] + b["near_voices"]):
        sys.exit("evaluate.py: a voice is in both splits")


def cache_root():
    return os.environ.get("VOXLET_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "voxlet")


def key_of(*parts):
    return hashlib.sha256(json.dumps(parts, sort_keys=True).encode()).hexdigest()[:20]


# ---------------------------------------------------------------- sources


def save_atomically(path, x):
    """np.save through a temporary file, so that parallel cases never read a
    half-written cache entry."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = "%s.%d.tmp.npy" % (path[:-4], os.getpid())
    np.save(tmp, x)
    os.replace(tmp, path)


def espeak(voice, text, cache):
    """espeak-ng speech at 16 kHz as float in -1 ... 1 (cached)."""
    path = os.path.join(cache, "speech", key_of("espeak-ng", voice, text) + ".npy")
    if os.path.exists(path):
        return np.load(path)
    import scipy.io.wavfile
    import scipy.signal
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "s.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", "160", "-w", wav, text], check=True)
        rate, x = scipy.io.wavfile.read(wav)
    x = x.astype(np.float64) / 32768.0
    if rate != RATE:
        x = scipy.signal.resample_poly(x, RATE, rate)
    save_atomically(path, x)
    return x


def speech_track(voices, sentences, rng, cache, seconds):
    out = np.zeros(0)
    while len(out) < seconds * RATE:
        s = espeak(voices[rng.integers(len(voices))], sentences[rng.integers(len(sentences))], cache)
        out = np.concatenate([out, s, np.zeros(int(rng.uniform(0.1, 0.4) * RATE))])
    return out[: int(seconds * RATE)]


def music_track(rng, seconds):
    """Chords of harmonic tones with envelopes, a bass line and a noise hi-hat."""
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    out = np.zeros(n)
    beat = 60.0 / rng.uniform(80, 130)
    root = rng.uniform(110, 220)
    pos = 0.0
    while pos < seconds:
        chord = root * 2 ** (np.array([0, 4, 7, rng.choice([10, 11, 12])]) / 12.0) * 2 ** (rng.integers(-3, 5) / 12.0)
        length = beat * rng.choice([1, 2, 2, 4])
        i0, i1 = int(pos * RATE), min(n, int((pos + length) * RATE))
        tt = t[i0:i1] - pos
        env = np.minimum(1.0, tt / 0.02) * np.exp(-tt / rng.uniform(0.3, 1.5))
        for f in chord:
            for h, a in [(1, 1.0), (2, 0.4), (3, 0.2), (4, 0.1)]:
                if f * h < 7000:
                    out[i0:i1] += 0.08 * a * env * np.sin(2 * np.pi * f * h * tt + rng.uniform(0, 6.3))
        out[i0:i1] += 0.15 * env * np.sin(2 * np.pi * chord[0] / 2 * tt)
        k = 0.0
        while k < length:
            j0, j1 = i0 + int(k * RATE), min(i1, i0 + int((k + 0.05) * RATE))
            if j1 > j0:
                out[j0:j1] += 0.05 * rng.standard_normal(j1 - j0) * np.exp(-np.arange(j1 - j0) / 200.0)
            k += beat / 2
        pos += length
    return out


def level(x, dbfs):
    rms = np.sqrt(np.mean(x ** 2)) + 1e-12
    return x * (10 ** (dbfs / 20.0) / rms)


def pink_noise(rng, n):
    import scipy.signal
    white = rng.standard_normal(n)
    b, a = [0.049922035, -0.095993537, 0.050612699, -0.004408786], [1, -2.494956002, 2.017265875, -0.522189400]
    return scipy.signal.lfilter(b, a, white)


def loudspeaker(x):
    """A small TV loudspeaker: 120 Hz - 7 kHz and a mild saturation."""
    import scipy.signal
    sos = scipy.signal.butter(4, [120, 7000], btype="bandpass", fs=RATE, output="sos")
    y = scipy.signal.sosfilt(sos, x)
    peak = np.max(np.abs(y)) + 1e-12
    return np.tanh(1.5 * y / peak) / np.tanh(1.5) * peak


def room_rir(seed, rt60, cache):
    """A shoebox room's impulse response from the TV to the microphone."""
    path = os.path.join(cache, "rooms", key_of("pyroomacoustics-0.11.0", seed, rt60) + ".npy")
    if os.path.exists(path):
        return np.load(path)
    import pyroomacoustics as pra
    rng = np.random.default_rng(seed)
    dims = np.array([rng.uniform(3.5, 7.0), rng.uniform(3.0, 5.5), rng.uniform(2.4, 3.0)])
    try:
        absorption, order = pra.inverse_sabine(rt60, dims)
    except ValueError:
        absorption, order = 0.9, 3
    room = pra.ShoeBox(dims, fs=RATE, materials=pra.Material(absorption), max_order=int(min(order, 30)))
    tv = np.array([rng.uniform(0.5, dims[0] - 0.5), 0.4, 1.0])
    device = tv + np.array([rng.uniform(-0.6, 0.6), rng.uniform(0.05, 0.3), rng.uniform(-0.2, 0.2)])
    room.add_source(tv)
    room.add_microphone(device)
    room.compute_rir()
    h = np.array(room.rir[0][0], dtype=np.float64)[: int(1.2 * RATE)]
    h /= np.max(np.abs(h))
    save_atomically(path, h)
    return h


def make_cases(split, cache, quick):
    split_def = SPLITS[split]
    rng = np.random.default_rng(split_def["seed"])
    cases = []
    rt_bins = [(0.1, 0.3), (0.3, 0.5), (0.5, 0.8)]
    index = 0
    for content in CONTENTS:
        for delay_ms in DEVICE_DELAYS_MS:
            for start_ms in MIC_STARTS_MS:
                lo, hi = rt_bins[index % 3]
                cases.append({
                    "name": "%s-%s-d%d-s%+d" % (split, content, delay_ms, start_ms),
                    "content": content,
                    "device_delay_ms": delay_ms,
                    "mic_start_ms": start_ms,
                    "rt60": round(float(rng.uniform(lo, hi)), 3),
                    "room_seed": int(rng.integers(1 << 30)),
                    "seed": int(rng.integers(1 << 30)),
                    "talk": bool(index % 2),
                    "noise_dbfs": round(float(rng.uniform(-65, -45)), 1),
                    "echo_dbfs": round(float(rng.uniform(-28, -18)), 1),
                })
                index += 1
    if quick:
        cases = cases[::5]
    return cases


def render(case, split, cache):
    """The streams of one case (int16 arrays) and what the measures need."""
    split_def = SPLITS[split]
    rng = np.random.default_rng(case["seed"])
    total = N + 2 * MARGIN
    if case["content"] == "music":
        far = level(music_track(rng, total / RATE), -20)
    else:
        far = level(speech_track(split_def["tv_voices"], split_def["sentences"], rng, cache, total / RATE), -20)
        if case["content"] == "programme":
            far = far + level(music_track(rng, total / RATE), -30)
    # The TV's stream starts at MARGIN on the clock; the gap is in its time.
    g0, g1 = MARGIN + int(FAR_GAP[0] * RATE), MARGIN + int(FAR_GAP[1] * RATE)
    far[g0:g1] = 0.0
    h = room_rir(case["room_seed"], case["rt60"], cache)
    device = int(case["device_delay_ms"] * RATE / 1000)
    echo = np.convolve(loudspeaker(far), h)[:total]
    echo = np.concatenate([np.zeros(device), echo])[:total]
    echo = level(echo[MARGIN:MARGIN + N], case["echo_dbfs"])  # level over the TV's stream time
    echo_clock = np.zeros(total)
    echo_clock[MARGIN:MARGIN + N] = echo
    near_clock = np.zeros(total)
    mic_start = MARGIN + int(case["mic_start_ms"] * RATE / 1000)
    if case["talk"]:
        for (a, b), k in [(DOUBLE_TALK, 0), (NEAR_IN_SILENCE, 1)]:
            s = espeak(split_def["near_voices"][k], split_def["near_sentences"][rng.integers(len(split_def["near_sentences"]))], cache)
            s = level(s, -22)[: int((b - a) * RATE)]
            near_clock[mic_start + int(a * RATE): mic_start + int(a * RATE) + len(s)] = s
    noise_clock = level(pink_noise(rng, total), case["noise_dbfs"])
    ref = far[MARGIN:MARGIN + N]
    sl = slice(mic_start, mic_start + N)
    echo_m, near_m, noise_m = echo_clock[sl], near_clock[sl], noise_clock[sl]
    mic = echo_m + near_m + noise_m
    to16 = lambda x: np.clip(np.round(x * 32768), -32768, 32767).astype(np.int16)
    # Stream delay: reference sample r is heard as mic sample r + delay.
    peak = int(np.argmax(np.abs(h)))
    delay = device + peak - int(case["mic_start_ms"] * RATE / 1000)
    return {"ref": to16(ref), "mic": to16(mic), "echo": to16(echo_m), "near": to16(near_m),
            "noise": to16(noise_m), "delay": delay}


# ---------------------------------------------------------------- running


def write_raw(path, x):
    x.astype("<i2").tofile(path)


def read_raw(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def write_wav(path, x):
    import scipy.io.wavfile
    scipy.io.wavfile.write(path, RATE, x.astype(np.int16))


def config_bin(args, config, work):
    """The configuration as `voxlet model build` writes it (JSON in, .bin out)."""
    if not config.endswith(".json"):
        return config
    out = os.path.join(work, os.path.basename(config)[:-5] + ".bin")
    subprocess.run([args.voxlet, "model", "build", config, out], check=True, capture_output=True)
    return out


def run_voxlet(args, config, d):
    r = subprocess.run([args.runner, "voxlet", config, os.path.join(d, "mic.raw"), os.path.join(d, "ref.raw"),
                        os.path.join(d, "out_voxlet.raw")], check=True, capture_output=True, text=True)
    return json.loads(r.stdout), read_raw(os.path.join(d, "out_voxlet.raw"))


def db(x):
    return 10.0 * np.log10(max(x, 1e-20))


def measures(streams, out, latched_at=None):
    sl = lambda span: slice(int(span[0] * RATE), int(span[1] * RATE))
    echo, near, noise = streams["echo"].astype(float), streams["near"].astype(float), streams["noise"].astype(float)
    out = out[: len(echo)]
    mask = np.zeros(len(echo), dtype=bool)
    mask[sl(ERLE_SPAN)] = True
    mask[sl(FAR_GAP)] = False
    mask &= np.abs(near) == 0
    # Frames where the TV was silent still carry the room's reverberation:
    # measure only where the echo is within 30 dB of its level.
    e_lvl = np.convolve(echo ** 2, np.ones(320) / 320, mode="same")
    mask &= e_lvl > np.mean(echo ** 2) * 1e-3
    left = out - near - noise
    erle = db(np.sum(echo[mask] ** 2) / max(np.sum(left[mask] ** 2), 1.0))
    m = {"erle_db": erle}
    if np.any(near != 0):
        # The TV falls silent at 8 s of its own stream: in the microphone its
        # echo stops `delay` later, and the room rings for a while after.
        quiet_from = max(NEAR_IN_SILENCE[0], FAR_GAP[0] + streams["delay"] / RATE + 0.2)
        for name, span in [("near_loss_silence_db", (quiet_from, NEAR_IN_SILENCE[1])),
                           ("near_loss_double_talk_db", DOUBLE_TALK)]:
            s = sl(span)
            gain = np.dot(out[s], near[s]) / max(np.dot(near[s], near[s]), 1.0)
            m[name] = -20.0 * np.log10(max(gain, 1e-6))
    return m


_LATENCY = {}


def peer_latency(args, peer):
    """The samples by which a peer's output trails its input: its output for a
    silent reference (nothing to cancel) against that input."""
    if peer not in _LATENCY:
        rng = np.random.default_rng(3)
        x = np.clip(rng.standard_normal(3 * RATE) * 2000, -32768, 32767).astype(np.int16)
        with tempfile.TemporaryDirectory() as tmp:
            write_raw(os.path.join(tmp, "mic.raw"), x)
            write_raw(os.path.join(tmp, "ref.raw"), np.zeros(len(x), dtype=np.int16))
            subprocess.run([args.runner, peer, os.path.join(tmp, "mic.raw"), os.path.join(tmp, "ref.raw"), "0",
                            os.path.join(tmp, "out.raw")], check=True)
            y = read_raw(os.path.join(tmp, "out.raw"))
        s = slice(RATE, 2 * RATE)
        c = [np.dot(y[s], np.roll(x.astype(float), k)[s]) for k in range(0, 1024)]
        _LATENCY[peer] = int(np.argmax(c))
    return _LATENCY[peer]


def run_case(args, split, case, bins, work):
    """Renders one case into its directory and runs every contender on it."""
    cache = os.path.join(cache_root(), "echo-eval")
    d = os.path.join(work, case["name"])
    os.makedirs(d, exist_ok=True)
    streams = render(case, split, cache)
    for k in ["ref", "mic", "echo", "near", "noise"]:
        write_raw(os.path.join(d, k + ".raw"), streams[k])
    row = dict(case, true_delay_ms=streams["delay"] * 1000.0 / RATE, results={})
    for name, config in bins:
        j, out = run_voxlet(args, config, d)
        os.replace(os.path.join(d, "out_voxlet.raw"), os.path.join(d, "out_%s.raw" % name))
        r = measures(streams, out)
        r.update(latched=j["latched"], latched_at_s=j["latched_at_s"], confidence=j["confidence"],
                 delay_ms=j["delay_ms"] if j["latched"] else None)
        r["right_delay"] = bool(j["latched"] and abs(j["delay_ms"] - row["true_delay_ms"]) <= 1.0)
        row["results"][name] = r
    if not args.no_peers:
        for peer in ["speexdsp", "webrtc"]:
            out_raw = os.path.join(d, "out_%s.raw" % peer)
            subprocess.run([args.runner, peer, os.path.join(d, "mic.raw"), os.path.join(d, "ref.raw"),
                            str(streams["delay"]), out_raw], check=True)
            # Measured on the output moved back by the peer's own latency.
            lag = peer_latency(args, peer)
            out = np.concatenate([read_raw(out_raw)[lag:], np.zeros(lag)])
            row["results"][peer] = dict(measures(streams, out), latency_samples=lag)
    return row


def evaluate(args, split, configs):
    cache = os.path.join(cache_root(), "echo-eval")
    cases = make_cases(split, cache, args.quick)
    work = os.path.join(args.work, split)
    os.makedirs(work, exist_ok=True)
    bins = [(name, config_bin(args, config, work)) for name, config in configs]
    if not args.no_peers:
        for peer in ["speexdsp", "webrtc"]:
            peer_latency(args, peer)  # once, before the workers copy the table
    results = [None] * len(cases)

    def report(i, row):
        results[i] = row
        done = sum(1 for r in results if r is not None)
        print("[%s %d/%d] %s (%.1f ms, RT60 %.2f): %s" % (split, done, len(cases), row["name"], row["true_delay_ms"], row["rt60"], "  ".join(
            "%s %s" % (n, summary_of(r)) for n, r in row["results"].items())), flush=True)

    if args.jobs <= 1:
        for i, case in enumerate(cases):
            report(i, run_case(args, split, case, bins, work))
    else:
        import concurrent.futures
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(run_case, args, split, case, bins, work): i for i, case in enumerate(cases)}
            for f in concurrent.futures.as_completed(futures):
                report(futures[f], f.result())
    return results


def summary_of(r):
    s = "ERLE %.1f" % r["erle_db"]
    if "latched" in r:
        s += " latched %s" % ("%ss %.1fms c%.2f%s" % (r["latched_at_s"], r["delay_ms"], r["confidence"],
                                                      "" if r["right_delay"] else " WRONG")
                              if r["latched"] else "no")
    return s


# ---------------------------------------------------------------- tables


def table(results, names, title):
    groups = [("RT60 0.1-0.3 s", 0.1, 0.3), ("RT60 0.3-0.5 s", 0.3, 0.5), ("RT60 0.5-0.8 s", 0.5, 0.81)]
    lines = ["**%s** (%d cases of 12 s; ERLE over single talk from 3 s to 11 s, median / worst)" % (title, len(results)), "",
             "| canceller | latched right within 2 s | latch time median / worst | " +
             " | ".join("ERLE %s" % g[0] for g in groups) +
             " | near-end loss, TV silent (median / worst) | near-end loss, double talk (median / worst) |",
             "|---|---|---|" + "---|" * len(groups) + "---|---|"]
    for name in names:
        rs = [(row, row["results"][name]) for row in results if name in row["results"]]
        cells = [name]
        if "latched" in rs[0][1]:
            ok = [r for _, r in rs if r["right_delay"] and r["latched_at_s"] is not None and r["latched_at_s"] <= 2.0]
            cells.append("%d / %d" % (len(ok), len(rs)))
            times = [r["latched_at_s"] for _, r in rs if r["latched"]]
            cells.append("%.2f s / %s" % (np.median(times), "%.2f s" % max(times) if len(times) == len(rs) else "never")
                         if times else "never")
        else:
            cells += ["(given the delay)", "-"]
        for _, lo, hi in groups:
            e = [r["erle_db"] for row, r in rs if lo <= row["rt60"] < hi]
            cells.append("%.1f / %.1f dB" % (np.median(e), min(e)) if e else "-")
        for key in ["near_loss_silence_db", "near_loss_double_talk_db"]:
            v = [r[key] for _, r in rs if key in r]
            cells.append("%.1f / %.1f dB" % (np.median(v), max(v)) if v else "-")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def erle_latched_right(results, names):
    """ERLE per band over the cases the stream latched at the right delay (the
    peers, given the delay, over every case): the eraser apart from the aligner."""
    groups = [("RT60 0.1-0.3 s", 0.1, 0.3), ("RT60 0.3-0.5 s", 0.3, 0.5), ("RT60 0.5-0.8 s", 0.5, 0.81)]
    lines = ["| canceller: ERLE where latched at the right delay (cases) | " + " | ".join(g[0] for g in groups) + " |",
             "|---|" + "---|" * len(groups)]
    for name in names:
        rs = [(row, row["results"][name]) for row in results if name in row["results"]]
        rs = [(row, r) for row, r in rs if r.get("right_delay", True)]
        cells = ["%s (%d)" % (name, len(rs))]
        for _, lo, hi in groups:
            e = [r["erle_db"] for row, r in rs if lo <= row["rt60"] < hi]
            cells.append("%.1f / %.1f dB" % (np.median(e), min(e)) if e else "-")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def by_content(results, names):
    lines = ["| configuration | " + " | ".join("%s: right within 2 s / wrong delay / never" % c for c in CONTENTS) + " |",
             "|---|" + "---|" * len(CONTENTS)]
    for name in names:
        cells = [name]
        for c in CONTENTS:
            rs = [row["results"][name] for row in results if row["content"] == c and name in row["results"]]
            if not rs or "latched" not in rs[0]:
                break
            ok = sum(1 for r in rs if r["right_delay"] and r["latched_at_s"] is not None and r["latched_at_s"] <= 2.0)
            wrong = sum(1 for r in rs if r["latched"] and not r["right_delay"])
            never = sum(1 for r in rs if not r["latched"])
            cells.append("%d / %d / %d" % (ok, wrong, never))
        else:
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def picture(results, split, work, path, name):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    row = next((r for r in results if r["content"] == "programme" and r["talk"]), results[0])
    d = os.path.join(work, split, row["name"])
    mic = read_raw(os.path.join(d, "mic.raw"))
    echo = read_raw(os.path.join(d, "echo.raw"))
    near = read_raw(os.path.join(d, "near.raw"))
    noise = read_raw(os.path.join(d, "noise.raw"))
    outs = {name: read_raw(os.path.join(d, "out_%s.raw" % name))}
    for peer in ["speexdsp", "webrtc"]:
        p = os.path.join(d, "out_%s.raw" % peer)
        if os.path.exists(p) and peer in row["results"]:
            lag = row["results"][peer]["latency_samples"]
            outs[peer] = np.concatenate([read_raw(p)[lag:], np.zeros(lag)])
    t = np.arange(len(mic)) / RATE
    fig, ax = plt.subplots(3, 1, figsize=(11, 7.5), sharex=True)
    ax[0].plot(t, mic / 32768, lw=0.3, color="0.5", label="microphone")
    ax[0].plot(t, near / 32768, lw=0.3, color="tab:green", label="near-end speech alone")
    ax[0].set_title("%s: %s, RT60 %.2f s, echo delay %.0f ms" % (row["name"], row["content"], row["rt60"], row["true_delay_ms"]))
    ax[0].legend(loc="upper right", fontsize=8)
    ax[1].plot(t, outs[name] / 32768, lw=0.3, color="tab:blue", label="output (%s)" % name)
    ax[1].plot(t, (outs[name] - near - noise) / 32768, lw=0.3, color="tab:red", label="residual echo")
    r = row["results"][name]
    if r["latched"]:
        for a in ax:
            a.axvline(r["latched_at_s"], color="k", lw=0.8, ls="--")
    ax[1].legend(loc="upper right", fontsize=8)
    frame = RATE // 10
    for label, out in outs.items():
        k = len(mic) // frame
        e = (echo[: k * frame].reshape(k, frame) ** 2).sum(1)
        left = ((out[: k * frame] - near[: k * frame] - noise[: k * frame]).reshape(k, frame) ** 2).sum(1)
        ratio = 10 * np.log10((e + 1) / (left + 1))
        ratio[e < np.mean(e) * 1e-2] = np.nan  # no echo to speak of (the TV is silent)
        ax[2].plot(np.arange(k) * 0.1, ratio, label=label, lw=1)
    ax[2].set_ylim(-10, 45)
    ax[2].set_ylabel("echo / residual (dB)")
    ax[2].set_xlabel("time (s); dashed: latched")
    ax[2].legend(loc="upper left", fontsize=8)
    ax[2].grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print("evaluate.py: wrote %s" % path)


def callgrind_instructions(cmd, functions):
    """Instructions executed inside `functions` (callgrind --toggle-collect)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        toggles = ["--toggle-collect=%s" % f for f in functions]
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + toggles + cmd,
                       check=True, capture_output=True)
        for line in open(out):
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in the callgrind output")


def cost(args, configs):
    """Instructions per microphone sample: aligning (a microphone unrelated to
    the reference, so the stream never latches), latched (the alignment given,
    only the eraser runs) and the peers, on 10 s of held-out programme audio."""
    cache = os.path.join(cache_root(), "echo-eval")
    case = next(c for c in make_cases("heldout", cache, False) if c["content"] == "programme")
    case = dict(case, device_delay_ms=100, mic_start_ms=0)
    streams = render(case, "heldout", cache)
    rng = np.random.default_rng(7)
    unrelated = np.clip(rng.standard_normal(N) * 3000, -32768, 32767).astype(np.int16)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        f = lambda name: os.path.join(tmp, name)
        write_wav(f("mic.wav"), streams["mic"])
        write_wav(f("ref.wav"), streams["ref"])
        write_wav(f("unrelated.wav"), unrelated)
        write_raw(f("mic.raw"), streams["mic"])
        write_raw(f("ref.raw"), streams["ref"])
        fn = ["voxlet::echo_canceller_process*", "voxlet::echo_canceller_flush*"]
        for name, config in configs:
            c = json.load(open(config)) if config.endswith(".json") else None
            if c is None:
                sys.exit("evaluate.py --cost: give the configurations as JSON")
            align = callgrind_instructions([args.voxlet, "echo-cancel", f("unrelated.wav"), f("ref.wav"), f("o.wav"),
                                            "--config", config], fn)
            value = c.get("value", c)
            value["precomputed_alignment"] = int(streams["delay"])
            with open(f("given.json"), "w") as g:
                json.dump(value, g)
            latched = callgrind_instructions([args.voxlet, "echo-cancel", f("mic.wav"), f("ref.wav"), f("o.wav"),
                                              "--config", f("given.json")], fn)
            rows.append((name, align / N, latched / N))
        for peer, fns in [("speexdsp", ["speex_echo_cancellation", "speex_preprocess_run"]),
                          ("webrtc", ["webrtc::AudioProcessingImpl::ProcessStream(webrtc::AudioFrame*)",
                                      "webrtc::AudioProcessingImpl::ProcessReverseStream(webrtc::AudioFrame*)"])]:
            n = callgrind_instructions([args.runner, peer, f("mic.raw"), f("ref.raw"), str(streams["delay"]),
                                        f("o.raw")], fns)
            rows.append((peer, None, n / N))
    lines = ["**Instructions per microphone sample** (valgrind --tool=callgrind, x86-64, 10 s at 16 kHz)", "",
             "| canceller | aligning | latched (erasing) |", "|---|---|---|"]
    for name, a, l in rows:
        lines.append("| %s | %s | %.0f |" % (name, "%.0f" % a if a is not None else "- (given the delay)", l))
    print("\n".join(lines))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--voxlet", required=True)
    p.add_argument("--runner", required=True, help="the echo_eval_run program")
    p.add_argument("--config", action="append", required=True, metavar="NAME=FILE",
                   help="an EchoCancellerConfig (JSON or .bin) to evaluate, repeatable")
    p.add_argument("--split", choices=["tuning", "heldout"], default="heldout")
    p.add_argument("--work", default=os.path.join(cache_root(), "echo-eval", "work"))
    p.add_argument("--quick", action="store_true", help="every fifth case only")
    p.add_argument("--no-peers", action="store_true")
    p.add_argument("--json", help="write every number here")
    p.add_argument("--png", help="picture of one case (the first configuration)")
    p.add_argument("--cost", action="store_true", help="only the instructions per sample, under valgrind")
    p.add_argument("--jobs", type=int, default=1, help="cases run at once (one process each)")
    args = p.parse_args()
    check_splits_disjoint()
    configs = [tuple(c.split("=", 1)) for c in args.config]
    if args.cost:
        cost(args, configs)
        return
    results = evaluate(args, args.split, configs)
    names = [n for n, _ in configs] + ([] if args.no_peers else ["speexdsp", "webrtc"])
    print()
    print(table(results, names, "%s split" % args.split))
    print()
    print(by_content(results, names))
    print()
    print(erle_latched_right(results, names))
    if args.json:
        import importlib.metadata
        versions = {p: importlib.metadata.version(p) for p in ["numpy", "scipy", "pyroomacoustics", "matplotlib"]}
        versions["espeak-ng"] = subprocess.run(["espeak-ng", "--version"], capture_output=True,
                                               text=True).stdout.strip()
        with open(args.json, "w") as f:
            json.dump({"split": args.split, "configs": dict(configs), "versions": versions, "cases": results},
                      f, indent=1)
    if args.png:
        picture(results, args.split, args.work, args.png, configs[0][0])


if __name__ == "__main__":
    main()
