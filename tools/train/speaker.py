#!/usr/bin/python3
"""Trains the hotword model's speaker network (a d-vector network) and
attaches it, with its verifier settings, to a hotword model.

  tools/train/speaker.py --model testdata/models/hey_cadence.json \\
      --voxlet build/tools/voxlet --out DIR

writes DIR/hey_cadence.json and DIR/hey_cadence.data (the model with
speaker_id_config, speaker_id_frontend_to_nn_input and speaker_id_nn_config,
built and sealed by `voxlet model build`), DIR/speaker_summary.json (the
numbers of the run) and DIR/speaker_manifest.json (which speaker is in
which split). As a module, `train(work, voxlet, frontend_config, seed, jobs)`
returns the three JSON fragments and the summary.

How the engine makes a d-vector: after a fine hotword detection the verifier
evaluates the speaker network on PROCESS windows of the stacker, STEP frames
apart, the last one centred on the current frame (REWIND steps back to the
first), each window LEFT + 1 + RIGHT frames of the front end's features; the
network's last layer (linear) gives int32 scores, output function 2 turns
them into int8 (scores / output_scale, truncated, clamped), and the d-vector
is their mean, truncated to int8. The model of a speaker is the running
integer mean of enrollment d-vectors; the score is their cosine in Q8.

Training (torch, CPU, one thread, seeded): the d-vector of an utterance is
the mean of the network's per-window embeddings over those windows, at an
anchor drawn per epoch around where the detection comes (ANCHOR_TRAIN frames
before the end of the hotword); the loss is an additive-margin softmax over
the training speakers on the normalised mean. Quantisation (nn.quantize)
folds the input normalisation into layer 0 and scales the last layer so
that the per-window outputs use the int8 range (EMBED_PERCENTILE of their
magnitudes at one of EMBED_TARGETS, the one with the lowest validation
equal error rate). Evaluation uses the engine's integer arithmetic
throughout (nn.int_scores, output function 2, the d-vector, adaptation and
the Q8 cosine of the verifier), at the anchor ANCHOR_EVAL.

Measurement: each validation and held-out speaker enrols with 3 utterances
of its clean stream (integer adaptation as the engine does it); every other
utterance of every condition (clean, 20, 10, 5 dB SNR) is scored against
every enrolled speaker. The verifier thresholds are chosen on validation
speakers; the equal error rate and the rates at the shipped thresholds are
reported on held-out speakers.
"""

import argparse
import copy
import hashlib
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
# One thread per process: the machine's cores are shared (numpy's BLAS would
# otherwise start one thread per core).
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

if __name__ == "__main__":
    import trainenv  # noqa: E402
    trainenv.enter()

import numpy as np  # noqa: E402

import models  # noqa: E402
import nn  # noqa: E402
import speaker_data  # noqa: E402

# Stacker of the speaker network (frames of 10 ms).
LEFT, RIGHT = 8, 3
STEP = 3
REWIND = 25
PROCESS = REWIND + 1
HIDDEN = [144, 144]
EMBED = 128
# Anchor (the current frame at the detection) in frames before the end of
# the hotword: the hotword model fires 12-22 frames before the end of its
# final "s".
ANCHOR_EVAL = 16
ANCHOR_TRAIN = (6, 27)
EMBED_PERCENTILE = 99.9
EMBED_TARGETS = [96, 127, 160]
ENROLL = 3

TRAIN = dict(epochs=40, batch=128, lr=2e-3, margin=0.25, scale=30.0, weight_decay=1e-4, dropout=0.1)
# Validation false-accept rates that set the stricter thresholds.
ADAPT_FAR = 0.005
AUTH_FAR = 0.001


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# Windows


def window_index(anchor):
    """Frame indices [PROCESS, LEFT + 1 + RIGHT] inside a segment of the
    windows the verifier evaluates when the current frame is `anchor`
    (segment index), oldest window first."""
    centres = anchor - STEP * (REWIND - np.arange(PROCESS))
    return centres[:, None] + np.arange(-LEFT, RIGHT + 1)[None, :]


def windows(segs, anchors):
    """int16 network inputs [n, PROCESS, (LEFT + 1 + RIGHT) * C] of segments
    [n, frames, C] at per-segment anchors."""
    idx = np.stack([window_index(a) for a in anchors])  # n, P, W
    n, c = segs.shape[0], segs.shape[2]
    x = segs[np.arange(n)[:, None, None], idx]  # n, P, W, C
    return x.reshape(n, PROCESS, -1)


# --------------------------------------------------------------------------
# The engine's integer verifier


def isqrt_rounded(x):
    """The library's rounded integer square root (sqrt64, which is sqrt32
    below 2^32 with its saturation at 65535)."""
    import math
    x = int(x)
    r = math.isqrt(x)
    top = 65535 if x < (1 << 32) else (1 << 32) - 1
    return r + 1 if x - r * r > r and r != top else r


def _trunc_div(a, b):
    a = np.asarray(a, np.int64)
    q = np.abs(a) // b
    return np.where(a < 0, -q, q)


def dvectors(layers, segs, anchors):
    """int8 d-vectors [n, EMBED] as the engine computes them (dvector_type 0)."""
    x = windows(segs, anchors)
    n = x.shape[0]
    s = nn.int_scores(layers, x.reshape(n * PROCESS, -1))
    out = np.clip(_trunc_div(s, layers[-1].output_scale), -128, 127)  # output function 2
    total = out.reshape(n, PROCESS, -1).sum(axis=1)  # int16 accumulator; |total| < 2^15
    return _trunc_div(total, PROCESS).astype(np.int64)


def enroll(vectors):
    """(model activations, magnitude) after adapting an empty slot with each
    d-vector in turn."""
    m = None
    for a, v in enumerate(vectors):
        v = np.asarray(v, np.int64)
        m = v.copy() if a == 0 else _trunc_div(v + a * m, a + 1)
    return m, isqrt_rounded(int((m * m).sum()))


def cosine_q8(v, m, magnitude):
    """Q8 scores of d-vectors v [n, D] against one model."""
    dot = np.maximum(np.asarray(v, np.int64) @ np.asarray(m, np.int64), 0)
    norms = np.array([isqrt_rounded(int(x)) for x in (np.asarray(v, np.int64) ** 2).sum(axis=1)])
    c = norms * int(magnitude)
    b = dot * 256
    s = np.where(c == 0, 0, np.where(b > 256 * c, 256, b // np.maximum(c, 1)))
    return s.astype(np.int64)


# --------------------------------------------------------------------------
# Trials and rates


def trials(vecs, speakers):
    """Target and non-target Q8 scores. vecs[name]: d-vectors [conditions,
    utterances, D]; condition 0 is the clean stream whose first ENROLL
    utterances enrol the speaker. Returns {condition index: (target, non)}."""
    enrolled = {s: enroll(vecs[s][0, :ENROLL]) for s in speakers}
    out = {}
    n_cond = vecs[speakers[0]].shape[0]
    for k in range(n_cond):
        tar, non = [], []
        for s in speakers:
            tests = vecs[s][k, ENROLL:]
            for t in speakers:
                m, mag = enrolled[t]
                sc = cosine_q8(tests, m, mag)
                (tar if s == t else non).append(sc)
        out[k] = (np.concatenate(tar), np.concatenate(non))
    return out


def group_eers(vecs, speakers, group_of):
    """Equal error rate per group of speakers (accent, voice): target trials
    of the group's speakers and their non-target trials against every
    enrolled speaker of the split, all conditions."""
    enrolled = {s: enroll(vecs[s][0, :ENROLL]) for s in speakers}
    out = {}
    for g in sorted(set(group_of.values())):
        tar, non = [], []
        for s in speakers:
            if group_of[s] != g:
                continue
            tests = vecs[s][:, ENROLL:].reshape(-1, vecs[s].shape[2])
            for t in speakers:
                sc = cosine_q8(tests, *enrolled[t])
                (tar if s == t else non).append(sc)
        out[g] = round(eer(np.concatenate(tar), np.concatenate(non))[0], 4)
    return out


def rates(tar, non, t):
    """(false-accept rate, false-reject rate) at Q8 threshold t (accept: >= t)."""
    return float(np.mean(non >= t)), float(np.mean(tar < t))


def eer(tar, non):
    """(equal error rate, Q8 threshold) over integer thresholds."""
    best = None
    for t in range(0, 258):
        fa, fr = rates(tar, non, t)
        gap = abs(fa - fr)
        if best is None or gap < best[0]:
            best = (gap, (fa + fr) / 2, t)
    return best[1], best[2]


def threshold_for_far(non, far):
    """Smallest Q8 threshold whose false-accept rate is at most `far`."""
    for t in range(0, 258):
        if np.mean(non >= t) <= far:
            return t
    return 257


# --------------------------------------------------------------------------
# Training


def _torch_net(torch, n_in, seed):
    torch.manual_seed(seed)
    sizes = [n_in] + HIDDEN + [EMBED]
    layers = []
    for i, (a, b) in enumerate(zip(sizes[:-1], sizes[1:])):
        layers.append(torch.nn.Linear(a, b))
        if i < len(sizes) - 2:
            layers.append(torch.nn.ReLU())
            layers.append(torch.nn.Dropout(TRAIN["dropout"]))
    return torch.nn.Sequential(*layers)


def train_float(segs, labels, n_speakers, mean, std, seed, epochs):
    """The float network (torch) and its per-window embedding function."""
    import torch
    torch.set_num_threads(1)
    n_in = (LEFT + 1 + RIGHT) * segs.shape[2]
    net = _torch_net(torch, n_in, seed)
    head = torch.nn.Parameter(torch.randn(n_speakers, EMBED, generator=torch.Generator().manual_seed(seed)) * 0.1)
    opt = torch.optim.Adam(list(net.parameters()) + [head], lr=TRAIN["lr"], weight_decay=TRAIN["weight_decay"])
    mean_t = torch.tensor(np.tile(mean, LEFT + 1 + RIGHT), dtype=torch.float32)
    std_t = torch.tensor(np.tile(std, LEFT + 1 + RIGHT), dtype=torch.float32)
    rng = np.random.default_rng([seed, 5])
    n = len(segs)
    steps = epochs * ((n + TRAIN["batch"] - 1) // TRAIN["batch"])
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=TRAIN["lr"], total_steps=steps, pct_start=0.1)
    lab = torch.tensor(labels, dtype=torch.long)
    e_rel = speaker_data.SEG_BEFORE
    for epoch in range(epochs):
        order = rng.permutation(n)
        anchors = e_rel - rng.integers(ANCHOR_TRAIN[0], ANCHOR_TRAIN[1], n)
        margin = TRAIN["margin"] * min(1.0, (epoch + 1) / 5.0)
        total, count, right = 0.0, 0, 0
        for b0 in range(0, n, TRAIN["batch"]):
            sel = order[b0:b0 + TRAIN["batch"]]
            x = torch.tensor(windows(segs[sel], anchors[sel]), dtype=torch.float32)
            x = (x - mean_t) / std_t
            e = net(x).mean(dim=1)
            e = torch.nn.functional.normalize(e, dim=1)
            w = torch.nn.functional.normalize(head, dim=1)
            cos = e @ w.t()
            y = lab[sel]
            onehot = torch.nn.functional.one_hot(y, n_speakers).float()
            loss = torch.nn.functional.cross_entropy(TRAIN["scale"] * (cos - margin * onehot), y)
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += loss.item() * len(sel)
            count += len(sel)
            right += int((cos.argmax(dim=1) == y).sum())
        if epoch == 0 or (epoch + 1) % 5 == 0:
            log("  epoch %d: loss %.3f, train accuracy %.3f" % (epoch + 1, total / count, right / count))
    return net


def to_numpy_net(net, mean, std, frames):
    """An nn.Network (numpy) with the torch network's weights."""
    lin = [m for m in net if hasattr(m, "weight")]
    out = nn.Network.__new__(nn.Network)
    out.sizes = [lin[0].in_features] + [m.out_features for m in lin]
    out.mean = np.tile(mean, frames).astype(np.float32)
    out.std = np.tile(std, frames).astype(np.float32)
    out.W = [m.weight.detach().numpy().astype(np.float64) for m in lin]
    out.b = [m.bias.detach().numpy().astype(np.float64) for m in lin]
    return out


def quantize(fnet, calib, target):
    """int8 layers whose per-window outputs put EMBED_PERCENTILE of their
    magnitudes at `target`."""
    e = fnet.forward(calib.astype(np.float32))
    p = float(np.percentile(np.abs(e), EMBED_PERCENTILE))
    scaled = copy.deepcopy(fnet)
    k = target / max(p, 1e-9)
    scaled.W[-1] = scaled.W[-1] * k
    scaled.b[-1] = scaled.b[-1] * k
    return nn.quantize(scaled, calib)


# --------------------------------------------------------------------------
# The whole job


def _collect(work, speakers, split):
    names = [s["name"] for s in speakers if s["split"] == split]
    segs = {s["name"]: speaker_data.load(work, s) for s in speakers if s["split"] == split}
    return names, segs


def _split_vectors(layers, segs, names):
    out = {}
    for name in names:
        s = segs[name]
        c, u = s.shape[:2]
        flat = s.reshape(c * u, *s.shape[2:])
        anchors = np.full(c * u, speaker_data.SEG_BEFORE - ANCHOR_EVAL)
        out[name] = dvectors(layers, flat, anchors).reshape(c, u, -1)
    return out


def _float_vectors(fnet, segs, names):
    out = {}
    for name in names:
        s = segs[name]
        c, u = s.shape[:2]
        flat = s.reshape(c * u, *s.shape[2:])
        anchors = np.full(c * u, speaker_data.SEG_BEFORE - ANCHOR_EVAL)
        x = windows(flat, anchors)
        e = fnet.forward(x.reshape(-1, x.shape[2]).astype(np.float32)).reshape(c * u, PROCESS, -1).mean(axis=1)
        # Float cosines in Q8 units, through the same trial code.
        e = e / np.maximum(np.linalg.norm(e, axis=1, keepdims=True), 1e-9) * 100.0
        out[name] = np.round(e).reshape(c, u, -1).astype(np.int64)
    return out


def _report(split_trials, conditions):
    pooled_t = np.concatenate([v[0] for v in split_trials.values()])
    pooled_n = np.concatenate([v[1] for v in split_trials.values()])
    e, t = eer(pooled_t, pooled_n)
    out = {"eer": round(e, 4), "eer_threshold_q8": t, "target_trials": int(len(pooled_t)),
           "nontarget_trials": int(len(pooled_n)), "per_condition": {}}
    for k, name in enumerate(conditions):
        ek, tk = eer(*split_trials[k])
        out["per_condition"][name] = {"eer": round(ek, 4), "eer_threshold_q8": tk}
    return out, pooled_t, pooled_n


def _condition_names(split):
    return ["clean"] + ["snr%d" % s for s in speaker_data.SNRS]


def _counts(summaries, speakers):
    out = {}
    for split in speaker_data.SPLITS:
        per = {}
        for s in speakers:
            if s["split"] != split:
                continue
            sm = summaries[s["name"]]
            keys = ["piper " + s["voice"]] if s["engine"] == "piper" else \
                ["espeak accent " + s["accent"], "espeak variant " + (s["variant"] or "(default)")]
            for key in keys:
                d = per.setdefault(key, {"speakers": 0, "utterances": 0, "streams": 0, "fallback_ends": 0})
                d["speakers"] += 1
                d["utterances"] += sm["utterances"]
                d["streams"] += len(sm["conditions"])
                d["fallback_ends"] += sm["fallback_ends"]
        total = [summaries[s["name"]] for s in speakers if s["split"] == split]
        out[split] = {"speakers": len(total), "utterances": sum(t["utterances"] for t in total),
                      "utterance_streams": sum(t["utterances"] * len(t["conditions"]) for t in total),
                      "fallback_ends": sum(t["fallback_ends"] for t in total), "per_voice": per}
    return out


def verifier_id(nn_config):
    """A 63-bit id from the network's bytes: speaker models enrolled with
    another network are refused as incompatible."""
    h = hashlib.sha256(json.dumps(nn_config, sort_keys=True).encode()).hexdigest()
    return int(h[:16], 16) & ((1 << 63) - 1)


def train(work, voxlet, frontend_config, seed=12, jobs=2, epochs=None):
    """Trains the speaker network on the front end `frontend_config` (a
    FrontendConfig JSON object, e.g. the hotword model's). Returns a dict with
    "speaker_id_config", "speaker_id_frontend_to_nn_input",
    "speaker_id_nn_config" (the JSON fragments `voxlet model build` reads),
    "summary" and "manifest"."""
    t0 = time.time()
    os.makedirs(work, exist_ok=True)
    fe = dict(frontend_config, stacker_left_context=0, stacker_right_context=0, OBSOLETE_stacker_step=1)
    fe_json, fe_bin = os.path.join(work, "speaker_frontend.json"), os.path.join(work, "speaker_frontend.bin")
    models.write({"type": "FrontendConfig", "value": fe}, fe_json)
    models.build_plain(voxlet, fe_json, fe_bin)
    speakers = speaker_data.speaker_list(seed)
    summaries, revisions = speaker_data.generate(work, voxlet, fe_bin, seed, jobs, log=log)
    t_data = time.time() - t0
    log("speaker corpus: %.0f s" % t_data)

    tr_names, tr_segs = _collect(work, speakers, "train")
    va_names, va_segs = _collect(work, speakers, "validation")
    he_names, he_segs = _collect(work, speakers, "heldout")
    # Training items: every utterance of every condition of every training speaker.
    x, y = [], []
    for k, name in enumerate(tr_names):
        s = tr_segs[name]
        x.append(s.reshape(-1, *s.shape[2:]))
        y += [k] * (s.shape[0] * s.shape[1])
    x = np.concatenate(x)
    y = np.array(y)
    frames = np.concatenate([x[:, speaker_data.SEG_BEFORE - 110:speaker_data.SEG_BEFORE - 5].reshape(-1, x.shape[2])])
    mean = frames.mean(axis=0)
    std = frames.std(axis=0) + 1.0
    log("speaker network: %d training items of %d speakers, %d-%s-%d ..." % (
        len(x), len(tr_names), (LEFT + 1 + RIGHT) * x.shape[2], "-".join(map(str, HIDDEN)), EMBED))
    net = train_float(x, y, len(tr_names), mean, std, seed, epochs or TRAIN["epochs"])
    t_train = time.time() - t0 - t_data
    log("speaker network trained: %.0f s" % t_train)
    fnet = to_numpy_net(net, mean, std, LEFT + 1 + RIGHT)

    rng = np.random.default_rng([seed, 9])
    pick = rng.choice(len(x), min(3000, len(x)), replace=False)
    calib = windows(x[pick], speaker_data.SEG_BEFORE - rng.integers(ANCHOR_TRAIN[0], ANCHOR_TRAIN[1], len(pick)))
    calib = calib.reshape(-1, calib.shape[2])

    conds = _condition_names("validation")
    # Float network on validation (for comparison), then the int8 networks at
    # each output scale; the scale with the lowest validation EER is shipped.
    fl = _report(trials(_float_vectors(fnet, va_segs, va_names), va_names), conds)[0]
    best = None
    for target in EMBED_TARGETS:
        layers = quantize(fnet, calib, target)
        rep, tar, non = _report(trials(_split_vectors(layers, va_segs, va_names), va_names), conds)
        log("  int8, outputs at %d: validation EER %.2f %%" % (target, 100 * rep["eer"]))
        if best is None or rep["eer"] < best[1]["eer"]:
            best = (layers, rep, tar, non, target)
    layers, val_rep, val_tar, val_non, target = best
    threshold = val_rep["eer_threshold_q8"]
    adapt = max(threshold, threshold_for_far(val_non, ADAPT_FAR))
    auth = max(adapt, threshold_for_far(val_non, AUTH_FAR))

    he_vecs = _split_vectors(layers, he_segs, he_names)
    he_trials = trials(he_vecs, he_names)
    he_rep, he_tar, he_non = _report(he_trials, conds)
    for name, t in (("threshold", threshold), ("adaptation_threshold", adapt), ("authentication_threshold", auth)):
        fa, fr = rates(he_tar, he_non, t)
        he_rep[name] = {"q8": t, "false_accept": round(fa, 4), "false_reject": round(fr, 4)}
        fa, fr = rates(val_tar, val_non, t)
        val_rep[name] = {"q8": t, "false_accept": round(fa, 4), "false_reject": round(fr, 4)}
    # Per engine on held-out: espeak-ng speakers and Piper speakers apart.
    for engine in ("espeak", "piper"):
        sub = [n for n in he_names if n.startswith(engine + ":")]
        if len(sub) > 1:
            he_rep["eer_" + engine] = round(_report(trials({n: he_vecs[n] for n in sub}, sub), conds)[0]["eer"], 4)
    group = {sp["name"]: sp.get("accent") or sp["voice"] for sp in speakers if sp["split"] == "heldout"}
    he_rep["eer_per_voice"] = group_eers(he_vecs, he_names, group)
    he_fl = _report(trials(_float_vectors(fnet, he_segs, he_names), he_names), conds)[0]

    nn_config = models.network_config(layers, output_function=2)
    config = {"id": verifier_id(nn_config), "threshold": threshold / 256.0, "dvector_type": 0,
              "adaptation_threshold": adapt / 256.0, "authentication_threshold": auth / 256.0}
    stacker = {"stacker": {"stacked_frame_left_context": LEFT, "stacked_frame_right_context": RIGHT,
                           "stacked_frame_step": STEP, "rewind_steps": REWIND, "process_steps": PROCESS},
               "num_nn_input_channels": 1}
    weights = sum(l.weights.size for l in layers)
    summary = {
        "network": {"sizes": [(LEFT + 1 + RIGHT) * x.shape[2]] + HIDDEN + [EMBED], "weights_bytes": int(weights),
                    "biases_bytes": int(4 * sum(len(l.biases) for l in layers)),
                    "output_scales": [l.output_scale for l in layers], "embedding_target": target,
                    "windows": PROCESS, "window_frames": LEFT + 1 + RIGHT, "step_frames": STEP,
                    "anchor_eval_frames_before_hotword_end": ANCHOR_EVAL},
        "training": dict(TRAIN, epochs=epochs or TRAIN["epochs"], items=int(len(x)), seed=seed),
        "enrollment_utterances": ENROLL,
        "validation": {"int8": val_rep, "float_eer": fl["eer"]},
        "heldout": {"int8": he_rep, "float_eer": he_fl["eer"]},
        "counts": _counts(summaries, speakers),
        "piper_revisions": revisions,
    }
    manifest = {split: sorted(s["name"] for s in speakers if s["split"] == split) for split in speaker_data.SPLITS}
    log("speaker verification: held-out EER %.2f %% (validation %.2f %%); at the threshold %.3f: "
        "false accepts %.2f %%, false rejects %.2f %%; %.0f s in all" % (
            100 * he_rep["eer"], 100 * val_rep["eer"], threshold / 256.0,
            100 * he_rep["threshold"]["false_accept"], 100 * he_rep["threshold"]["false_reject"], time.time() - t0))
    return {"speaker_id_config": config, "speaker_id_frontend_to_nn_input": stacker,
            "speaker_id_nn_config": nn_config, "summary": summary, "manifest": manifest}


def attach(model_doc, result):
    """A copy of a MicroHotwordDataFile description with the speaker parts."""
    doc = copy.deepcopy(model_doc)
    cfg = doc["value"]["config"]
    cfg["speaker_id_config"] = result["speaker_id_config"]
    cfg["speaker_id_frontend_to_nn_input"] = result["speaker_id_frontend_to_nn_input"]
    doc["value"]["speaker_id_nn_config"] = result["speaker_id_nn_config"]
    return doc


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--model", required=True, help="hotword model description (JSON) to attach the speaker network to")
    ap.add_argument("--voxlet", required=True, help="the voxlet tool")
    ap.add_argument("--out", required=True, help="output folder")
    ap.add_argument("--work", help="keep the corpus here (default: a temporary folder)")
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--epochs", type=int, help="training epochs (default %d)" % TRAIN["epochs"])
    args = ap.parse_args()
    with open(args.model) as f:
        doc = json.load(f)
    os.makedirs(args.out, exist_ok=True)
    work = args.work or tempfile.mkdtemp(prefix="voxlet-speaker-")
    voxlet = os.path.abspath(args.voxlet)
    result = train(work, voxlet, doc["value"]["config"]["frontend_config"], args.seed, args.jobs, args.epochs)
    name = os.path.splitext(os.path.basename(args.model))[0]
    desc = os.path.join(args.out, name + ".json")
    models.write(attach(doc, result), desc)
    check = models.build(voxlet, desc, os.path.join(args.out, name + ".data"))
    with open(os.path.join(args.out, "speaker_summary.json"), "w") as f:
        json.dump(result["summary"], f, indent=1, sort_keys=True)
        f.write("\n")
    with open(os.path.join(args.out, "speaker_manifest.json"), "w") as f:
        json.dump(result["manifest"], f, indent=1)
        f.write("\n")
    log("wrote %s, %s.data (%s), speaker_summary.json, speaker_manifest.json" % (desc, name, check))


if __name__ == "__main__":
    main()
