#!/usr/bin/python3
"""Accuracy of the endpointer and hotword models on held-out synthetic audio.

  bench/accuracy/run.sh [--endpointer MODEL]... [--hotword MODEL]... [options]

The audio is the held-out split of tools/train (voices, texts and background
kinds that training never sees), made by the same code (tools/train/streams.py,
espeak-ng and sox): streams of 40 s with utterances at random gaps. Each stream
is made three times with the same speech: clean, and over a held-out
background (brown noise, babble of held-out voices, or music of held-out
instruments, in turn) at 10 dB and at 0 dB below the speech.

The models run in the library's engines through the voxlet tool (`voxlet
endpoint`, `voxlet hotword`, which process the audio as the Java classes do),
at the thresholds the model files carry. Measured:

  endpointer  frame accuracy: share of 10 ms frames on which "inside a speech
              segment" agrees with the labels (speech = an utterance's energy
              within 35 dB of its loudest 20 ms, gaps below 200 ms filled);
              onset and offset error: for each segment, its start against the
              start of the first utterance it overlaps and its end against the
              end of the last one (median and 90th percentile of the absolute
              error in ms, and the signed median as the bias: the state
              machine's margin opens segments early and closes them late on
              purpose); utterances that no segment overlaps count as missed;
  hotword     detection rate: hotwords ("hey cadence", alone or before a
              command) with a detection from 0.1 s before the hotword to 1 s
              after it; false accepts per hour: detections elsewhere (more
              than 0.3 s before or 0.5 s after a hotword's window; detections
              within 1 s merged), in total and on confusable phrases ("hey
              Caden", "credence", ...), which make up about a quarter of the
              utterances.

These are the definitions the training pipeline uses to choose thresholds on
its validation split (tools/train/train_all.py).
"""

import argparse
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRAIN = os.path.join(ROOT, "tools", "train")
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, TRAIN)

import espeak  # noqa: E402
import streams  # noqa: E402

CONDITIONS = [("clean", "clean"), ("10 dB SNR", 10.0), ("0 dB SNR", 0.0)]
BACKGROUNDS = ["brown", "babble", "music"]
FRAME_S = 0.01

_synth = None


def _init_worker():
    global _synth
    _synth = espeak.Synthesizer()


def run_json(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return json.loads(r.stdout.decode())


def _stream(task):
    """One stream of one condition: synthesised (in a fresh process: espeak-ng
    keeps state from one synthesis to the next) unless `work` has it, then run
    through every model. Returns (labels, {(engine, model): tool output})."""
    index, condition, snr, seed, work, duration, keep, voxlet, runs = task
    folder = os.path.join(work, condition.replace(" ", "_"))
    meta_path = os.path.join(folder, "heldout_%03d.json" % index)
    if os.path.exists(meta_path) and os.path.exists(meta_path[:-5] + ".wav"):
        with open(meta_path) as f:
            st = json.load(f)
    else:
        st = streams.make_stream(_synth, "heldout", index, seed, folder, duration=duration, snr=snr,
                                 kind=BACKGROUNDS[index % len(BACKGROUNDS)])
        with open(meta_path + ".tmp", "w") as f:
            json.dump(st, f)
        os.replace(meta_path + ".tmp", meta_path)
    outputs = {(engine, model): run_json([voxlet, engine, model, st["path"], "--json"]) for engine, model in runs}
    if not keep:
        os.remove(st["path"])
    return st, outputs


def run_all(work, n, seed, duration, jobs, keep, voxlet, runs):
    """{condition: [(labels, outputs)]} for n streams per condition."""
    # The long noise recordings the backgrounds are cut from: made once, linked
    # into each condition's folder (make_stream looks for them there).
    noise = os.path.join(work, "noise")
    os.makedirs(noise, exist_ok=True)
    streams.make_noise_files(noise)
    tasks = []
    for condition, snr in CONDITIONS:
        folder = os.path.join(work, condition.replace(" ", "_"))
        os.makedirs(folder, exist_ok=True)
        for colour in ("white", "pink", "brown"):
            link = streams.noise_path(folder, colour)
            if not os.path.exists(link):
                os.symlink(streams.noise_path(noise, colour), link)
        tasks += [(i, condition, snr, seed, work, duration, keep, voxlet, runs) for i in range(n)]
    ctx = multiprocessing.get_context("fork")
    with ctx.Pool(jobs, initializer=_init_worker, maxtasksperchild=1) as pool:
        results = pool.map(_stream, tasks, chunksize=1)
    out = {c: [] for c, _ in CONDITIONS}
    for task, result in zip(tasks, results):
        out[task[1]].append(result)
    return out


def _percentiles(errors):
    if not errors:
        return None, None, None
    a = np.abs(np.array(errors, np.float64))
    return float(np.median(a)), float(np.percentile(a, 90)), float(np.median(errors))


def endpointer_metrics(stream_list, outputs):
    agree = frames = 0
    onset, offset = [], []
    utterances = missed = 0
    for st, out in zip(stream_list, outputs):
        n = int(round(st["duration"] / FRAME_S))
        t = (np.arange(n) + 0.5) * FRAME_S
        truth = np.zeros(n, bool)
        for a, b in st["speech"]:
            truth |= (t >= a) & (t < b)
        found = np.zeros(n, bool)
        segs = [(s["start_ms"] / 1000.0, s["end_ms"] / 1000.0, bool(s.get("open_at_end", False)))
                for s in out["segments"]]
        for a, b, _ in segs:
            found |= (t >= a) & (t < b)
        agree += int((truth == found).sum())
        frames += n
        utts = st["utterances"]
        utterances += len(utts)
        missed += sum(1 for u in utts if not any(a < u["end"] and b > u["start"] for a, b, _ in segs))
        for a, b, still_open in segs:
            inside = [u for u in utts if a < u["end"] and b > u["start"]]
            if not inside:
                continue
            onset.append(1000.0 * (a - inside[0]["start"]))
            if not still_open:
                offset.append(1000.0 * (b - inside[-1]["end"]))
    on = _percentiles(onset)
    off = _percentiles(offset)
    return dict(frame_accuracy=agree / max(frames, 1), onsets=len(onset), offsets=len(offset),
                onset_median_ms=on[0], onset_p90_ms=on[1], onset_signed_median_ms=on[2],
                offset_median_ms=off[0], offset_p90_ms=off[1], offset_signed_median_ms=off[2],
                utterances=utterances, missed_utterances=missed)


def merge_times(times, gap):
    out = []
    last = None
    for t in sorted(times):
        if last is None or t - last > gap:
            out.append(t)
        last = t
    return out


def hotword_metrics(stream_list, outputs):
    hits = total = fa = fa_confusable = 0
    seconds = 0.0
    for st, out in zip(stream_list, outputs):
        det = np.array([d["end_ms"] / 1000.0 for d in out["files"][0]["detections"]])
        utts = st["utterances"]
        hot = [(u["hotword_start"] - 0.1, u["hotword_end"] + 1.0) for u in utts if u["kind"] == "hotword"]
        confusable = [(u["start"] - 0.3, u["end"] + 1.0) for u in utts if u["kind"] == "confusable"]
        total += len(hot)
        hits += sum(1 for a, b in hot if np.any((det >= a) & (det <= b)))
        outside = merge_times([t for t in det if not any(a - 0.3 <= t <= b + 0.5 for a, b in hot)], 1.0)
        fa += len(outside)
        fa_confusable += sum(1 for t in outside if any(a <= t <= b for a, b in confusable))
        seconds += st["duration"]
    hours = seconds / 3600.0
    return dict(hotwords=total, detected=hits, detection_rate=hits / max(total, 1), false_accepts=fa,
                false_accepts_on_confusables=fa_confusable, hours=hours,
                false_accepts_per_hour=fa / hours if hours else 0.0,
                confusable_false_accepts_per_hour=fa_confusable / hours if hours else 0.0)


def fmt(v, pattern):
    return "-" if v is None else pattern % v


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--endpointer", action="append", default=[], help="endpointer model file (repeatable)")
    p.add_argument("--hotword", action="append", default=[], help="hotword model file (repeatable)")
    p.add_argument("--voxlet", required=True, help="the voxlet tool")
    p.add_argument("--streams", type=int, default=180, help="streams per condition (default 180: two hours)")
    p.add_argument("--seconds", type=float, default=40.0, help="length of a stream in seconds (default 40)")
    p.add_argument("--seed", type=int, default=2024, help="seed of the held-out streams (default 2024)")
    p.add_argument("--jobs", type=int, default=max(1, min(os.cpu_count() or 1, 8)))
    p.add_argument("--work", default=None, help="folder for the audio (kept, and reused when run again)")
    p.add_argument("--json", default=None, help="also write every number to this file")
    a = p.parse_args()
    if not a.endpointer and not a.hotword:
        p.error("give at least one --endpointer or --hotword model")
    voxlet = os.path.abspath(a.voxlet)
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="voxlet-accuracy-")
    runs = [("endpoint", os.path.abspath(m)) for m in a.endpointer] + \
           [("hotword", os.path.abspath(m)) for m in a.hotword]
    t0 = time.time()
    try:
        results = run_all(work, a.streams, a.seed, a.seconds, a.jobs, a.work is not None, voxlet, runs)
    finally:
        if a.work is None:
            shutil.rmtree(work, ignore_errors=True)
    report = dict(seed=a.seed, streams_per_condition=a.streams, stream_seconds=a.seconds,
                  seconds=round(time.time() - t0), endpointer=[], hotword=[])
    for engine, model in runs:
        for condition, _ in CONDITIONS:
            labels = [st for st, _ in results[condition]]
            outputs = [o[(engine, model)] for _, o in results[condition]]
            if engine == "endpoint":
                r = endpointer_metrics(labels, outputs)
            else:
                r = hotword_metrics(labels, outputs)
            r.update(model=os.path.relpath(model, ROOT) if model.startswith(ROOT + os.sep) else model,
                     model_id=outputs[0]["model_id"] if outputs else "", condition=condition)
            report["endpointer" if engine == "endpoint" else "hotword"].append(r)

    hours = a.streams * a.seconds / 3600.0
    print("Held-out synthetic audio: %d streams of %.0f s per condition (%.2f h), seed %d; made and scored "
          "in %d s" % (a.streams, a.seconds, hours, a.seed, report["seconds"]))
    if report["endpointer"]:
        print()
        print("| Endpointer | Audio | Frame accuracy | Onset error median / p90 (bias) | "
              "Offset error median / p90 (bias) | Utterances missed |")
        print("|---|---|---|---|---|---|")
        for r in report["endpointer"]:
            print("| `%s` | %s | %.1f%% | %s / %s ms (%s) | %s / %s ms (%s) | %d of %d |" % (
                r["model"], r["condition"], 100 * r["frame_accuracy"], fmt(r["onset_median_ms"], "%.0f"),
                fmt(r["onset_p90_ms"], "%.0f"), fmt(r["onset_signed_median_ms"], "%+.0f"),
                fmt(r["offset_median_ms"], "%.0f"), fmt(r["offset_p90_ms"], "%.0f"),
                fmt(r["offset_signed_median_ms"], "%+.0f"), r["missed_utterances"], r["utterances"]))
        print()
        print("Errors are absolute; bias is the signed median (negative: the segment starts or ends "
              "before the speech does).")
    if report["hotword"]:
        print()
        print("| Hotword | Audio | Detection rate | False accepts per hour | of which on confusable phrases |")
        print("|---|---|---|---|---|")
        for r in report["hotword"]:
            print("| `%s` | %s | %.1f%% (%d of %d) | %.1f | %.1f |" % (
                r["model"], r["condition"], 100 * r["detection_rate"], r["detected"], r["hotwords"],
                r["false_accepts_per_hour"], r["confusable_false_accepts_per_hour"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(report, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
