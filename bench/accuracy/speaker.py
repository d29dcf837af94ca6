"""Speaker verification on held-out speakers (a hook for a hotword model
with a speaker network: `speaker_id_config` and its network in the file).

Each held-out voice is a speaker. Its positives from the clean speech
streams are cut into clips (from 0.3 s before the hotword to 0.3 s after the
utterance). The first three clips of a voice enroll it: `voxlet hotword
MODEL --enroll VOICE.spk CLIP1 CLIP2 CLIP3` (if none of them is detected, the
next three are tried). Every other clip is then scored against each
enrolled speaker with `voxlet hotword MODEL --speaker VOICE.spk --json
CLIPS...`: the verifier's score of the clip's first detection is one trial,
a target trial when the clip is of that voice. Reported: the equal error
rate over all trials, and at the shipped threshold (the verifier's own
speaker_detected decision) the false reject rate of target trials and the
false accept rate of the others. Clips in which the hotword is not detected
give no trial; they are counted.
"""

import os

import numpy as np

import engines
import metrics

MAX_NONTARGET_CLIPS = 60  # other voices' clips scored against each speaker
ENROLL = 3


def _clips(speech, folder):
    """{voice: [clip paths]} of the clean positives."""
    import audio
    out = {}
    os.makedirs(folder, exist_ok=True)
    for st in speech:
        x = None
        for k, u in enumerate(st["utterances"]):
            if u["kind"] != "hotword" or u.get("silent"):
                continue
            if x is None:
                x, _ = audio.read_wav(st["files"]["clean"])
            a = max(0, int((u["hotword_start"] - 0.3) * audio.RATE))
            b = min(len(x), int((u["end"] + 0.3) * audio.RATE))
            path = os.path.join(folder, "%s_%d.wav" % (st["key"], k))
            audio.write_wav(path, x[a:b], audio.RATE)
            out.setdefault(u["voice"], []).append(path)
    return out


def evaluate(voxlet, model, speech, folder, run_parallel, seed):
    """The speaker verification numbers, or None when the model has no
    speaker network."""
    if not engines.has_speaker_network(engines.model_info(voxlet, model)):
        return None
    clips = _clips(speech, os.path.join(folder, "clips"))
    enrolled, enrollment_clips, skipped = {}, {}, []
    for voice, paths in sorted(clips.items()):
        spk = os.path.join(folder, "%s.spk" % voice.replace(":", "_").replace("+", "_"))
        # Leave at least one clip of the voice for a target trial.
        for start in range(0, len(paths) - ENROLL, ENROLL):
            group = paths[start:start + ENROLL]
            try:
                doc = engines.run_json([voxlet, "hotword", model, "--enroll", spk, "--json"] + group)
            except RuntimeError:
                continue  # no detection to enroll from
            if any(r["detections"] for r in engines.file_reports(doc)) and os.path.exists(spk):
                enrolled[voice] = spk
                enrollment_clips[voice] = set(group)
                break
        else:
            skipped.append(voice)
    rng = np.random.default_rng(seed)
    tasks = []
    for voice, spk in sorted(enrolled.items()):
        own = [p for p in clips[voice] if p not in enrollment_clips[voice]]
        others = [p for v, ps in sorted(clips.items()) if v != voice for p in ps]
        if len(others) > MAX_NONTARGET_CLIPS:
            others = [others[i] for i in sorted(rng.choice(len(others), MAX_NONTARGET_CLIPS, replace=False))]
        tasks.append((voice, spk, own, others))

    def score(task):
        voice, spk, own, others = task
        files = own + others
        doc = engines.run_json([voxlet, "hotword", model, "--speaker", spk, "--json"] + files)
        out = []
        for path, report in zip(files, engines.file_reports(doc)):
            det = [d for d in report["detections"] if "speaker" in d]
            if not det:
                out.append((path in own, None, None))
                continue
            s = det[0]["speaker"]
            out.append((path in own, float(s["scores"][0]) if s["scores"] else float("nan"),
                        bool(s["speaker_detected"])))
        return out

    target, nontarget = [], []
    accept_t, accept_n = [], []
    undetected = 0
    for trials in run_parallel(score, tasks, "speaker trials"):
        for is_target, s, accepted in trials:
            if s is None:
                undetected += 1
                continue
            (target if is_target else nontarget).append(s)
            (accept_t if is_target else accept_n).append(accepted)
    eer, eer_threshold = metrics.equal_error_rate(target, nontarget)
    return dict(speakers=len(clips), enrolled=len(enrolled), not_enrolled=skipped,
                target_trials=len(target), nontarget_trials=len(nontarget), clips_not_detected=undetected,
                eer=eer, eer_threshold=eer_threshold,
                false_reject_rate=float(1 - np.mean(accept_t)) if accept_t else None,
                false_accept_rate=float(np.mean(accept_n)) if accept_n else None)
