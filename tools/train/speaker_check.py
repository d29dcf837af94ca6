#!/usr/bin/python3
"""Checks a hotword model's speaker verification end to end with the
library's engine, and the training pipeline's integer simulation against it.

  tools/train/speaker_check.py --model DIR/hey_cadence.data --desc DIR/hey_cadence.json \\
      --voxlet build/tools/voxlet [--speakers 8] [--out DIR/speaker_check.json]

For a few held-out speakers (speaker_data.py) it synthesises their
utterances afresh, one WAV file each (quiet lead-in, the utterance, a quiet
tail), enrols every speaker from its first 3 utterances with `voxlet hotword
--enroll`, and scores the speaker's other utterances with `voxlet hotword
--speaker` against every enrolled speaker model (same speaker and others).
For every detection it also computes the d-vector from `voxlet features` at
the frame where the engine detected, with the pipeline's integer network and
verifier arithmetic (speaker.py), and compares the scores. Exits non-zero
when a simulated score differs from the engine's.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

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

import audio  # noqa: E402
import features  # noqa: E402
import models  # noqa: E402
import speaker  # noqa: E402
import speaker_data  # noqa: E402


def run_json(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return json.loads(r.stdout.decode())


def write_utterances(sp, seed, folder):
    """One 16 kHz WAV per utterance of speaker sp; returns the paths."""
    import espeak
    utts = speaker_data._utterances(sp, seed, espeak.Synthesizer())
    rng = np.random.default_rng([seed, 41])
    paths = []
    for i, u in enumerate(utts):
        tmp = os.path.join(folder, "tmp")
        x = audio.resample(u["samples"], u["rate"], tmp + ".wav", tmp + ".raw")
        x = x * (10 ** (-26 / 20) / max(audio.rms(x), 1e-9))
        y = np.concatenate([np.zeros(16000), x, np.zeros(12800)])
        y = y + rng.standard_normal(len(y)) * 10 ** (-80 / 20)
        path = os.path.join(folder, "%s_%02d.wav" % (speaker_data._file_name(sp), i))
        audio.write_wav(path, y, audio.RATE)
        paths.append(path)
    return paths


def detections(doc):
    files = doc["files"] if "files" in doc else [doc]
    return [(f["input"], f["detections"][0] if f["detections"] else None) for f in files]


def simulated(layers, voxlet, model, wav, det, fe):
    """The pipeline's d-vector of the detection `det` in `wav`."""
    _, feats = features.compute(voxlet, model, wav)
    # The detection's end time is (frame index + frames per step) x frame step.
    c = det["end_ms"] // fe["frame_step_ms"] - fe["OBSOLETE_stacker_step"]
    pad = speaker.LEFT + speaker.STEP * speaker.REWIND
    seg = np.concatenate([np.repeat(feats[:1], pad, axis=0), feats])  # first frame repeated, as the stacker does
    return speaker.dvectors(layers, seg[None], np.array([c + pad]))[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--model", required=True, help="hotword model file with a speaker network")
    ap.add_argument("--desc", required=True, help="its JSON description")
    ap.add_argument("--voxlet", required=True)
    ap.add_argument("--speakers", type=int, default=8, help="held-out espeak-ng speakers to use")
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--out", help="write the report here as JSON")
    args = ap.parse_args()
    voxlet = os.path.abspath(args.voxlet)
    with open(args.desc) as f:
        desc = json.load(f)["value"]
    layers = models.quant_layers(desc["speaker_id_nn_config"])
    fe = desc["config"]["frontend_config"]
    # Held-out espeak-ng speakers of the accents that keep the "h" (the
    # hotword model must detect the utterances), spread over the variants.
    pool = [s for s in speaker_data.speaker_list(args.seed) if s["split"] == "heldout" and s["engine"] == "espeak"
            and s["accent"] != "en-gb-x-gbcwmd"]
    chosen = pool[::max(1, len(pool) // args.speakers)][:args.speakers]
    folder = tempfile.mkdtemp(prefix="voxlet-speaker-check-")
    report = {"speakers": [], "mismatches": 0, "compared": 0}
    enrolled, tests, sim_models = [], [], []
    for sp in chosen:
        paths = write_utterances(sp, args.seed, folder)
        spk = os.path.join(folder, speaker_data._file_name(sp) + ".spk")
        try:
            doc = run_json([voxlet, "hotword", args.model, "--enroll", spk, "--json"] + paths[:speaker.ENROLL])
        except RuntimeError as e:
            if "no hotword detected" not in str(e):
                raise
            # The tool writes no speaker model when no enrollment utterance
            # was detected: counted, and the speaker takes no slot.
            report["speakers"].append({"name": sp["name"], "enrollment_detected": 0,
                                       "enrollment_offered": speaker.ENROLL, "not_enrolled": True})
            continue
        dets = detections(doc)
        vecs = [simulated(layers, voxlet, args.model, w, d, fe) for w, d in dets if d is not None]
        m, mag = speaker.enroll(vecs) if vecs else (None, 0)
        enrolled.append(spk)
        sim_models.append((m, mag))
        tests.append((sp, paths[speaker.ENROLL:]))
        report["speakers"].append({"name": sp["name"], "enrollment_detected": len(vecs),
                                   "enrollment_offered": speaker.ENROLL})
    same, other = [], []
    entries = [e for e in report["speakers"] if not e.get("not_enrolled")]
    for k, (sp, paths) in enumerate(tests):
        doc = run_json([voxlet, "hotword", "--json"] + ["--speaker=" + s for s in enrolled] + ["--", args.model]
                       + paths)
        entry = entries[k]
        entry["tests_offered"] = len(paths)
        entry["tests_detected"] = 0
        entry["same_speaker_scores"] = []
        entry["best_other_scores"] = []
        for wav, det in detections(doc):
            if det is None:
                continue
            entry["tests_detected"] += 1
            scores = det["speaker"]["scores"]
            v = simulated(layers, voxlet, args.model, wav, det, fe)
            for j, (m, mag) in enumerate(sim_models):
                sim = int(speaker.cosine_q8(v[None], m, mag)[0]) if m is not None else 0
                report["compared"] += 1
                if sim != int(round(scores[j] * 256)):
                    report["mismatches"] += 1
            same.append(scores[k])
            other += [s for j, s in enumerate(scores) if j != k]
            entry["same_speaker_scores"].append(round(scores[k], 4))
            entry["best_other_scores"].append(round(max(s for j, s in enumerate(scores) if j != k), 4))
    threshold = desc["config"]["speaker_id_config"]["threshold"]
    same, other = np.array(same), np.array(other)
    report.update({
        "threshold": threshold,
        "same_speaker": {"n": int(len(same)), "mean": round(float(same.mean()), 4) if len(same) else None,
                         "accepted": int((same >= threshold).sum())},
        "other_speaker": {"n": int(len(other)), "mean": round(float(other.mean()), 4) if len(other) else None,
                          "accepted": int((other >= threshold).sum())},
    })
    print(json.dumps(report, indent=1))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(report, f, indent=1)
            f.write("\n")
    if report["mismatches"]:
        sys.exit("%d of %d simulated scores differ from the engine's" % (report["mismatches"], report["compared"]))


if __name__ == "__main__":
    main()
