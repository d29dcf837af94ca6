#!/usr/bin/env python3
"""What limits the project's echo canceller on the evaluation's cases (run
through `bench/echo/run.sh --limits`; see bench/echo/README.md). Three parts,
each a Markdown table on one split (default tuning):

  * the aligner: per content, how peaked the cross spectrum of the slope bits
    is (its largest part over its mean) and what that leaves of the inverse
    transform's peak after the int16 pipeline's block exponent (about
    2^13 * mean / max counts); beside it, how often a float correlation of the
    same bits over the recommended windows finds the true delay (within 1 ms)
    when the delay is inside the first window that covers it;
  * the echo path: echo over the residual of the best static linear filter
    (4096 taps, least squares over the whole case, knowing the delay) with
    the set's loudspeaker and with its saturation taken out, beside the echo
    to noise ratio: what a linear canceller can reach on these files;
  * the eraser alone: the project's stream given the true delay
    (precomputed_alignment) with each eraser window and smoothing given by
    --eraser SUPPORT_MS:PASSES, ERLE and near-end loss as evaluate.py measures
    them.

Only cases whose echo trails the reference (delay >= 0) take part: a
precomputed alignment cannot pair a leading echo.
"""

import argparse
import json
import os
import subprocess
import tempfile

import numpy as np

import evaluate as ev

RATE = ev.RATE


def slope_bits(x):
    x = x.astype(np.int32)
    prev = np.concatenate([[0], x[:-1]])
    return np.where(x >= prev, 1.0, -1.0)


def aligner_rows(cases, streams, config):
    a = config["value"]["aligner_config"]
    h = a["max_reference_signal_ms"] * RATE // 1000
    g = a["max_mixed_signal_ms"] * RATE // 1000
    step = a["signal_step_ms"] * RATE // 1000
    n = 1 << int(np.ceil(np.log2(h + g - 1)))
    out = {}
    for c, st in zip(cases, streams):
        rb = slope_bits(st["ref"][:h])
        mbits = slope_bits(st["mic"])
        # Without sliding, estimate k compares mixed bits [k step, k step + g)
        # with the first h reference bits: it covers delays
        # k step - (h - g - 1) ... k step - 1. The first one that covers the
        # true delay is the one that can find it.
        k = 0
        while k * step - 1 < st["delay"]:
            k += 1
        if k * step - (h - g - 1) > st["delay"] or k * step + g > len(mbits):
            continue
        R = np.fft.rfft(rb, n)
        M = np.fft.rfft(mbits[k * step:k * step + g], n)
        p = R * np.conj(M)
        parts = np.maximum(np.abs(p.real), np.abs(p.imag))
        s = np.abs(np.fft.irfft(p, n)[: h - g + 1])
        peak = int(np.argmax(s[1:h - g]) + 1)
        found = k * step - peak
        r = out.setdefault(c["content"], {"ratio": [], "lsb": [], "right": 0, "cases": 0})
        r["ratio"].append(parts.max() / parts.mean())
        r["lsb"].append(2 ** 13 * np.abs(p).mean() / parts.max())
        r["right"] += int(abs(found - st["delay"]) <= RATE // 1000)
        r["cases"] += 1
    lines = ["| content | cross spectrum, largest part / mean (median) | inverse peak after the block exponent (median, counts) | float correlation at the true delay (within 1 ms) |",
             "|---|---|---|---|"]
    for content in ev.CONTENTS:
        r = out.get(content)
        if r:
            lines.append("| %s | %.0f | %.0f | %d / %d |" % (content, np.median(r["ratio"]), np.median(r["lsb"]), r["right"], r["cases"]))
    return "\n".join(lines)


def static_fir_erle(ref, echo, delay, mask, taps=4096, lead=32):
    """Echo over the residual of the least-squares FIR (taps, starting `lead`
    samples before the delay) from the reference to the echo."""
    src = np.zeros(len(echo))
    start = delay - lead
    if start >= 0:
        seg = ref[: len(echo) - start]
        src[start:start + len(seg)] = seg
    else:
        seg = ref[-start:-start + len(echo)]
        src[: len(seg)] = seg
    nfft = 2 * len(src)
    X = np.fft.rfft(src, nfft)
    E = np.fft.rfft(echo, nfft)
    import scipy.linalg
    import scipy.signal
    r = np.fft.irfft(np.abs(X) ** 2, nfft)[:taps]
    p = np.fft.irfft(np.conj(X) * E, nfft)[:taps]
    r[0] *= 1 + 1e-9
    h = scipy.linalg.solve_toeplitz(r, p)
    res = echo - scipy.signal.fftconvolve(src, h)[: len(echo)]
    return ev.db(np.sum(echo[mask] ** 2) / max(np.sum(res[mask] ** 2), 1e-9))


def erle_mask(st):
    echo, near = st["echo"].astype(float), st["near"].astype(float)
    mask = np.zeros(len(echo), dtype=bool)
    mask[int(ev.ERLE_SPAN[0] * RATE):int(ev.ERLE_SPAN[1] * RATE)] = True
    mask[int(ev.FAR_GAP[0] * RATE):int(ev.FAR_GAP[1] * RATE)] = False
    mask &= near == 0
    e_lvl = np.convolve(echo ** 2, np.ones(320) / 320, mode="same")
    return mask & (e_lvl > np.mean(echo ** 2) * 1e-3)


BANDS = [("RT60 0.1-0.3 s", 0.1, 0.3), ("RT60 0.3-0.5 s", 0.3, 0.5), ("RT60 0.5-0.8 s", 0.5, 0.81)]


def band_cells(cases, values):
    cells = []
    for _, lo, hi in BANDS:
        v = [x for c, x in zip(cases, values) if lo <= c["rt60"] < hi]
        cells.append("%.1f / %.1f dB" % (np.median(v), np.min(v)) if v else "-")
    return cells


def path_rows(cases, streams, split, cache):
    import scipy.signal
    sat, lin, none = [], [], []
    saturating = ev.loudspeaker
    linear = lambda x: scipy.signal.sosfilt(
        scipy.signal.butter(4, [120, 7000], btype="bandpass", fs=RATE, output="sos"), x)
    for c, st in zip(cases, streams):
        mask = erle_mask(st)
        ref = st["ref"].astype(float)
        sat.append(static_fir_erle(ref, st["echo"].astype(float), st["delay"], mask))
        ev.loudspeaker = linear
        try:
            st2 = ev.render(c, split, cache)
        finally:
            ev.loudspeaker = saturating
        lin.append(static_fir_erle(ref, st2["echo"].astype(float), st2["delay"], mask))
        none.append(ev.db(np.sum(st["echo"][mask].astype(float) ** 2) / np.sum(st["noise"][mask].astype(float) ** 2)))
    lines = ["| echo path (median / worst) | " + " | ".join(b[0] for b in BANDS) + " |", "|---|---|---|---|"]
    lines.append("| best static linear filter, the set's loudspeaker | " + " | ".join(band_cells(cases, sat)) + " |")
    lines.append("| the same without the loudspeaker's saturation | " + " | ".join(band_cells(cases, lin)) + " |")
    lines.append("| echo over the noise floor | " + " | ".join(band_cells(cases, none)) + " |")
    return "\n".join(lines)


def eraser_rows(args, cases, streams, erasers):
    rows = {e: [] for e in erasers}
    with tempfile.TemporaryDirectory() as tmp:
        for c, st in zip(cases, streams):
            ev.write_raw(os.path.join(tmp, "mic.raw"), st["mic"])
            ev.write_raw(os.path.join(tmp, "ref.raw"), st["ref"])
            for e in erasers:
                support, passes = (int(v) for v in e.split(":"))
                config = {"type": "EchoCancellerConfig", "value": {
                    "eraser_config": {"support_ms": support, "frequency_smoothing_iterations": passes},
                    "precomputed_alignment": int(st["delay"])}}
                with open(os.path.join(tmp, "c.json"), "w") as f:
                    json.dump(config, f)
                subprocess.run([args.voxlet, "model", "build", os.path.join(tmp, "c.json"), os.path.join(tmp, "c.bin")],
                               check=True, capture_output=True)
                subprocess.run([args.runner, "voxlet", os.path.join(tmp, "c.bin"), os.path.join(tmp, "mic.raw"),
                                os.path.join(tmp, "ref.raw"), os.path.join(tmp, "out.raw")], check=True, capture_output=True)
                rows[e].append(ev.measures(st, ev.read_raw(os.path.join(tmp, "out.raw"))))
    lines = ["| eraser given the true delay: window, smoothing passes | " + " | ".join("ERLE " + b[0] for b in BANDS) +
             " | near-end loss, double talk (median / worst) |", "|---|---|---|---|---|"]
    for e in erasers:
        support, passes = e.split(":")
        dt = [m["near_loss_double_talk_db"] for m in rows[e] if "near_loss_double_talk_db" in m]
        lines.append("| %s ms, %s | " % (support, passes) + " | ".join(band_cells(cases, [m["erle_db"] for m in rows[e]])) +
                     " | %.1f / %.1f dB |" % (np.median(dt), np.max(dt)))
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--voxlet", required=True)
    p.add_argument("--runner", required=True)
    p.add_argument("--split", choices=["tuning", "heldout"], default="tuning")
    p.add_argument("--aligner-config", default="testdata/echo_canceller/default_config.json",
                   help="JSON whose aligner windows the float correlation uses")
    p.add_argument("--eraser", action="append", default=[], metavar="SUPPORT_MS:PASSES")
    args = p.parse_args()
    cache = os.path.join(ev.cache_root(), "echo-eval")
    cases, streams = [], []
    for c in ev.make_cases(args.split, cache, False):
        st = ev.render(c, args.split, cache)
        if st["delay"] >= 0:
            cases.append(c)
            streams.append(st)
    print("**What limits the echo canceller** (%s split, the %d cases whose echo trails the reference; "
          "ERLE as evaluate.py measures it)" % (args.split, len(cases)))
    print()
    print(aligner_rows(cases, streams, json.load(open(args.aligner_config))))
    print()
    print(path_rows(cases, streams, args.split, cache))
    if args.eraser:
        print()
        print(eraser_rows(args, cases, streams, args.eraser))


if __name__ == "__main__":
    main()
