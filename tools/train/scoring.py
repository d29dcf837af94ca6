"""The library's decision stages on posteriors, for choosing thresholds.

  hotword_scores   the deep hotword scorer's score at every network step of
                   one run from a reset (integer arithmetic as the scorer's:
                   smoothing sums divided by the window, per-target
                   thresholds, the best in-order product of the targets in
                   the sliding window, products shifted by 15);
  cascade          coarse and fine stages as the micro hotword cascade runs
                   them: the fine stage runs only in coarse episodes, starting
                   from a reset scorer with a catch-up over the retained
                   history;
  EndpointerMachine  the onset/offset state machine.
"""

import numpy as np


def q15(threshold):
    """A float threshold as the library converts it: x 32768, truncated, low 16 bits."""
    return int(np.float32(threshold) * np.float32(32768.0)) & 0xFFFF


def smooth(posteriors, window, threshold_q15):
    """Smoothed posteriors of one target [steps] after a reset."""
    p = np.asarray(posteriors, np.int64)
    c = np.cumsum(p)
    s = c.copy()
    s[window:] -= c[:-window]
    s //= window
    s &= 0xFFFF
    return np.where(s < threshold_q15, 0, s)


def hotword_scores(posteriors, target_ids, windows, thresholds, sliding):
    """Scores [steps] of one hotword over posteriors [steps, targets] (Q15).

    windows, thresholds: per target (network steps, Q15); sliding: window of
    the alignment in network steps.
    """
    steps = posteriors.shape[0]
    sm = {t: smooth(posteriors[:, t], windows[t], thresholds[t]) for t in set(target_ids)}
    T = len(target_ids)
    if T == 1:
        return sm[target_ids[0]]
    W = sliding
    pad = np.zeros(W - 1, np.int64)

    def windows_of(t):
        x = np.concatenate([pad, sm[t]])
        return np.lib.stride_tricks.sliding_window_view(x, W)  # [steps, W], newest last

    best = np.maximum.accumulate(windows_of(target_ids[0]), axis=1)
    for r in range(1, T - 1):
        best = np.maximum.accumulate(best * windows_of(target_ids[r]), axis=1) >> 15
    score = (best[:, -1] * sm[target_ids[-1]]) >> 15
    # Fewer steps in the window than targets: score 0.
    score[: steps if T > W else min(T - 1, steps)] = 0
    return score


def merge_times(times, gap):
    """Detection times with those closer than `gap` to the previous one merged."""
    out = []
    for t in times:
        if not out or t - last > gap:
            out.append(t)
        last = t
    return out


def cascade(coarse_post, fine_post, hot, coarse_thr, fine_thr, rewind_steps, pad_steps):
    """Steps at which the fine stage fires (accepted detections).

    hot: dict of scorer parameters (target_ids, windows, thresholds for
    coarse and fine, sliding). A coarse episode starts at a step where the
    coarse stage fires after not having fired; the fine stage then replays
    the last rewind_steps steps (fewer at the start of the stream) and runs
    live while the coarse stage fires or its pad lasts.
    """
    cs = hotword_scores(coarse_post, hot["target_ids"], hot["coarse_windows"], hot["coarse_thresholds"],
                        hot["sliding"])
    fired_now = cs >= q15(coarse_thr)
    thr = q15(fine_thr)
    detections = []
    steps = len(cs)
    i = 0
    while i < steps:
        if not fired_now[i]:
            i += 1
            continue
        start = max(0, i - rewind_steps)
        j = i
        pad = pad_steps
        while j + 1 < steps:
            if fired_now[j + 1]:
                pad = pad_steps
            elif pad >= 1:
                pad -= 1
            else:
                break
            j += 1
        fs = hotword_scores(fine_post[start:j + 1], hot["target_ids"], hot["fine_windows"],
                            hot["fine_thresholds"], hot["sliding"])
        # The catch-up replays steps start..i within step i, and only its last
        # fine run decides that step; from i on the fine stage runs live.
        fired = np.nonzero(fs >= thr)[0] + start
        detections += [int(k) for k in fired if k >= i]
        i = j + 2  # the step after the episode ended is idle
    return np.array(sorted(set(detections)), np.int64), cs


class EndpointerMachine:
    """The endpointer's onset/offset state machine, one step per call."""

    def __init__(self, endpoint_margin=20, onset_window=15, speech_on_window=40, offset_window=15,
                 onset_detect_dur=9, onset_confirm_dur=8, on_maintain_dur=10, offset_confirm_dur=12):
        self.margin = endpoint_margin
        self.onset_window = onset_window
        self.sw = speech_on_window - 1
        self.offset_window = offset_window
        self.onset_detect = onset_detect_dur
        self.onset_confirm = onset_confirm_dur
        self.om = on_maintain_dur - 1
        self.offset_confirm = offset_confirm_dur
        self.capacity = max(onset_window, self.om, offset_window, self.sw)
        self.ot = max(0, offset_window - offset_confirm_dur)
        self.reset()

    def reset(self):
        self.state = 0
        self.buf = []
        self.I = 0
        self.L = -1
        self.P = 0
        self.R = 0
        self.event_frame_index = 0
        self.event = 0
        self.committed = []  # classification of frames 0..L

    def _count(self, k):
        return sum(self.buf[-k:]) if k > 0 and self.buf else 0

    def _commit(self, t, v):
        if self.L < t:
            if self.event != v:
                self.event = v
                self.event_frame_index = self.L + 1
            self.committed += [v] * (t - self.L)
            self.L = t

    def _speech_limit(self):
        d = -1
        acc = 0
        newest = self.buf[::-1]
        for i in range(min(len(newest), self.offset_window)):
            acc += newest[i]
            if acc > self.ot:
                d = self.offset_window - i
                break
        f = 0
        acc = 0
        for i in range(min(len(newest), self.sw)):
            acc += newest[i]
            if acc > self.om:
                f = self.sw - i + 1
                break
        x = self.I + max(d, f) - self.offset_confirm - 1
        return self.margin + x if x > 0 else self.margin

    def _commit_speech(self):
        self._commit(min(self._speech_limit(), self.I), 1)

    def process(self, is_speech):
        if self.I >= 1 and self.capacity > 0:
            self.buf.append(int(is_speech))
            if len(self.buf) > self.capacity:
                del self.buf[0]
        if self.R > 0 and self.L < self.I:
            old = self.L
            t = min(self.L + self.R, self.I)
            self._commit(t, 1)
            self.R = old + self.R - t
        if self.state == 0:
            S = self._count(self.onset_window)
            if S > self.onset_detect:
                self.state = 1
                self.P = max(self.I - self.onset_detect, 0)
                self._commit(self.P - self.margin - 1, 0)
            else:
                self._commit(max(0, self.I + 1 - S - self.margin) - 1, 0)
        elif self.state == 1:
            S = self._count(self.onset_window)
            if S >= self.onset_confirm:
                self.state = 2
                self._commit(self.P - self.margin - 1 if self.P - self.margin > 0 else -1, 0)
                self._commit_speech()
            elif S <= self.onset_detect:
                self.state = 0
        elif self.state == 2:
            S = self._count(self.sw)
            if S <= self.om:
                self.state = 3
            if self.R == 0 and self.I >= self.L:
                self._commit_speech()
        else:
            S = self._count(self.offset_window)
            if S <= self.ot:
                self.state = 0
                e = self.margin + self.I - self.offset_confirm if self.I - self.offset_confirm > 0 else self.margin
                if e > self.I:
                    self.R = e - self.I
                    e = self.I
                self._commit(e - 1, 1)
            elif S >= self.om:
                self.state = 2
                self._commit_speech()
        self.I += 1
        return self.event, self.event_frame_index


def endpointer_classes(decisions, machine):
    """The machine's committed speech (1) / non-speech (0) class of every step
    for 0/1 decisions; steps not yet committed at the end count as the
    current event."""
    machine.reset()
    for d in decisions:
        machine.process(d)
    out = np.array(machine.committed, np.int8)
    return np.concatenate([out, np.full(len(decisions) - len(out), machine.event, np.int8)])


def segments(classes):
    """(first, last) step of every run of 1s."""
    c = np.concatenate([[0], np.asarray(classes, np.int8), [0]])
    d = np.diff(c)
    return list(zip(np.nonzero(d == 1)[0], np.nonzero(d == -1)[0] - 1))
