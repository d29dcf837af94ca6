#!/usr/bin/env python3
"""Checks trained model files against the library's engines.

  tools/train/check_engines.py --models testdata/models [--voxlet build/tools/voxlet]

On a few freshly synthesised validation streams it compares
  * the endpointer: every step's posterior printed by `voxlet endpoint
    --steps` with the posterior that the training pipeline's integer network
    computes from `voxlet features` (they must be equal), and
  * the hotword model: the steps at which `voxlet hotword --keep-going`
    detects with those of the training pipeline's cascade simulation.
Exits non-zero on any difference.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, HERE)

import trainenv  # noqa: E402

trainenv.enter()
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

import data  # noqa: E402
import features  # noqa: E402
import models  # noqa: E402
import nn  # noqa: E402
import scoring  # noqa: E402
import streams  # noqa: E402


def run_json(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return json.loads(r.stdout.decode())


def windows(feats, left, right, step):
    n = len(feats)
    centres = np.arange(0, max(0, n - right), step)
    idx = np.maximum(centres[:, None] + np.arange(-left, right + 1)[None, :], 0)
    return feats[idx].reshape(len(centres), -1), centres


def check_endpointer(voxlet, model, desc, wav):
    cfg = desc["value"]["config"]
    fe = cfg["frontend_config"]
    layers = models.quant_layers(desc["value"]["ep_nn_config"])
    _, feats = features.compute(voxlet, model, wav)
    x, _ = windows(feats, fe["stacker_left_context"], fe["stacker_right_context"], fe["OBSOLETE_stacker_step"])
    ours = nn.int_posteriors(layers, x)[:, cfg["target_class"]]
    out = run_json([voxlet, "endpoint", model, wav, "--steps", "--json"])
    theirs = np.array([int(round(s["posterior"] * 32768)) for s in out["steps"] if "posterior" in s])
    n = min(len(ours), len(theirs))
    bad = int(np.sum(ours[:n] != theirs[:n]))
    return n, bad, abs(len(ours) - len(theirs))


def check_hotword(voxlet, model, desc, wav):
    v = desc["value"]
    cfg = v["config"]
    step = cfg["frontend_config"]["OBSOLETE_stacker_step"]
    fine = models.quant_layers(v["hotword_nn_config"])
    coarse = models.quant_layers(v["coarse_hotword_nn_config"])
    fs = cfg["hotword_frontend_to_nn_input"]["stacker"]
    cs = cfg["coarse_hotword_frontend_to_nn_input"]["stacker"]
    right = cfg["frontend_config"]["stacker_right_context"]
    _, feats = features.compute(voxlet, model, wav)
    n = len(feats)
    xf, centres = windows(feats, fs["stacked_frame_left_context"], fs["stacked_frame_right_context"], step)
    xc, _ = windows(feats, cs["stacked_frame_left_context"], cs["stacked_frame_right_context"], step)
    keep = centres + right < n  # steps whose whole stacked window has been computed
    # Both stackers step together from the first frame; the one with the
    # shorter right context has windows for a few more steps at the end.
    fp, cp = nn.int_posteriors(fine, xf[keep]), nn.int_posteriors(coarse, xc[:len(keep)][keep])

    def scorer(c):
        return ([max(1, t["smoothing_window_size"] // step) for t in c["targets"]],
                [scoring.q15(t["threshold"]) for t in c["targets"]],
                max(1, c["sliding_window_size"] // step))

    fw, ft, sliding = scorer(cfg["hotword_config"])
    cw, ct, _ = scorer(cfg["coarse_hotword_config"])
    hot = dict(target_ids=cfg["hotword_config"]["hotwords"][0]["target_ids"], fine_windows=fw, fine_thresholds=ft,
               coarse_windows=cw, coarse_thresholds=ct, sliding=sliding)
    det, _ = scoring.cascade(cp, fp, hot, cfg["coarse_hotword_config"]["hotwords"][0]["threshold"],
                             cfg["hotword_config"]["hotwords"][0]["threshold"], cfg["rewind_frames"] // step,
                             cfg["coarse_pad_frames"])
    ours = sorted(int((i * step + step) * 10) for i in det)  # end_ms of the detection
    out = run_json([voxlet, "hotword", model, wav, "--keep-going", "--json"])
    theirs = sorted(int(d["end_ms"]) for d in out["files"][0]["detections"])
    return ours, theirs


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--models", required=True)
    p.add_argument("--voxlet", default=None)
    p.add_argument("--streams", type=int, default=4)
    p.add_argument("--seed", type=int, default=99)
    a = p.parse_args()
    root = os.path.dirname(os.path.dirname(HERE))
    voxlet = os.path.abspath(a.voxlet or os.path.join(root, "build", "tools", "voxlet"))
    work = tempfile.mkdtemp(prefix="voxlet-check-")
    failures = 0
    try:
        streams.make_noise_files(work)
        ep_model = os.path.join(a.models, "endpointer.data")
        hw_model = os.path.join(a.models, "hey_cadence.data")
        ep_desc = json.load(open(os.path.join(a.models, "endpointer.json")))
        hw_desc = json.load(open(os.path.join(a.models, "hey_cadence.json")))
        names = data.generate({"validation": a.streams}, a.seed, work, voxlet,
                              os.path.join(a.models, "endpointer.data"), 2, keep_wav=True)["validation"]
        for name in names:
            st = json.load(open(os.path.join(work, name + ".json")))
            n, bad, extra = check_endpointer(voxlet, ep_model, ep_desc, st["path"])
            print("%s: endpointer %d steps, %d posteriors differ, %d steps only on one side"
                  % (st["name"], n, bad, extra))
            failures += bad + extra
            ours, theirs = check_hotword(voxlet, hw_model, hw_desc, st["path"])
            same = ours == theirs
            print("%s: hotword %d detecting steps simulated, %d from the engine%s"
                  % (st["name"], len(ours), len(theirs), "" if same else " DIFFERENT"))
            if not same:
                print("  simulated end_ms: %s\n  engine end_ms:    %s" % (ours, theirs))
                failures += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("engines agree" if failures == 0 else "engines DISAGREE")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
