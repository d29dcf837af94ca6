#!/usr/bin/env python3
"""Accuracy of the endpointer and hotword models on held-out synthetic audio,
measured as wake-word engines and voice activity detectors are measured.

  bench/accuracy/run.sh [--endpointer MODEL]... [--hotword MODEL]... [options]

The audio (bench/accuracy/heldout.py) uses only the held-out split of
tools/train/corpus.py: voices, speakers, texts and background kinds that
training never sees (and never a CMU ARCTIC voice). It is synthesised once
and cached under <cache>/accuracy/. Every model runs in the library's
engines through the voxlet tool (engines.py), which feed them the audio as
the Java classes do. Reported (definitions in metrics.py):

  hotword      miss rate at 1 false accept per 10 hours and per hour of the
               negative audio, for positives clean and at 10 dB and 0 dB SNR;
               a DET curve per model (PNG); detection rate, false accepts per
               hour and accepted confusable phrases at the shipped
               thresholds; positives per voice;
  endpointer   beside silero-vad and webrtc's VAD (aggressiveness 0 to 3) on
               the same audio: frame accuracy, onset and offset error, split
               rate, missed utterances, false segments per hour (in the speech
               streams, and on music and babble alone);
  speaker      equal error rate of 3-utterance enrollment, when the hotword
               model has a speaker network (speaker.py).

Writes accuracy.md, accuracy.json, det_<model>.png and readme_tables.md (the
summary tables of the README) to --out.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRAIN = os.path.join(ROOT, "tools", "train")
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, TRAIN)
sys.path.insert(0, HERE)

import trainenv  # noqa: E402

if __name__ == "__main__":
    trainenv.enter()  # silero-vad, webrtcvad, piper-tts and matplotlib live there

import argparse  # noqa: E402
import concurrent.futures  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import multiprocessing  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

import engines  # noqa: E402
import heldout  # noqa: E402
import metrics  # noqa: E402

CONDITIONS = [c for c, _ in heldout.CONDITIONS]
T0 = time.time()


def log(msg):
    print("accuracy: [%4.0f s] %s" % (time.time() - T0, msg), file=sys.stderr, flush=True)


class Progress:
    def __init__(self):
        self.last = {}

    def __call__(self, stage, n, total):
        now = time.time()
        if n == total or now - self.last.get(stage, 0) >= 10 or n == 1:
            self.last[stage] = now
            log("%s %d/%d" % (stage, n, total))


PROGRESS = Progress()


def run_threads(fn, tasks, stage, jobs):
    """fn over tasks on `jobs` threads (each runs a voxlet process), in order."""
    out = [None] * len(tasks)
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as ex:
        futures = {ex.submit(fn, t): i for i, t in enumerate(tasks)}
        for n, f in enumerate(concurrent.futures.as_completed(futures), 1):
            out[futures[f]] = f.result()
            PROGRESS(stage, n, len(tasks))
    return out


def relname(path):
    return os.path.relpath(path, ROOT) if path.startswith(ROOT + os.sep) else path


def model_tag(path):
    return os.path.splitext(os.path.basename(path))[0]


# ---------------------------------------------------------------------------
# Peers: silero-vad and webrtc's VAD, cached per file (they do not change
# with our models).

def _peer_task(task):
    path, cache = task
    if os.path.exists(cache):
        with open(cache) as f:
            return json.load(f)
    out = engines.peers(path)
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with open(cache + ".%d.tmp" % os.getpid(), "w") as f:
        json.dump(out, f)
    os.replace(cache + ".%d.tmp" % os.getpid(), cache)
    return out


def run_peers(files, jobs):
    with open(os.path.join(HERE, "engines.py"), "rb") as f:
        tag = hashlib.sha256(f.read() + engines.peer_versions().encode()).hexdigest()[:12]
    root = os.path.join(heldout.cache_root(), "peers")
    tasks = []
    for path in files:
        key = hashlib.sha256((os.path.relpath(path, heldout.cache_root()) + tag).encode()).hexdigest()[:24]
        tasks.append((path, os.path.join(root, key + ".json")))
    ctx = multiprocessing.get_context("fork")
    out = []
    with ctx.Pool(max(1, jobs)) as pool:
        for n, r in enumerate(pool.imap(_peer_task, tasks), 1):
            out.append(r)
            PROGRESS("peers (silero-vad, webrtc VAD)", n, len(tasks))
    return out


# ---------------------------------------------------------------------------
# Hotword

def hotword_runs(voxlet, model, speech, negatives, work, floor, jobs):
    doc = engines.model_info(voxlet, model)
    fine, coarse = engines.hotword_thresholds(doc)
    sweep = engines.sweep_model(voxlet, doc, min(floor, fine), os.path.join(work, model_tag(model) + "_sweep.data"))
    files = [st["files"][c] for st in speech for c in CONDITIONS] + [st["files"]["negative"] for st in negatives]
    batches = [files[i:i + 20] for i in range(0, len(files), 20)]
    tasks = [(sweep, b, True, False) for b in batches] + [(model, b, False, True) for b in batches]
    results = run_threads(lambda t: engines.hotword(voxlet, *t), tasks, "hotword %s" % model_tag(model), jobs)
    swept = [d for r in results[:len(batches)] for d in r]
    shipped = [d for r in results[len(batches):] for d in r]
    # The shipped run's report times, apart (every other use takes (end, score)).
    by_file = {f: (s, [(t, sc) for t, sc, _ in d]) for f, s, d in zip(files, swept, shipped)}
    reported = {f: d for f, d in zip(files, shipped)}
    return dict(fine_threshold=fine, coarse_threshold=coarse, floor=min(floor, fine), by_file=by_file,
                reported=reported, model_id=doc["value"].get("model_id", ""))


def hotword_report(model, runs, speech, negatives, out_dir):
    by_file = runs["by_file"]
    fine = runs["fine_threshold"]
    pos = {c: [] for c in CONDITIONS}         # (utterance, swept score, detected as shipped)
    conf = {c: [] for c in CONDITIONS}
    for st in speech:
        for c in CONDITIONS:
            swept, shipped = by_file[st["files"][c]]
            sp = metrics.positive_scores(st["utterances"], swept)
            hp = metrics.positive_scores(st["utterances"], shipped)
            pos[c] += [(u, s, h > 0) for (u, s), (_, h) in zip(sp, hp)]
            sc = metrics.confusable_scores(st["utterances"], swept)
            hc = metrics.confusable_scores(st["utterances"], shipped)
            conf[c] += [(u, s, h > 0) for (u, s), (_, h) in zip(sc, hc)]
    hours = sum(st["duration"] for st in negatives) / 3600.0
    neg = metrics.Negatives([by_file[st["files"]["negative"]][0] for st in negatives])
    thresholds = metrics.threshold_grid(runs["floor"], [fine], neg.scores)
    pos_scores = {c: np.array([s for _, s, _ in pos[c]]) for c in CONDITIONS}
    fa, miss = metrics.det_curve(neg, hours, pos_scores, thresholds)

    points = {}
    for name, target in (("1 per 10 h", 0.1), ("1 per hour", 1.0)):
        i = metrics.operating_threshold(thresholds, fa, target)
        conf_rate = {}
        if i is None:
            points[name] = dict(threshold=None, fa_per_hour=None, miss={c: 1.0 for c in CONDITIONS},
                                at_floor=False, confusables_accepted=None)
            continue
        for c in CONDITIONS:
            scores = np.array([s for _, s, _ in conf[c]])
            conf_rate[c] = float(np.mean(scores >= thresholds[i])) if len(scores) else None
        points[name] = dict(threshold=float(thresholds[i]), fa_per_hour=float(fa[i]),
                            miss={c: float(miss[c][i]) for c in CONDITIONS}, at_floor=i == 0,
                            confusables_accepted=conf_rate)

    # As shipped (the engine reset after every detection).
    shipped_fa = {}
    kinds = sorted({st["kind"] for st in negatives})
    for kind in kinds + ["all"]:
        sts = [st for st in negatives if kind in ("all", st["kind"])]
        n = sum(metrics.count_events([t for t, _ in by_file[st["files"]["negative"]][1]]) for st in sts)
        h = sum(st["duration"] for st in sts) / 3600.0
        shipped_fa[kind] = dict(false_accepts=n, hours=h, per_hour=n / h if h else 0.0)
    shipped = {}
    for c in CONDITIONS:
        shipped[c] = dict(positives=len(pos[c]), detected=sum(h for _, _, h in pos[c]),
                          confusables=len(conf[c]), confusables_accepted=sum(h for _, _, h in conf[c]))
    # Report delay at the shipped thresholds: when the first detection in a
    # positive's window came, after the hotword's end.
    for c in CONDITIONS:
        delays = [d for st in speech for d in metrics.report_delays(st["utterances"], runs["reported"][st["files"][c]])]
        d = 1000.0 * np.asarray(delays) if delays else None
        shipped[c]["report_delay_ms"] = None if d is None else dict(
            n=len(delays), median=float(np.median(d)), p90=float(np.percentile(d, 90)))
    voices = {}
    for c in CONDITIONS:
        for u, s, h in pos[c]:
            v = voices.setdefault(u["voice"], {cc: [0, 0] for cc in CONDITIONS})
            v[c][0] += int(h)
            v[c][1] += 1
    phrases = {}
    for c in CONDITIONS:
        for u, s, h in conf[c]:
            p = phrases.setdefault(u["text"], {cc: [0, 0] for cc in CONDITIONS})
            p[c][0] += int(h)
            p[c][1] += 1

    png = os.path.join(out_dir, "det_%s.png" % model_tag(model))
    import plots
    plots.det(png, relname(model), thresholds, fa, miss, fine, points, hours)
    return dict(model=relname(model), model_id=runs["model_id"], fine_threshold=fine,
                coarse_threshold=runs["coarse_threshold"], sweep_floor=runs["floor"], negative_hours=hours,
                operating_points=points, shipped=shipped, shipped_false_accepts=shipped_fa,
                voices=voices, confusable_phrases=phrases, det_png=os.path.basename(png),
                det=dict(thresholds=thresholds.tolist(), fa_per_hour=fa.tolist(),
                         miss={c: m.tolist() for c, m in miss.items()}))


# ---------------------------------------------------------------------------
# Endpointer

def endpointer_inputs(speech, negatives):
    """[(group, labels, file)]: the speech streams per condition, and music
    and babble alone."""
    out = []
    for st in speech:
        for c in CONDITIONS:
            out.append((c, st, st["files"][c]))
    for st in negatives:
        if st["kind"] in ("music", "babble"):
            out.append((st["kind"], st, st["files"]["negative"]))
    return out


def endpointer_report(systems, inputs):
    """systems: {name: [segments per input]}."""
    rows = []
    groups = CONDITIONS + ["music", "babble"]
    for name, segs in systems.items():
        for g in groups:
            pairs = [(labels, s) for (gg, labels, _), s in zip(inputs, segs) if gg == g]
            if pairs:
                r = metrics.endpointer_metrics(pairs)
                r.update(system=name, audio=g)
                rows.append(r)
    return rows


# ---------------------------------------------------------------------------
# Report

def pct(x, digits=1):
    return "-" if x is None else "%.*f%%" % (digits, 100.0 * x)


def ms(x, signed=False):
    return "-" if x is None else ("%+.0f" % x if signed else "%.0f" % x)


def markdown(report):
    L = []
    p = report["plan"]
    L.append("# Accuracy on held-out synthetic audio")
    L.append("")
    L.append("`bench/accuracy/run.sh%s` (seed %d): %d speech streams (%.2f h per condition: %d positives, "
             "%d confusable phrases, %d other utterances), %.2f h of negative audio (%s); made and measured in "
             "%.0f s." % (" --quick" if p["quick"] else "", p["seed"], p["speech_streams"], p["speech_hours"],
                          p["positives"], p["confusables"], p["fillers"], p["negative_hours"],
                          ", ".join("%s %.2f h" % (k, h) for k, h in sorted(p["negative_hours_by_kind"].items())),
                          report["seconds"]))
    if report["hotword"]:
        L.append("")
        L.append("## Hotword")
        L.append("")
        L.append("Miss rate at a false-accept rate on the negative audio (threshold of the fine stage swept; "
                 "coarse stage as shipped), and detection at the shipped thresholds:")
        L.append("")
        L.append("| Model | Audio | Miss rate at 1 FA per 10 h | Miss rate at 1 FA per hour | "
                 "Detected at the shipped threshold | Confusables accepted (1 per 10 h / 1 per hour / shipped) |")
        L.append("|---|---|---|---|---|---|")
        for h in report["hotword"]:
            pts = h["operating_points"]
            for c in CONDITIONS:
                cells = []
                for name in ("1 per 10 h", "1 per hour"):
                    pt = pts[name]
                    if pt["threshold"] is None:
                        cells.append("100% (no threshold reaches it)")
                    else:
                        cells.append("%s%s (threshold %.3f)" % ("<= " if pt["at_floor"] else "", pct(pt["miss"][c]),
                                                               pt["threshold"]))
                s = h["shipped"][c]
                conf = [pct((pts[name]["confusables_accepted"] or {}).get(c), 0) for name in ("1 per 10 h", "1 per hour")]
                conf.append(pct(s["confusables_accepted"] / max(s["confusables"], 1), 0))
                L.append("| `%s` | %s | %s | %s | %s (%d of %d; threshold %.3f) | %s |" % (
                    h["model"], c, cells[0], cells[1], pct(s["detected"] / max(s["positives"], 1)),
                    s["detected"], s["positives"], h["fine_threshold"], " / ".join(conf)))
        L.append("")
        L.append("`<=`: the false-accept rate is met at the lowest threshold swept (%.3f), so the miss rate there "
                 "is an upper bound. DET curves: %s." % (
                     report["hotword"][0]["sweep_floor"], ", ".join("`%s`" % h["det_png"] for h in report["hotword"])))
        L.append("")
        for h in report["hotword"]:
            cells = []
            for c in CONDITIONS:
                d = h["shipped"][c].get("report_delay_ms")
                cells.append("-" if d is None else "%s %.0f / %.0f ms (%d)" % (c, d["median"], d["p90"], d["n"]))
            L.append("- `%s`: a detection is reported (median / p90 after the hotword ends, detected positives) %s." % (
                h["model"], "; ".join(cells)))
        L.append("")
        L.append("False accepts at the shipped thresholds (engine reset after each detection), per kind of "
                 "negative audio, and confusable phrases accepted (clean / 10 dB / 0 dB):")
        L.append("")
        kinds = sorted(k for k in report["hotword"][0]["shipped_false_accepts"] if k != "all")
        L.append("| Model | All negatives | %s | Confusables accepted |" % " | ".join(kinds))
        L.append("|---|---|%s---|" % ("---|" * len(kinds)))
        for h in report["hotword"]:
            fa = h["shipped_false_accepts"]
            cells = ["%.2f /h (%d in %.1f h)" % (fa[k]["per_hour"], fa[k]["false_accepts"], fa[k]["hours"])
                     for k in ["all"] + kinds]
            conf = " / ".join("%d of %d" % (h["shipped"][c]["confusables_accepted"], h["shipped"][c]["confusables"])
                              for c in CONDITIONS)
            L.append("| `%s` | %s | %s |" % (h["model"], " | ".join(cells), conf))
        L.append("")
        L.append("Positives detected at the shipped thresholds, per voice (clean / 10 dB / 0 dB):")
        L.append("")
        L.append("| Voice | %s |" % " | ".join("`%s`" % model_tag(h["model"]) for h in report["hotword"]))
        L.append("|---|%s" % ("---|" * len(report["hotword"])))
        for v in sorted(report["hotword"][0]["voices"]):
            cells = []
            for h in report["hotword"]:
                r = h["voices"][v]
                cells.append(" / ".join("%d of %d" % tuple(r[c]) for c in CONDITIONS))
            L.append("| %s | %s |" % (v, " | ".join(cells)))
        L.append("")
        L.append("Confusable phrases accepted at the shipped thresholds (clean / 10 dB / 0 dB):")
        L.append("")
        L.append("| Phrase | %s |" % " | ".join("`%s`" % model_tag(h["model"]) for h in report["hotword"]))
        L.append("|---|%s" % ("---|" * len(report["hotword"])))
        for ph in sorted(report["hotword"][0]["confusable_phrases"]):
            cells = []
            for h in report["hotword"]:
                r = h["confusable_phrases"][ph]
                cells.append(" / ".join("%d of %d" % tuple(r[c]) for c in CONDITIONS))
            L.append("| %s | %s |" % (ph, " | ".join(cells)))
    if report["endpointer"]:
        L.append("")
        L.append("## Endpointer")
        L.append("")
        L.append("| System | Audio | Frame accuracy | Onset error median / p90 (bias) | "
                 "Offset error median / p90 (bias) | Split | Missed | False segments per hour |")
        L.append("|---|---|---|---|---|---|---|---|")
        for r in report["endpointer"]:
            if r["audio"] not in CONDITIONS:
                continue
            on, off = r["onset"], r["offset"]
            L.append("| %s | %s | %s | %s / %s ms (%s) | %s / %s ms (%s) | %s | %d of %d | %.0f |" % (
                r["system"], r["audio"], pct(r["frame_accuracy"]), ms(on["median_ms"]), ms(on["p90_ms"]),
                ms(on["signed_median_ms"], True), ms(off["median_ms"]), ms(off["p90_ms"]),
                ms(off["signed_median_ms"], True), pct(r["split_rate"]), r["missed"], r["utterances"],
                r["false_segments_per_hour"]))
        L.append("")
        for r in report["endpointer"]:
            rep = r.get("onset_reported") or {}
            if r["audio"] in CONDITIONS and rep.get("n"):
                L.append("- %s, %s: the speech event is reported %s / %s ms (median / p90) after the "
                         "utterance starts (audio consumed then)." % (r["system"], r["audio"], ms(rep["median_ms"]),
                                                                      ms(rep["p90_ms"])))
        L.append("")
        L.append("Segment times are positions in the audio (the project's: the tool's audio times, its clock "
                 "less the front end's lookahead). "
                 "Bias is the signed median (negative: the segment starts or ends before the speech). Split: "
                 "utterances whose pauses are all shorter than 300 ms that two or more segments cover. False "
                 "segments: segments that overlap no speech.")
        L.append("")
        L.append("False segments per hour on music and babble alone (and the share of the time inside segments):")
        L.append("")
        L.append("| System | Music | Babble |")
        L.append("|---|---|---|")
        rows = {}
        for r in report["endpointer"]:
            if r["audio"] in ("music", "babble"):
                rows.setdefault(r["system"], {})[r["audio"]] = r
        for name, rr in rows.items():
            L.append("| %s | %s | %s |" % (name, *["%.0f (%d in %.2f h; %s of the time)" % (
                rr[k]["false_segments_per_hour"], rr[k]["false_segments"], rr[k]["hours"],
                pct(1 - rr[k]["frame_accuracy"], 0)) if k in rr else "-" for k in ("music", "babble")]))
        L.append("")
        L.append("Peers: %s. silero-vad: its model at the default threshold (0.5) with its own "
                 "get_speech_timestamps (250 ms shortest speech, 100 ms shortest silence, 30 ms padding); webrtc "
                 "VAD N: aggressiveness N on %d ms frames, a segment from the first speech frame to %d ms after "
                 "the last one that no other follows within %d ms." % (
                     report["peer_versions"], engines.WEBRTC_FRAME_MS, engines.WEBRTC_HANGOVER_MS,
                     engines.WEBRTC_HANGOVER_MS))
    if report["hotword"]:
        L.append("")
        L.append("## Speaker verification")
        L.append("")
        for h in report["hotword"]:
            s = h.get("speaker")
            if s is None:
                L.append("- `%s`: no speaker network" % h["model"])
            else:
                L.append("- `%s`: equal error rate %s over %d target and %d other trials (%d of %d held-out "
                         "speakers enrolled from 3 utterances; %d clips not detected); at the shipped threshold "
                         "false rejects %s, false accepts %s" % (
                             h["model"], pct(s["eer"]), s["target_trials"], s["nontarget_trials"], s["enrolled"],
                             s["speakers"], s["clips_not_detected"], pct(s["false_reject_rate"]),
                             pct(s["false_accept_rate"])))
    return "\n".join(L) + "\n"


def readme_tables(report):
    """The summary tables of the README's accuracy section."""
    L = ["| Hotword model | Audio | Miss rate at 1 FA per 10 h | Miss rate at 1 FA per hour | "
         "Detected at the shipped threshold |", "|---|---|---|---|---|"]
    for h in report["hotword"]:
        for c in CONDITIONS:
            cells = []
            for name in ("1 per 10 h", "1 per hour"):
                pt = h["operating_points"][name]
                cells.append("100%" if pt["threshold"] is None else
                             "%s%s" % ("<= " if pt["at_floor"] else "", pct(pt["miss"][c])))
            s = h["shipped"][c]
            L.append("| `%s` | %s | %s | %s | %s (%d of %d; %.2f) |" % (
                os.path.basename(h["model"]), c, cells[0], cells[1], pct(s["detected"] / max(s["positives"], 1)),
                s["detected"], s["positives"], h["fine_threshold"]))
    if report["endpointer"]:
        if report["hotword"]:
            L.append("")
        L += ["| Endpointer | Audio | Frame accuracy | Onset error median / p90 (bias) | "
              "Offset error median / p90 (bias) | Split | False segments per hour |", "|---|---|---|---|---|---|---|"]
        for e in report["endpointer"]:
            if e["audio"] not in CONDITIONS:
                continue
            on, off = e["onset"], e["offset"]
            L.append("| %s | %s | %s | %s / %s ms (%s) | %s / %s ms (%s) | %s | %.0f |" % (
                e["system"].replace("testdata/models/", ""), e["audio"], pct(e["frame_accuracy"]),
                ms(on["median_ms"]), ms(on["p90_ms"]), ms(on["signed_median_ms"], True), ms(off["median_ms"]),
                ms(off["p90_ms"]), ms(off["signed_median_ms"], True), pct(e["split_rate"]),
                e["false_segments_per_hour"]))
        L += ["", "| Endpointer | False segments per hour on music alone | on babble alone |", "|---|---|---|"]
        rows = {}
        for e in report["endpointer"]:
            if e["audio"] in ("music", "babble"):
                rows.setdefault(e["system"].replace("testdata/models/", ""), {})[e["audio"]] = e
        for name, rr in rows.items():
            L.append("| %s | %s |" % (name, " | ".join(
                "%.0f (%s of the time)" % (rr[k]["false_segments_per_hour"], pct(1 - rr[k]["frame_accuracy"], 0))
                if k in rr else "-" for k in ("music", "babble"))))
    return "\n".join(L) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--endpointer", action="append", default=[], help="endpointer model file (repeatable)")
    p.add_argument("--hotword", action="append", default=[], help="hotword model file (repeatable)")
    p.add_argument("--voxlet", required=True, help="the voxlet tool")
    p.add_argument("--quick", action="store_true", help="a small run (minutes) to try the benchmark")
    p.add_argument("--seed", type=int, default=2024, help="seed of the held-out audio (default 2024)")
    p.add_argument("--jobs", type=int, default=2, help="parallel processes (default 2)")
    p.add_argument("--out", default=os.path.join(HERE, "out"), help="output folder (default bench/accuracy/out)")
    p.add_argument("--floor", type=float, default=0.02,
                   help="lowest fine threshold of the DET sweep (default 0.02)")
    p.add_argument("--no-peers", action="store_true", help="skip silero-vad and webrtc's VAD")
    a = p.parse_args()
    if not a.endpointer and not a.hotword:
        p.error("give at least one --endpointer or --hotword model")
    voxlet = os.path.abspath(a.voxlet)
    out_dir = os.path.abspath(a.out)
    work = os.path.join(out_dir, "work")
    os.makedirs(work, exist_ok=True)

    log("planning the held-out audio (%s)" % ("quick" if a.quick else "full"))
    plan = heldout.plan(a.seed, a.quick)
    speech, negatives = heldout.build(plan, a.jobs, PROGRESS)
    items = [u for st in speech for u in st["utterances"]]
    by_kind = {}
    for st in negatives:
        by_kind[st["kind"]] = by_kind.get(st["kind"], 0.0) + st["duration"] / 3600.0
    report = dict(plan=dict(quick=a.quick, seed=a.seed, speech_streams=len(speech),
                            speech_hours=sum(st["duration"] for st in speech) / 3600.0,
                            positives=sum(u["kind"] == "hotword" for u in items),
                            confusables=sum(u["kind"] == "confusable" for u in items),
                            fillers=sum(u["kind"] in ("sentence", "word") for u in items),
                            silent=sum(bool(u.get("silent")) for u in items),
                            negative_streams=len(negatives), negative_hours=sum(by_kind.values()),
                            negative_hours_by_kind=by_kind),
                  hotword=[], endpointer=[])
    log("audio ready: %d speech streams x %d conditions, %.2f h of negatives" % (
        len(speech), len(CONDITIONS), report["plan"]["negative_hours"]))

    for model in a.hotword:
        model = os.path.abspath(model)
        runs = hotword_runs(voxlet, model, speech, negatives, work, a.floor, a.jobs)
        h = hotword_report(model, runs, speech, negatives, out_dir)
        import speaker
        h["speaker"] = speaker.evaluate(voxlet, model, speech, os.path.join(work, "speaker_" + model_tag(model)),
                                        lambda fn, tasks, stage: run_threads(fn, tasks, stage, a.jobs), a.seed)
        if h["speaker"] is None:
            print("%s: no speaker network" % relname(model))
        report["hotword"].append(h)

    if a.endpointer:
        inputs = endpointer_inputs(speech, negatives)
        systems = {}
        for model in a.endpointer:
            model = os.path.abspath(model)
            systems["`%s`" % relname(model)] = run_threads(lambda t: engines.endpoint(voxlet, model, t[2]), inputs,
                                                           "endpointer %s" % model_tag(model), a.jobs)
        if not a.no_peers:
            peer = run_peers([f for _, _, f in inputs], a.jobs)
            for name in peer[0]:
                systems[name] = [r[name] for r in peer]
            report["peer_versions"] = engines.peer_versions()
        else:
            report["peer_versions"] = "not run"
        report["endpointer"] = endpointer_report(systems, inputs)

    report["seconds"] = time.time() - T0
    text = markdown(report)
    with open(os.path.join(out_dir, "accuracy.md"), "w") as f:
        f.write(text)
    with open(os.path.join(out_dir, "readme_tables.md"), "w") as f:
        f.write(readme_tables(report))
    with open(os.path.join(out_dir, "accuracy.json"), "w") as f:
        json.dump(report, f, indent=1)
        f.write("\n")
    print(text)
    log("wrote %s/accuracy.md, accuracy.json and the DET curves" % relname(out_dir))


if __name__ == "__main__":
    main()
