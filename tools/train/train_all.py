#!/usr/bin/env python3
"""Trains the endpointer and the "hey cadence" hotword models on synthetic
speech and writes them as model files.

  tools/train/train_all.py --out testdata/models

Steps: synthesise the train, validation and held-out streams (espeak-ng
speech over sox backgrounds, see streams.py); compute their features with
the library's front end (`voxlet features`); train the networks in float
(numpy); quantise them to the native int8 format; evaluate the integer
networks exactly as the engine does and choose the thresholds on the
validation split; write the JSON descriptions and build the model files
with `voxlet model build` (which seals each with its checksum).

Everything is seeded: the same command gives the same files. Runs in about
six minutes on two cores.
"""

import argparse
import json
import multiprocessing
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, HERE)

import trainenv  # noqa: E402

trainenv.enter()

# One BLAS thread per training process: as fast as more threads for these
# small networks (several times faster than an oversubscribed machine), and
# the sums then do not depend on the machine's core count.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import numpy as np  # noqa: E402

import corpus  # noqa: E402
import data  # noqa: E402
import export_tflite  # noqa: E402
import models  # noqa: E402
import nn  # noqa: E402
import scoring  # noqa: E402
import speaker  # noqa: E402

# Front end shared by both models: 25 ms frames every 10 ms, 32 mel channels,
# noise reduction, time-domain gain control and fixed-point PCAN.
FRONTEND = dict(frame_step_ms=10, frame_size_ms=25, channels=32, lower_hz=125.0, upper_hz=7500.0)

# "negatives": validation voices and texts without hotwords or confusable
# phrases (2 hours), so that the fine threshold is placed on enough negative
# audio to resolve the false-accept target.
# "backgrounds": music and babble alone at speech levels (160 minutes), which
# the endpointer trains on besides "train"; "valbackgrounds": the same kind
# of audio for validation (27 minutes), where the endpointer's state machine
# is chosen to keep false segments few.
STREAMS = {"train": 900, "validation": 80, "heldout": 40, "negatives": 180, "backgrounds": 240,
           "valbackgrounds": 40}
STREAM_SECONDS = 40.0

# Endpointer: one step per frame, a window of 10 frames before and 3 after.
EP = dict(left=10, right=3, hidden=[64, 32], epochs=8, per_epoch=150000, lr=2e-3)
EP_MACHINE = dict(endpoint_margin=20, onset_window=15, speech_on_window=40, offset_window=15,
                  onset_detect_dur=9, onset_confirm_dur=8, on_maintain_dur=10, offset_confirm_dur=12)
# State machine settings tried on validation (margins and speech-holding
# windows in steps), and on how many streams.
EP_MARGINS = [3, 6, 10]
EP_SPEECH_ON = [(40, 10), (25, 6)]
EP_OFFSET = [(15, 12), (35, 30)]
EP_ONSET = [(15, 9, 8), (8, 4, 4)]
EP_MACHINE_STREAMS = 30
# Weight of the false segments per hour on backgrounds alone (against the
# goal of 60 per hour) in the choice of the state machine.
EP_BACKGROUND_WEIGHT = 1.0
# Thresholds tried, above the one of the best balanced frame accuracy.
EP_THRESHOLD_STEPS = [0.0, 0.05, 0.1, 0.15, 0.2, 0.25]

# Hotword: one step every 3 frames; the fine network sees 37 frames, the
# coarse one 18.
HOT_STEP = 3
FINE = dict(left=30, right=6, hidden=[192, 96], epochs=25, per_epoch=200000, lr=2e-3)
COARSE = dict(left=14, right=3, hidden=[48], epochs=8, per_epoch=150000, lr=3e-3)
HOT = dict(smoothing_frames=9, target_threshold=0.05, sliding_frames=150, rewind_frames=150,
           coarse_pad_steps=20)
# When choosing the fine threshold on validation audio: acceptable false
# accepts per hour away from confusable phrases, and the weight of a false
# accept on a confusable phrase ("say cadence", "hey Kate, dance", ...)
# against a missed hotword.
TARGET_FA_PER_HOUR = 0.5
CONFUSABLE_FA_WEIGHT = 2.0
BATCH = 256


def log(msg):
    print(msg, flush=True)


# --------------------------------------------------------------------------
# Training helpers


def sampler(split, centres, labels, left, right, per_epoch, class_weights, seed, groups=None):
    """Minibatches of random windows, drawn afresh each epoch: uniformly, or
    with groups = [(frame mask over centres, share of each epoch), ...]."""

    def batches(epoch):
        rng = np.random.default_rng([seed, epoch])
        if groups is None:
            pick = rng.choice(len(centres), min(per_epoch, len(centres)), replace=False)
        else:
            parts = []
            for mask, share in groups:
                pool = np.nonzero(mask)[0]
                parts.append(rng.choice(pool, min(len(pool), int(per_epoch * share)), replace=False))
            pick = np.concatenate(parts)
            rng.shuffle(pick)
        for i in range(0, len(pick), BATCH):
            sel = pick[i:i + BATCH]
            y = labels[sel].astype(np.int64)
            yield split.windows(centres[sel], left, right), y, class_weights[y].astype(np.float32)

    return batches


def calibration(split, centres, left, right, n, seed):
    rng = np.random.default_rng(seed)
    return split.windows(rng.choice(centres, min(n, len(centres)), replace=False), left, right)


def float_q15(net, x):
    """Float network posteriors in Q15, as a float output would give them."""
    return np.minimum((nn.softmax(net.forward(x)) * 32768).astype(np.int64), 32767)


# --------------------------------------------------------------------------
# Endpointer


def train_endpointer(train, val, val_backgrounds, seed):
    t0 = time.time()
    L, R = EP["left"], EP["right"]
    centres = train.centres(R)
    labels = train.speech[centres].astype(np.int64)
    share = labels.mean()
    weights = np.array([0.5 / (1 - share), 0.5 / share])
    mean, std = train.input_stats(L, R, seed=seed)
    net = nn.Network([train.channels * (L + R + 1)] + EP["hidden"] + [2], np.random.default_rng(seed), mean, std)
    log("endpointer: %d train frames, %.0f%% speech" % (len(centres), 100 * share))
    nn.train(net, sampler(train, centres, labels, L, R, EP["per_epoch"], weights, seed), EP["epochs"], EP["lr"],
             log=log)
    layers = nn.quantize(net, calibration(train, centres, L, R, 20000, seed))

    # Validation posteriors, integer and float.
    post_int, post_float, truth, per_stream = [], [], [], []
    for k in range(len(val.streams)):
        x, local = val.stream_windows(k, L, R, 1)
        pi = nn.int_posteriors(layers, x)[:, 1]
        pf = float_q15(net, x)[:, 1]
        post_int.append(pi)
        post_float.append(pf)
        truth.append(val.streams[k]["speech"][local])
        per_stream.append((pi, val.streams[k]["speech"][local]))
    pi, pf, y = np.concatenate(post_int), np.concatenate(post_float), np.concatenate(truth)

    def accuracy(p, thr):
        d = (p >= scoring.q15(thr)).astype(np.int8)
        return float(((d == 1) & (y == 1)).sum() / max((y == 1).sum(), 1) * 0.5 +
                     ((d == 0) & (y == 0)).sum() / max((y == 0).sum(), 1) * 0.5)

    grid = np.round(np.arange(0.05, 0.96, 0.01), 2)
    accs = [accuracy(pi, t) for t in grid]
    balanced_thr = float(grid[int(np.argmax(accs))])
    # Validation backgrounds alone (music, babble, noise at speech levels).
    background = []
    for k in range(len(val_backgrounds.streams)):
        x, local = val_backgrounds.stream_windows(k, L, R, 1)
        background.append((nn.int_posteriors(layers, x)[:, 1], val_backgrounds.streams[k]["speech"][local]))
    # The threshold and the state machine together: the settings that give
    # the best segments (onset error, utterances split at short pauses,
    # false segments, then frame accuracy; see segment_quality) on part of
    # validation, with the false segments on the validation backgrounds
    # alone counted as well; thresholds from the one of the best balanced
    # frame accuracy upwards (music and babble are what a higher one keeps
    # out).
    best = None
    for thr in [round(balanced_thr + d, 2) for d in EP_THRESHOLD_STEPS]:
        for cfg in machine_grid():
            machine = scoring.EndpointerMachine(**cfg)
            q = segment_quality(val, per_stream[:EP_MACHINE_STREAMS], thr, machine)
            if background:
                qb = segment_quality(val_backgrounds, background, thr, machine)
                q["background_false_per_hour"] = qb["false_per_hour"]
                q["cost"] += EP_BACKGROUND_WEIGHT * qb["false_per_hour"] / 60
            if best is None or q["cost"] < best[0]["cost"] - 1e-9:
                best = (q, cfg, thr)
    quality, machine_cfg, thr = best
    raw_int = float(((pi >= scoring.q15(thr)) == y).mean())
    raw_float = float(((pf >= scoring.q15(thr)) == y).mean())
    machine_acc = quality["frame_accuracy"]
    log("endpointer: state machine on validation: onset error median %.0f ms, p90 %.0f ms; %.1f%% of "
        "utterances split; %.0f false segments per hour (%.0f on backgrounds alone)" % (
            quality["onset_median_ms"], quality["onset_p90_ms"], 100 * quality["split_rate"],
            quality["false_per_hour"], quality.get("background_false_per_hour", float("nan"))))
    result = dict(threshold=thr, balanced_threshold=balanced_thr, frame_accuracy_int8=raw_int,
                  frame_accuracy_float=raw_float,
                  machine=machine_cfg, machine_frame_accuracy=machine_acc, machine_segments=quality)
    log("endpointer: trained and tuned in %.0f s" % (time.time() - t0))
    log("endpointer: threshold %.2f, validation frame accuracy %.4f (float %.4f); state machine margin %d, "
        "speech window %d: frame accuracy %.4f" % (thr, raw_int, raw_float, machine_cfg["endpoint_margin"],
                                                  machine_cfg["speech_on_window"], machine_acc))
    return dict(layers=layers, result=result, net=net)


def machine_grid():
    """State machine settings tried on validation."""
    for margin in EP_MARGINS:
        for window, maintain in EP_SPEECH_ON:
            for offset_window, offset_confirm in EP_OFFSET:
                for onset_window, detect, confirm in EP_ONSET:
                    yield dict(EP_MACHINE, endpoint_margin=margin, speech_on_window=window,
                               on_maintain_dur=maintain, offset_window=offset_window,
                               offset_confirm_dur=offset_confirm, onset_window=onset_window,
                               onset_detect_dur=detect, onset_confirm_dur=confirm)


def segment_quality(split, per_stream, thr, machine):
    """Segments of the machine against the utterances of the first streams.

    onset error: a segment's start against the start of the first utterance
    it overlaps (absolute; median and 90th percentile); split: an utterance
    overlapped by more than one segment; false segment: one that overlaps no
    utterance. cost weighs them against the goals (40 ms, 120 ms, 5 %, 60 per
    hour) and adds the frame error."""
    onsets, splits, utterances, false, agree, total, hours = [], 0, 0, 0, 0, 0, 0.0
    for k, (p, t) in enumerate(per_stream):
        st = split.streams[k]
        times = st["times"][: len(p)]
        c = scoring.endpointer_classes((p >= scoring.q15(thr)).astype(np.int8), machine)
        agree += int((c == t).sum())
        total += len(t)
        hours += len(t) * 0.01 / 3600
        segs = [(times[a], times[b] + 0.01) for a, b in scoring.segments(c)]
        utts = [(u["start"], u["end"]) for u in st["meta"]["utterances"]]
        used = set()
        for a, b in segs:
            over = [i for i, (ua, ub) in enumerate(utts) if a < ub and b > ua]
            if not over:
                false += 1
                continue
            if over[0] not in used:
                onsets.append(abs(a - utts[over[0]][0]) * 1000)
            used.update(over)
        for ua, ub in utts:
            n = sum(1 for a, b in segs if a < ub and b > ua)
            utterances += 1
            splits += n > 1
    on = np.array(onsets) if onsets else np.array([1e3])
    q = dict(onset_median_ms=float(np.median(on)), onset_p90_ms=float(np.percentile(on, 90)),
             split_rate=splits / max(utterances, 1), false_per_hour=false / max(hours, 1e-9),
             frame_accuracy=agree / max(total, 1))
    q["cost"] = (q["onset_median_ms"] / 40 + q["onset_p90_ms"] / 120 + q["split_rate"] / 0.05 +
                 q["false_per_hour"] / 60 + 10 * (1 - q["frame_accuracy"]))
    return q


# --------------------------------------------------------------------------
# Hotword


def hot_params():
    F = HOT_STEP
    smooth = max(1, HOT["smoothing_frames"] // F)
    thr = scoring.q15(HOT["target_threshold"])
    windows = [1, smooth, smooth, smooth]
    thresholds = [0, thr, thr, thr]
    return dict(target_ids=[1, 2, 3], coarse_windows=windows, fine_windows=windows,
                coarse_thresholds=thresholds, fine_thresholds=thresholds,
                sliding=max(1, HOT["sliding_frames"] // F))


def train_hotword_net(train, desc, seed, name):
    L, R = desc["left"], desc["right"]
    centres = train.centres(R)
    labels = train.targets[centres].astype(np.int64)
    mean, std = train.input_stats(L, R, seed=seed)
    net = nn.Network([train.channels * (L + R + 1)] + desc["hidden"] + [4], np.random.default_rng(seed), mean,
                     std)
    log("%s: %d train frames, %d on hotword targets" % (name, len(centres), int((labels > 0).sum())))
    weights = np.ones(4)
    # Each epoch: hotword targets, hard negatives (the rest of hotword
    # utterances and the confusable phrases), other speech, and the rest.
    kind = train.kind[centres]
    speech = train.speech[centres] > 0
    hard = (labels == 0) & ((kind == 1) | (kind == 2))
    groups = [(labels > 0, 0.35), (hard, 0.25), ((labels == 0) & ~hard & speech, 0.2),
              ((labels == 0) & ~hard & ~speech, 0.2)]
    nn.train(net, sampler(train, centres, labels, L, R, desc["per_epoch"], weights, seed, groups), desc["epochs"],
             desc["lr"], log=log)
    layers = nn.quantize(net, calibration(train, centres, L, R, 20000, seed))
    return net, layers


def stream_posteriors(split, net, layers, desc):
    out = []
    for k in range(len(split.streams)):
        x, local = split.stream_windows(k, desc["left"], desc["right"], HOT_STEP)
        out.append((nn.int_posteriors(layers, x), float_q15(net, x), local))
    return out


def hotword_events(split, k, local, det_steps):
    """Counts of one stream: hits, hotwords, false accepts near confusable
    phrases, other false accepts, confusable phrases, seconds of audio."""
    s = split.streams[k]
    times = s["times"]
    det_times = times[local[det_steps]] if len(det_steps) else np.zeros(0)
    utts = s["meta"]["utterances"]
    hot = [(u["hotword_start"] - 0.1, u["hotword_end"] + 1.0) for u in utts if u["kind"] == "hotword"]
    confusable = [(u["start"] - 0.3, u["end"] + 1.0) for u in utts if u["kind"] == "confusable"]
    hits = sum(1 for a, b in hot if np.any((det_times >= a) & (det_times <= b)))
    outside = [t for t in det_times if not any(a - 0.3 <= t <= b + 0.5 for a, b in hot)]
    fa = scoring.merge_times(outside, 1.0)
    fa_conf = sum(1 for t in fa if any(a <= t <= b for a, b in confusable))
    return hits, len(hot), fa_conf, len(fa) - fa_conf, len(confusable), s["meta"]["duration"]


def evaluate_cascade(split, coarse_post, fine_post, coarse_thr, fine_thr, which):
    """Detection rate and false accepts; which: 0 int8, 1 float posteriors."""
    hot = hot_params()
    counts = np.zeros(6)
    for k in range(len(split.streams)):
        det, _ = scoring.cascade(coarse_post[k][which], fine_post[k][which], hot, coarse_thr, fine_thr,
                                 HOT["rewind_frames"] // HOT_STEP, HOT["coarse_pad_steps"])
        counts += hotword_events(split, k, fine_post[k][2], det)
    hits, total, fa_conf, fa_other, n_conf, seconds = counts
    return dict(detection_rate=hits / max(total, 1), hotwords=int(total),
                false_accepts=int(fa_conf + fa_other), false_accepts_per_hour=(fa_conf + fa_other) * 3600.0 / seconds,
                confusable_false_accepts=int(fa_conf), confusable_phrases=int(n_conf),
                other_false_accepts=int(fa_other), hours=seconds / 3600.0)


def choose_thresholds(val, coarse_post, fine_post, neg, neg_coarse, neg_fine):
    hot = hot_params()
    # Coarse: let through nearly every validation hotword.
    peaks = []
    for k in range(len(val.streams)):
        cs = scoring.hotword_scores(coarse_post[k][0], hot["target_ids"], hot["coarse_windows"],
                                    hot["coarse_thresholds"], hot["sliding"])
        t = val.streams[k]["times"][coarse_post[k][2]]
        for u in val.streams[k]["meta"]["utterances"]:
            if u["kind"] == "hotword":
                sel = (t >= u["hotword_start"] - 0.1) & (t <= u["hotword_end"] + 1.0)
                peaks.append(int(cs[sel].max()) if np.any(sel) else 0)
    coarse_thr = float(np.clip(np.floor(np.percentile(peaks, 2) / 32768 * 100) / 100, 0.02, 0.5))
    # Fine: among the thresholds whose false accepts on ordinary audio (the
    # validation streams away from confusable phrases and the negative
    # streams) stay within the target, the one with the best detection rate
    # less twice the share of confusable phrases accepted (one false accept
    # on a phrase like "say cadence" weighs as two missed hotwords).
    grid = np.round(np.arange(0.02, 0.99, 0.01), 2)
    table = [(t, evaluate_cascade(val, coarse_post, fine_post, coarse_thr, t, 0),
              evaluate_cascade(neg, neg_coarse, neg_fine, coarse_thr, t, 0)) for t in grid]
    ok = [(r["detection_rate"] - CONFUSABLE_FA_WEIGHT * r["confusable_false_accepts"] /
           max(r["confusable_phrases"], 1), -t, t) for t, r, n in table
          if r["other_false_accepts"] + n["false_accepts"] <= TARGET_FA_PER_HOUR * (r["hours"] + n["hours"])]
    fine_thr = float(max(ok)[2] if ok else grid[-1])
    return coarse_thr, fine_thr, table


def train_hotword(train, val, neg, seed):
    t0 = time.time()
    coarse_net, coarse_layers = train_hotword_net(train, COARSE, seed + 1, "coarse")
    fine_net, fine_layers = train_hotword_net(train, FINE, seed + 2, "fine")
    coarse_post = stream_posteriors(val, coarse_net, coarse_layers, COARSE)
    fine_post = stream_posteriors(val, fine_net, fine_layers, FINE)
    neg_coarse = stream_posteriors(neg, coarse_net, coarse_layers, COARSE)
    neg_fine = stream_posteriors(neg, fine_net, fine_layers, FINE)
    coarse_thr, fine_thr, table = choose_thresholds(val, coarse_post, fine_post, neg, neg_coarse, neg_fine)
    r_int = evaluate_cascade(val, coarse_post, fine_post, coarse_thr, fine_thr, 0)
    r_neg = evaluate_cascade(neg, neg_coarse, neg_fine, coarse_thr, fine_thr, 0)
    r_float = evaluate_cascade(val, coarse_post, fine_post, coarse_thr, fine_thr, 1)
    log("hotword: trained and tuned in %.0f s; coarse threshold %.2f, fine threshold %.2f"
        % (time.time() - t0, coarse_thr, fine_thr))
    log("hotword: validation detection rate %.3f (float %.3f) of %d; false accepts in %.2f h: %d on "
        "%d confusable phrases (float %d), %d elsewhere (float %d)"
        % (r_int["detection_rate"], r_float["detection_rate"], r_int["hotwords"], r_int["hours"],
           r_int["confusable_false_accepts"], r_int["confusable_phrases"], r_float["confusable_false_accepts"],
           r_int["other_false_accepts"], r_float["other_false_accepts"]))
    log("hotword: %d false accepts in %.2f h of negative streams" % (r_neg["false_accepts"], r_neg["hours"]))
    return dict(coarse=coarse_layers, fine=fine_layers, coarse_threshold=coarse_thr, fine_threshold=fine_thr,
                result=dict(coarse_threshold=coarse_thr, fine_threshold=fine_thr, validation_int8=r_int,
                            validation_float=r_float, negatives_int8=r_neg,
                            sweep=[(t, round(r["detection_rate"], 4), r["confusable_false_accepts"],
                                    r["other_false_accepts"], n["false_accepts"]) for t, r, n in table]),
                nets=(coarse_net, fine_net))


# --------------------------------------------------------------------------
# Model files


def endpointer_document(ep):
    config = {
        "threshold": ep["result"]["threshold"],
        "num_targets": 2,
        "target_class": 1,
        "frontend_config": models.frontend_config(FRONTEND, EP["left"], EP["right"], 1),
        "ep_machine_config": dict(ep["result"]["machine"]),
    }
    return {"type": "DnnEndpointerDataFile",
            "value": {"config": config, "ep_nn_config": models.network_config(ep["layers"]),
                      "model_id": "voxlet-endpointer-synthetic-1"}}


def hotword_document(hw):
    F = HOT_STEP

    def scorer(threshold):
        return {
            "hotwords": [{"threshold": threshold, "target_ids": [1, 2, 3], "phrase": corpus.HOTWORD}],
            "targets": [{"smoothing_window_size": F, "threshold": 0.0}] +
                       [{"smoothing_window_size": HOT["smoothing_frames"], "threshold": HOT["target_threshold"]}] * 3,
            "sliding_window_size": HOT["sliding_frames"],
        }

    def nn_input(desc):
        return {"stacker": {"stacked_frame_left_context": desc["left"],
                            "stacked_frame_right_context": desc["right"]},
                "num_nn_input_channels": 1}

    left = max(FINE["left"], COARSE["left"])
    right = max(FINE["right"], COARSE["right"])
    config = {
        "flags": 0,
        "frontend_config": models.frontend_config(FRONTEND, left, right, F),
        "hotword_config": scorer(hw["fine_threshold"]),
        "hotword_frontend_to_nn_input": nn_input(FINE),
        "speaker_id_config": None,
        "speaker_id_frontend_to_nn_input": None,
        "coarse_hotword_config": scorer(hw["coarse_threshold"]),
        "coarse_hotword_frontend_to_nn_input": nn_input(COARSE),
        "rewind_frames": HOT["rewind_frames"],
        "coarse_pad_frames": HOT["coarse_pad_steps"],
        "audio_pad_ms": 0,
        "maximum_audio_preamble_ms": 2000,
    }
    return {"type": "MicroHotwordDataFile",
            "value": {"config": config, "hotword_nn_config": models.network_config(hw["fine"]),
                      "coarse_hotword_nn_config": models.network_config(hw["coarse"]),
                      "speaker_id_nn_config": None, "minor_version": 1,
                      "model_id": "voxlet-hey-cadence-synthetic-1"}}


# --------------------------------------------------------------------------


def _train_job(args):
    which, work, names, seed = args
    val = data.Split(work, names["validation"])
    if which == "endpointer":
        out = train_endpointer(data.Split(work, names["train"] + names["backgrounds"]), val,
                               data.Split(work, names["valbackgrounds"]), seed)
    else:
        out = train_hotword(data.Split(work, names["train"]), val, data.Split(work, names["negatives"]), seed)
    return which, out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="folder for the model files and their descriptions")
    parser.add_argument("--voxlet", default=None, help="the voxlet tool (default: build/tools/voxlet)")
    parser.add_argument("--work", default=None,
                        help="working folder, kept (default: a temporary one, removed); a rerun with the same "
                             "folder reuses the streams it holds, so give a fresh one after changing the corpus or seed")
    parser.add_argument("--seed", type=int, default=12)
    parser.add_argument("--jobs", type=int, default=2, help="processes (default 2)")
    parser.add_argument("--quick", action="store_true",
                        help="a small corpus and short training, to try the pipeline (not for the shipped models)")
    args = parser.parse_args()
    if args.quick:
        STREAMS.update(train=16, validation=8, heldout=6, negatives=4, backgrounds=4, valbackgrounds=4)
        for desc in (EP, FINE, COARSE):
            desc.update(epochs=2, per_epoch=30000)

    root = os.path.dirname(os.path.dirname(HERE))
    voxlet = os.path.abspath(args.voxlet or os.path.join(root, "build", "tools", "voxlet"))
    if not os.access(voxlet, os.X_OK):
        sys.exit("no voxlet tool at %s (build it: cmake --build build --target voxlet, or give --voxlet)" % voxlet)
    if shutil.which("sox") is None:
        sys.exit("sox is missing (scripts/bootstrap installs it)")
    os.makedirs(args.out, exist_ok=True)
    work = args.work or tempfile.mkdtemp(prefix="voxlet-train-")
    os.makedirs(work, exist_ok=True)
    t_start = time.time()
    try:
        fe_json = os.path.join(work, "frontend.json")
        fe_bin = os.path.join(work, "frontend.bin")
        models.write({"type": "FrontendConfig", "value": models.frontend_config(FRONTEND, 0, 0, 1)}, fe_json)
        models.build_plain(voxlet, fe_json, fe_bin)
        log("synthesising %s streams of %.0f s ..." % (", ".join("%d %s" % (n, s) for s, n in STREAMS.items()),
                                                       STREAM_SECONDS))
        names = data.generate(STREAMS, args.seed, work, voxlet, fe_bin, args.jobs, duration=STREAM_SECONDS)
        t_data = time.time() - t_start
        log("audio and features: %.0f s" % t_data)

        jobs = [("endpointer", work, names, args.seed), ("hotword", work, names, args.seed)]
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(min(args.jobs, 2)) as pool:
            results = dict(pool.map(_train_job, jobs, chunksize=1))
        ep, hw = results["endpointer"], results["hotword"]

        counts = utterance_counts(work, names)
        for split, c in counts.items():
            log("%s: %d hotwords from %d voices (%d by Piper voices); %d utterances not used: %s"
                % (split, c["hotwords"], len(c["hotwords_per_voice"]), c["piper_hotwords"], len(c["dropped"]),
                   ", ".join("%s %d" % kv for kv in sorted(c["dropped_by_reason"].items())) or "none"))
        held = data.Split(work, names["heldout"])
        summary = {"seed": args.seed, "streams": STREAMS, "stream_seconds": STREAM_SECONDS,
                   "endpointer": ep["result"], "hotword": hw["result"]}
        summary["heldout"] = heldout_report(held, ep, hw)
        summary["utterances"] = counts
        summary["voices"] = voice_manifest()

        docs = {"endpointer": endpointer_document(ep), "hey_cadence": hotword_document(hw)}
        # The speaker network of the hotword model, on the hotword model's own
        # front end (speaker.py: its own corpus of speakers split by speaker).
        log("speaker network ...")
        sp = speaker.train(os.path.join(work, "speaker"), voxlet,
                           docs["hey_cadence"]["value"]["config"]["frontend_config"], args.seed, args.jobs,
                           epochs=2 if args.quick else None)
        docs["hey_cadence"] = speaker.attach(docs["hey_cadence"], sp)
        summary["speaker"] = sp["summary"]
        summary["speaker_manifest"] = sp["manifest"]
        for name, doc in docs.items():
            desc = os.path.join(args.out, name + ".json")
            out = os.path.join(args.out, name + ".data")
            models.write(doc, desc)
            log(models.build(voxlet, desc, out))
        export_tflite.export(args.out, voxlet, {"ep_nn_config": ep["net"],
                                                "coarse_hotword_nn_config": hw["nets"][0],
                                                "hotword_nn_config": hw["nets"][1]})
        with open(os.path.join(args.out, "training_summary.json"), "w") as f:
            json.dump(summary, f, indent=1)
            f.write("\n")
        log("done in %.0f s" % (time.time() - t_start))
    finally:
        if args.work is None:
            shutil.rmtree(work, ignore_errors=True)


def utterance_counts(work, names):
    """Per split: hotwords per voice, and every utterance that was not used."""
    out = {}
    for split, ns in names.items():
        per_voice, dropped, reasons = {}, [], {}
        for name in ns:
            with open(os.path.join(work, name + ".json")) as f:
                meta = json.load(f)
            for u in meta["utterances"]:
                if u["kind"] == "hotword":
                    per_voice[u["voice"]] = per_voice.get(u["voice"], 0) + 1
            for d in meta.get("dropped", []):
                dropped.append(dict(stream=name, **d))
                reasons[d["reason"]] = reasons.get(d["reason"], 0) + 1
        out[split] = dict(hotwords=sum(per_voice.values()),
                          piper_hotwords=sum(n for v, n in per_voice.items() if corpus.is_piper(v)),
                          hotwords_per_voice=dict(sorted(per_voice.items())), dropped=dropped,
                          dropped_by_reason=reasons)
    return out


def voice_manifest():
    """Which voices belong to which split, with the hub revisions of the
    Piper voices and the package versions (checked disjoint)."""
    corpus.check_disjoint()
    import piper_tts
    synth = piper_tts.Synthesizer()
    revisions = {name: synth.revision(name) for name in piper_tts.VOICES}
    import importlib.metadata as md
    versions = {p: md.version(p) for p in ("numpy", "piper-tts", "onnxruntime", "pyroomacoustics", "scipy")}
    return dict(splits={s: corpus.voices(s) for s in ("train", "validation", "heldout")},
                piper_revisions=revisions, packages=versions)


def heldout_report(held, ep, hw):
    """Quick numbers on the held-out split (the benchmarks measure it fully)."""
    L, R = EP["left"], EP["right"]
    agree = total = machine_agree = 0
    thr = scoring.q15(ep["result"]["threshold"])
    machine = scoring.EndpointerMachine(**ep["result"]["machine"])
    for k in range(len(held.streams)):
        x, local = held.stream_windows(k, L, R, 1)
        d = (nn.int_posteriors(ep["layers"], x)[:, 1] >= thr).astype(np.int8)
        y = held.streams[k]["speech"][local]
        agree += int((d == y).sum())
        machine_agree += int((scoring.endpointer_classes(d, machine) == y).sum())
        total += len(y)
    coarse = [(nn.int_posteriors(hw["coarse"], held.stream_windows(k, COARSE["left"], COARSE["right"],
                                                                   HOT_STEP)[0]),)
              for k in range(len(held.streams))]
    fine = []
    for k in range(len(held.streams)):
        x, local = held.stream_windows(k, FINE["left"], FINE["right"], HOT_STEP)
        fine.append((nn.int_posteriors(hw["fine"], x), None, local))
    r = evaluate_cascade(held, coarse, fine, hw["coarse_threshold"], hw["fine_threshold"], 0)
    log("held-out: endpointer frame accuracy %.4f (%.4f after the state machine); hotword detection rate %.3f of %d; false accepts in %.2f h: "
        "%d on %d confusable phrases, %d elsewhere" % (agree / total, machine_agree / total, r["detection_rate"], r["hotwords"], r["hours"],
                                                      r["confusable_false_accepts"], r["confusable_phrases"],
                                                      r["other_false_accepts"]))
    return dict(endpointer_frame_accuracy=agree / total, endpointer_machine_frame_accuracy=machine_agree / total,
                hotword=r)


if __name__ == "__main__":
    main()
