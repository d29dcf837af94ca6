"""The numbers of the accuracy benchmark, from labels and system outputs
(numpy only; bench/accuracy/metrics_test.py checks them on small cases).

Hotword
  A positive ("hey cadence", alone or before a command) is detected when a
  detection ends between 0.1 s before the hotword starts and 1 s after it
  ends; its score is the highest fine score of the steps in that window.
  A false accept is a detection in the negative audio; detections less
  than MERGE_S after the previous one are one event (the engine reports a
  few consecutive steps for one phrase when it is not reset). A confusable
  phrase is accepted when a detection ends between 0.3 s before it and 1 s
  after it (outside every positive's window).
  Operating points: the miss rate at the lowest threshold from which on no
  higher threshold gives more than the target rate of false accepts per hour.

Endpointer (and its peers), on 10 ms frames and per utterance
  frame accuracy  share of frames on which "inside a segment" agrees with the
                  speech labels;
  onset error     segment start minus the start of the first utterance it
                  covers, for segments that are the first to cover that
                  utterance; offset error: segment end minus the end of the
                  last utterance it covers, for segments that are the last
                  to cover it (segments still open at the end of the audio
                  have no offset); median and 90th percentile of the absolute
                  error, and the signed median (negative: early);
  onset reported  for systems whose segments carry the time their start was
                  reported (the audio consumed when the speech event came),
                  that time minus the utterance's start, for the same
                  segments as the onset error;
  split rate      share of the utterances whose pauses are all shorter than
                  SPLIT_PAUSE_S that two or more segments cover;
  missed          utterances that no segment covers;
  false segments  segments that overlap no labelled speech, per hour.
"""

import numpy as np

FRAME_S = 0.01
MERGE_S = 1.0
SPLIT_PAUSE_S = 0.3
HOTWORD_BEFORE_S = 0.1
HOTWORD_AFTER_S = 1.0
CONFUSABLE_BEFORE_S = 0.3
CONFUSABLE_AFTER_S = 1.0


# ---------------------------------------------------------------------------
# Hotword

def window_max(dets, a, b):
    """Highest score of detections [(t, score)] with a <= t <= b (0: none)."""
    best = 0.0
    for t, s in dets:
        if a <= t <= b and s > best:
            best = s
    return best


def positive_scores(utterances, dets):
    """[(utterance, score)] for every positive of a stream (silent ones: 0)."""
    out = []
    for u in utterances:
        if u["kind"] != "hotword":
            continue
        if u.get("silent"):
            out.append((u, 0.0))
        else:
            out.append((u, window_max(dets, u["hotword_start"] - HOTWORD_BEFORE_S,
                                      u["hotword_end"] + HOTWORD_AFTER_S)))
    return out


def report_delays(utterances, dets):
    """Seconds from each detected positive's hotword end to the report of the
    first detection in its window; dets: [(t, score, reported)]."""
    out = []
    for u in utterances:
        if u["kind"] != "hotword" or u.get("silent"):
            continue
        a, b = u["hotword_start"] - HOTWORD_BEFORE_S, u["hotword_end"] + HOTWORD_AFTER_S
        inside = [r for t, _, r in dets if a <= t <= b]
        if inside:
            out.append(min(inside) - u["hotword_end"])
    return out


def confusable_scores(utterances, dets):
    """[(utterance, score)] for every confusable phrase of a stream; a
    detection inside a positive's window belongs to the positive."""
    hot = [(u["hotword_start"] - HOTWORD_BEFORE_S, u["hotword_end"] + HOTWORD_AFTER_S) for u in utterances
           if u["kind"] == "hotword" and not u.get("silent")]
    dets = [(t, s) for t, s in dets if not any(a <= t <= b for a, b in hot)]
    out = []
    for u in utterances:
        if u["kind"] != "confusable":
            continue
        if u.get("silent"):
            out.append((u, 0.0))
        else:
            out.append((u, window_max(dets, u["start"] - CONFUSABLE_BEFORE_S, u["end"] + CONFUSABLE_AFTER_S)))
    return out


def count_events(times, gap=MERGE_S):
    """Detections with those less than `gap` after the previous one merged."""
    t = np.sort(np.asarray(times, np.float64))
    if len(t) == 0:
        return 0
    return 1 + int(np.sum(np.diff(t) >= gap))


class Negatives:
    """Detections [(t, score)] of many negative streams, for counting events
    above any threshold."""

    def __init__(self, per_stream):
        times, scores = [], []
        offset = 0.0
        for dets in per_stream:
            if dets:
                d = np.array(dets, np.float64)
                times.append(d[:, 0] + offset)
                scores.append(d[:, 1])
                offset += d[:, 0].max() + 10 * MERGE_S
        self.times = np.concatenate(times) if times else np.zeros(0)
        self.scores = np.concatenate(scores) if scores else np.zeros(0)
        order = np.argsort(self.times, kind="stable")
        self.times, self.scores = self.times[order], self.scores[order]

    def events(self, threshold):
        return count_events(self.times[self.scores >= threshold])


def det_curve(negatives, hours, positives, thresholds):
    """False accepts per hour and miss rate per condition at each threshold.

    positives: {condition: array of positive scores}."""
    thresholds = np.asarray(thresholds, np.float64)
    fa = np.array([negatives.events(t) for t in thresholds], np.float64) / max(hours, 1e-9)
    miss = {c: np.array([float(np.mean(np.asarray(s) < t)) if len(s) else float("nan") for t in thresholds])
            for c, s in positives.items()}
    return fa, miss


def operating_threshold(thresholds, fa_per_hour, target):
    """Index of the lowest threshold from which on every higher one gives at
    most `target` false accepts per hour; None when even the highest does
    not."""
    ok = np.asarray(fa_per_hour) <= target
    if not ok[-1]:
        return None
    bad = np.nonzero(~ok)[0]
    return 0 if len(bad) == 0 else int(bad[-1]) + 1


def threshold_grid(floor, shipped, scores):
    """Thresholds to sweep: a fine grid from the floor to 1, every shipped
    threshold, and the scores seen near the top (so that the last false
    accepts are resolved exactly)."""
    grid = set(np.round(np.linspace(floor, 1.0, 391), 6).tolist())
    grid.update(float(s) for s in shipped if s is not None)
    top = np.sort(np.asarray(scores, np.float64))[-400:]
    grid.update(float(s) for s in top if s >= floor)
    grid.update(float(s) + 1e-6 for s in top if s >= floor)
    return np.array(sorted(t for t in grid if floor <= t <= 1.0 + 1e-6))


# ---------------------------------------------------------------------------
# Endpointer

def _frames(intervals, n):
    t = (np.arange(n) + 0.5) * FRAME_S
    m = np.zeros(n, bool)
    for a, b in intervals:
        m |= (t >= a) & (t < b)
    return m


def _overlaps(a, b, c, d):
    return a < d and b > c


def _summary(errors):
    if not errors:
        return dict(n=0, median_ms=None, p90_ms=None, signed_median_ms=None)
    e = 1000.0 * np.asarray(errors, np.float64)
    return dict(n=len(errors), median_ms=float(np.median(np.abs(e))), p90_ms=float(np.percentile(np.abs(e), 90)),
                signed_median_ms=float(np.median(e)))


def endpointer_metrics(pairs):
    """pairs: [(labels, segments)] with segments [(start s, end s)]."""
    agree = frames = 0
    onset, offset, reported = [], [], []
    utterances = missed = eligible = split = false = 0
    seconds = 0.0
    for labels, segs in pairs:
        # A segment may carry a third time: when its start was reported.
        reports = {(float(sg[0]), float(sg[1])): float(sg[2]) for sg in segs if len(sg) > 2}
        segs = sorted((float(sg[0]), float(sg[1])) for sg in segs)
        duration = float(labels["duration"])
        seconds += duration
        n = int(round(duration / FRAME_S))
        agree += int((_frames(labels["speech"], n) == _frames(segs, n)).sum())
        frames += n
        utts = [u for u in labels["utterances"] if not u.get("silent")]
        covering = [[k for k, (a, b) in enumerate(segs) if _overlaps(a, b, u["start"], u["end"])] for u in utts]
        for u, cov in zip(utts, covering):
            utterances += 1
            if not cov:
                missed += 1
            if u.get("max_pause", 0.0) < SPLIT_PAUSE_S:
                eligible += 1
                split += len(cov) > 1
        for k, (a, b) in enumerate(segs):
            inside = [j for j, cov in enumerate(covering) if k in cov]
            if not inside:
                if not any(_overlaps(a, b, c, d) for c, d in labels["speech"]):
                    false += 1
                continue
            first, last = inside[0], inside[-1]
            if covering[first][0] == k:
                onset.append(a - utts[first]["start"])
                if (a, b) in reports:
                    reported.append(reports[(a, b)] - utts[first]["start"])
            if covering[last][-1] == k and b < duration - FRAME_S:
                offset.append(b - utts[last]["end"])
    hours = seconds / 3600.0
    return dict(frame_accuracy=agree / max(frames, 1), onset=_summary(onset), offset=_summary(offset),
                onset_reported=_summary(reported),
                utterances=utterances, missed=missed, split_eligible=eligible, split=split,
                split_rate=split / max(eligible, 1), false_segments=false, hours=hours,
                false_segments_per_hour=false / hours if hours else 0.0)


# ---------------------------------------------------------------------------
# Speaker verification

def equal_error_rate(target, nontarget):
    """(EER, threshold): where the false reject rate of the target trials
    equals the false accept rate of the others (the mean of the two where
    they cross between two thresholds)."""
    target = np.asarray(target, np.float64)
    nontarget = np.asarray(nontarget, np.float64)
    if len(target) == 0 or len(nontarget) == 0:
        return None, None
    cands = np.unique(np.concatenate([target, nontarget, [np.inf]]))
    frr = np.array([np.mean(target < t) for t in cands])
    far = np.array([np.mean(nontarget >= t) for t in cands])
    k = int(np.argmin(np.abs(frr - far)))
    return float((frr[k] + far[k]) / 2), float(cands[k])
