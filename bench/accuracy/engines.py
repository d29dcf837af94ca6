"""The systems under test, run over WAV files.

  hotword     `voxlet hotword MODEL FILES... --json`: the library's micro
              hotword engine, fed one processing step per call and reset after
              each accepted detection, as SorvekHotwordRecognizer runs it;
              with --keep-going and a copy of the model whose fine-stage
              thresholds are lowered (`sweep_model`), every step whose fine
              score reaches the lowered threshold is reported with its score,
              so that any higher threshold can be applied afterwards (the
              coarse stage keeps its shipped threshold: the swept curve is
              what the fine threshold can reach).
  endpointer  `voxlet endpoint MODEL FILE --json`: the DNN endpointer with its
              state machine, as SorvekEndpointer runs it; its segments.
  silero-vad  the silero-vad package's model (its ONNX file, on one thread: the
              pinned torch cannot load the TorchScript one) and its own
              segment post-processing, get_speech_timestamps, with every
              default (threshold 0.5, 250 ms shortest speech, 100 ms shortest
              silence, 30 ms padding).
  webrtc VAD  py-webrtcvad (webrtcvad-wheels) at aggressiveness 0 to 3 on 30 ms
              frames, as the frames come, with a hangover: a segment starts at
              the first speech frame and ends WEBRTC_HANGOVER_MS after the
              last speech frame that is not followed by another within that
              time (so pauses shorter than the hangover are bridged).
"""

import copy
import json
import os
import subprocess
import wave

import numpy as np

WEBRTC_FRAME_MS = 30
WEBRTC_HANGOVER_MS = 300
WEBRTC_MODES = [0, 1, 2, 3]


def run_json(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd[:3]), r.stderr.decode(errors="replace").strip()))
    return json.loads(r.stdout.decode())


def file_reports(doc):
    """The per-file reports of `voxlet hotword --json`, whatever its shape:
    one report, or {"files": [...]}."""
    return doc["files"] if "files" in doc else [doc]


def model_info(voxlet, model):
    doc = run_json([voxlet, "model", "dump", model])
    return doc


def hotword_thresholds(doc):
    """Shipped fine and coarse thresholds of the first hotword of a dumped
    MicroHotwordDataFile."""
    c = doc["value"]["config"]
    fine = c["hotword_config"]["hotwords"][0]["threshold"]
    coarse = (c.get("coarse_hotword_config") or {}).get("hotwords", [{}])[0].get("threshold")
    return fine, coarse


def has_speaker_network(doc):
    c = doc["value"]["config"]
    return c.get("speaker_id_config") is not None and doc["value"].get("speaker_id_nn_config") is not None


def lowered_thresholds(doc, floor):
    """A copy of a dumped hotword model whose fine-stage hotwords fire at
    `floor` (or their own threshold when lower), with their lower,
    enrollment and near-miss thresholds unset, so that nothing fires with low
    confidence. The coarse stage is left as it is."""
    d = copy.deepcopy(doc)
    unset = ("lower_threshold", "enrollment_threshold", "near_miss_threshold", "cleaner_low_threshold")
    for hw in d["value"]["config"]["hotword_config"]["hotwords"]:
        hw["threshold"] = min(float(hw["threshold"]), floor)
        for key in unset:
            hw[key] = -1.0
        hw["near_miss_min_frame_separation"] = -1
        hw["near_miss_max_frame_separation"] = -1
        for entry in hw.get("threshold_table_config") or []:
            entry["threshold"] = min(float(entry["threshold"]), floor)
            for key in unset:
                entry[key] = -1.0
    d.pop("checksum", None)
    return d


def sweep_model(voxlet, doc, floor, path):
    """Writes lowered_thresholds(doc, floor) as a model file; returns the path."""
    with open(path + ".json", "w") as f:
        json.dump(lowered_thresholds(doc, floor), f)
    r = subprocess.run([voxlet, "model", "build", path + ".json", path], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("voxlet model build failed: " + r.stderr.decode(errors="replace"))
    os.remove(path + ".json")
    return path


def hotword(voxlet, model, files, keep_going, with_reports=False):
    """[[(end s, score)] per file] of one `voxlet hotword` run over files;
    with_reports: [(end s, score, reported s)], reported when the audio
    consumed had reached the detection's report."""
    cmd = [voxlet, "hotword", model] + list(files) + ["--json"]
    if keep_going:
        cmd.append("--keep-going")
    reports = file_reports(run_json(cmd))
    if len(reports) != len(files):
        raise RuntimeError("voxlet hotword reported %d files for %d" % (len(reports), len(files)))
    if with_reports:
        return [[(d["end_ms"] / 1000.0, float(d["score"]), d["reported_at_ms"] / 1000.0) for d in r["detections"]]
                for r in reports]
    return [[(d["end_ms"] / 1000.0, float(d["score"])) for d in r["detections"]] for r in reports]


def endpoint(voxlet, model, path):
    """[(start s, end s, reported s)] of the endpointer's segments: start and
    end as positions in the audio (the tool's audio times, the endpointer's
    clock less the front end's lookahead), reported when the audio consumed
    had reached the speech event's report."""
    doc = run_json([voxlet, "endpoint", model, path, "--json"])
    reported = [e["reported_at_ms"] for e in doc["events"] if e["event"] == "speech"]
    if len(reported) != len(doc["segments"]):
        raise RuntimeError("%s: %d speech events for %d segments" % (path, len(reported), len(doc["segments"])))
    return [(s["audio_start_ms"] / 1000.0, s["audio_end_ms"] / 1000.0, r / 1000.0)
            for s, r in zip(doc["segments"], reported)]


def read_wav16(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != 16000:
            raise ValueError(path + ": not 16 kHz 16-bit mono")
        return np.frombuffer(w.readframes(w.getnframes()), "<i2")


_silero = None


def silero(x):
    """[(start s, end s)] of silero-vad's speech timestamps."""
    global _silero
    import torch
    from silero_vad import get_speech_timestamps, load_silero_vad
    if _silero is None:
        torch.set_num_threads(1)
        _silero = load_silero_vad(onnx=True)
    ts = get_speech_timestamps(torch.from_numpy(x.astype(np.float32) / 32768.0), _silero, sampling_rate=16000)
    return [(t["start"] / 16000.0, t["end"] / 16000.0) for t in ts]


def webrtc_frames(x, mode):
    import webrtcvad
    vad = webrtcvad.Vad(mode)
    n = 16000 * WEBRTC_FRAME_MS // 1000
    b = x.astype("<i2").tobytes()
    return np.array([vad.is_speech(b[2 * i * n:2 * (i + 1) * n], 16000) for i in range(len(x) // n)], bool)


def hangover_segments(frames, frame_s, hangover_s):
    """Segments of frame decisions: from the first speech frame to
    `hangover_s` after the last one that no other follows within that time."""
    idx = np.nonzero(frames)[0]
    out = []
    if len(idx) == 0:
        return out
    hold = int(round(hangover_s / frame_s))
    start = prev = idx[0]
    for i in idx[1:]:
        if i - prev - 1 >= hold:
            out.append((start * frame_s, (prev + 1 + hold) * frame_s))
            start = i
        prev = i
    out.append((start * frame_s, min(len(frames), prev + 1 + hold) * frame_s))
    return out


def webrtc(x, mode):
    f = WEBRTC_FRAME_MS / 1000.0
    return hangover_segments(webrtc_frames(x, mode), f, WEBRTC_HANGOVER_MS / 1000.0)


def peers(path):
    """{peer name: segments} for every peer, over one file."""
    x = read_wav16(path)
    out = {"silero-vad": silero(x)}
    for m in WEBRTC_MODES:
        out["webrtc VAD %d" % m] = webrtc(x, m)
    return out


def peer_versions():
    from importlib.metadata import version
    return "silero-vad %s, webrtcvad-wheels %s" % (version("silero-vad"), version("webrtcvad-wheels"))
