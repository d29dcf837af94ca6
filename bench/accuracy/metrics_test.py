#!/usr/bin/python3
"""Checks of the accuracy benchmark's definitions on small hand-made cases
(numpy only: no synthesis, no engines). CTest label `accuracy`."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402

import engines  # noqa: E402
import metrics  # noqa: E402


class HotwordTest(unittest.TestCase):
    def test_events_merge_chains_of_close_detections(self):
        cases = [
            ([], 0),
            ([5.0], 1),
            ([0.0, 0.5, 1.4, 3.0], 2),   # 0 -> 0.5 -> 1.4 chain, then 3.0
            ([0.0, 1.0, 2.0], 3),        # exactly the gap apart: separate
            ([3.0, 0.0, 0.2], 2),        # order does not matter
        ]
        for times, want in cases:
            self.assertEqual(metrics.count_events(times), want, times)

    def test_negatives_count_per_threshold_and_keep_streams_apart(self):
        # Stream 1 ends with a detection, stream 2 starts with one: two
        # events, not one merged across the streams.
        neg = metrics.Negatives([[(10.0, 0.3), (59.9, 0.5)], [], [(0.1, 0.9), (0.4, 0.2)]])
        self.assertEqual(neg.events(0.1), 3)
        self.assertEqual(neg.events(0.4), 2)
        self.assertEqual(neg.events(0.6), 1)
        self.assertEqual(neg.events(0.95), 0)

    def test_positive_window_and_silent_positives(self):
        u = dict(kind="hotword", start=1.0, end=3.0, hotword_start=1.0, hotword_end=2.0)
        silent = dict(kind="hotword", silent=True)
        other = dict(kind="sentence", start=5.0, end=6.0)
        cases = [
            ([(0.95, 0.7)], 0.7),          # from 0.1 s before the hotword
            ([(0.85, 0.7)], 0.0),
            ([(2.9, 0.6), (2.5, 0.8)], 0.8),  # the best in the window
            ([(3.1, 0.7)], 0.0),           # more than 1 s after its end
        ]
        for dets, want in cases:
            got = metrics.positive_scores([u, other, silent], dets)
            self.assertEqual([s for _, s in got], [want, 0.0], dets)

    def test_report_delay_of_the_first_detection_in_the_window(self):
        u = dict(kind="hotword", start=1.0, end=3.0, hotword_start=1.0, hotword_end=2.0)
        silent = dict(kind="hotword", silent=True)
        # Detections at 1.9 and 2.4 reported at 2.2 and 2.6; one outside the
        # window (3.5) does not count; a silent positive has none.
        dets = [(2.4, 0.8, 2.6), (1.9, 0.6, 2.2), (3.5, 0.9, 3.6)]
        self.assertEqual([round(d, 6) for d in metrics.report_delays([u, silent], dets)], [0.2])
        self.assertEqual(metrics.report_delays([u], [(3.5, 0.9, 3.6)]), [])

    def test_confusable_window_leaves_the_positives_detections(self):
        hot = dict(kind="hotword", start=1.0, end=1.8, hotword_start=1.0, hotword_end=1.8)
        conf = dict(kind="confusable", start=2.3, end=3.0)
        # 2.5 is in both windows: the positive's; 3.9 is the confusable's own.
        self.assertEqual([s for _, s in metrics.confusable_scores([hot, conf], [(2.5, 0.9)])], [0.0])
        self.assertEqual([s for _, s in metrics.confusable_scores([hot, conf], [(2.5, 0.9), (3.9, 0.4)])], [0.4])
        self.assertEqual([s for _, s in metrics.confusable_scores([conf], [(2.5, 0.9)])], [0.9])

    def test_operating_threshold_needs_every_higher_threshold_to_hold(self):
        thr = [0.1, 0.2, 0.3, 0.4]
        self.assertEqual(metrics.operating_threshold(thr, [5.0, 0.5, 2.0, 0.0], 1.0), 3)
        self.assertEqual(metrics.operating_threshold(thr, [5.0, 0.5, 0.2, 0.0], 1.0), 1)
        self.assertEqual(metrics.operating_threshold(thr, [0.5, 0.5, 0.2, 0.0], 1.0), 0)
        self.assertIsNone(metrics.operating_threshold(thr, [5.0, 4.0, 3.0, 2.0], 1.0))

    def test_det_curve(self):
        neg = metrics.Negatives([[(1.0, 0.2), (30.0, 0.6)]])
        fa, miss = metrics.det_curve(neg, 2.0, {"clean": np.array([0.1, 0.5, 0.9, 0.0])}, [0.15, 0.55, 0.95])
        self.assertEqual(fa.tolist(), [1.0, 0.5, 0.0])
        self.assertEqual(miss["clean"].tolist(), [0.5, 0.75, 1.0])

    def test_lowered_thresholds_leave_the_coarse_stage(self):
        hot = dict(threshold=0.45, lower_threshold=0.3, enrollment_threshold=0.2, near_miss_threshold=0.25,
                   cleaner_low_threshold=-1.0, near_miss_min_frame_separation=3, near_miss_max_frame_separation=9,
                   threshold_table_config=[dict(threshold=0.5, lower_threshold=0.4)])
        doc = dict(type="MicroHotwordDataFile", checksum="valid", value=dict(config=dict(
            hotword_config=dict(hotwords=[hot, dict(hot, threshold=0.01)]),
            coarse_hotword_config=dict(hotwords=[dict(threshold=0.06)]))))
        low = engines.lowered_thresholds(doc, 0.02)
        fine = low["value"]["config"]["hotword_config"]["hotwords"]
        self.assertEqual([h["threshold"] for h in fine], [0.02, 0.01])
        for key in ("lower_threshold", "enrollment_threshold", "near_miss_threshold"):
            self.assertEqual(fine[0][key], -1.0)
        self.assertEqual(fine[0]["near_miss_max_frame_separation"], -1)
        self.assertEqual(fine[0]["threshold_table_config"][0]["threshold"], 0.02)
        self.assertEqual(low["value"]["config"]["coarse_hotword_config"]["hotwords"][0]["threshold"], 0.06)
        self.assertNotIn("checksum", low)
        self.assertEqual(doc["value"]["config"]["hotword_config"]["hotwords"][0]["threshold"], 0.45)


class EndpointerTest(unittest.TestCase):
    LABELS = dict(duration=10.0, speech=[(1.0, 2.0), (4.0, 4.7), (4.8, 5.5)], utterances=[
        dict(kind="sentence", start=1.0, end=2.0, max_pause=0.0),
        dict(kind="sentence", start=4.0, end=5.5, max_pause=0.1),
        dict(kind="hotword", silent=True),
    ])

    def test_onset_offset_split_and_false_segments(self):
        segs = [(0.9, 2.2), (4.1, 4.6), (4.8, 5.7), (7.0, 7.5)]
        r = metrics.endpointer_metrics([(self.LABELS, segs)])
        # Onsets: first segment of each utterance only; offsets: last only.
        self.assertEqual(r["onset"]["n"], 2)
        self.assertAlmostEqual(r["onset"]["signed_median_ms"], 0.0, places=6)   # -100 and +100
        self.assertAlmostEqual(r["onset"]["median_ms"], 100.0, places=6)
        self.assertEqual(r["offset"]["n"], 2)
        self.assertAlmostEqual(r["offset"]["signed_median_ms"], 200.0, places=6)
        self.assertEqual((r["split"], r["split_eligible"]), (1, 2))
        self.assertEqual((r["missed"], r["utterances"]), (0, 2))
        self.assertEqual(r["false_segments"], 1)
        self.assertEqual(r["onset_reported"]["n"], 0)
        # The same segments with report times: counted for the segments that
        # carry an onset only (the second piece of the split utterance and
        # the false segment do not).
        reported = [(0.9, 2.2, 1.2), (4.1, 4.6, 4.5), (4.8, 5.7, 5.0), (7.0, 7.5, 7.3)]
        r2 = metrics.endpointer_metrics([(self.LABELS, reported)])
        self.assertEqual(r2["onset_reported"]["n"], 2)
        self.assertAlmostEqual(r2["onset_reported"]["signed_median_ms"], 350.0, places=6)  # 200 and 500
        self.assertEqual(r2["onset"], r["onset"])
        # Frames: truth 1.0-2.0, 4.0-4.7, 4.8-5.5 (240 frames); found
        # 0.9-2.2, 4.1-4.6, 4.8-5.7, 7.0-7.5; disagreeing: 10 + 20 + 10 + 10
        # + 20 + 50 frames.
        self.assertAlmostEqual(r["frame_accuracy"], 1 - 120 / 1000.0, places=6)

    def test_long_pauses_are_no_split_and_open_segments_have_no_offset(self):
        labels = dict(self.LABELS, utterances=[dict(self.LABELS["utterances"][1], max_pause=0.35)])
        r = metrics.endpointer_metrics([(labels, [(3.9, 4.6), (4.8, 10.0)])])
        self.assertEqual(r["split_eligible"], 0)
        self.assertEqual(r["offset"]["n"], 0)
        r = metrics.endpointer_metrics([(labels, [])])
        self.assertEqual((r["missed"], r["onset"]["n"], r["onset"]["median_ms"]), (1, 0, None))

    def test_webrtc_hangover(self):
        f = [0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0]
        # Hold of 3 frames (0.03 s at 10 ms): the 2-frame pause is bridged,
        # the 4-frame one is not; the last segment ends at the audio's end.
        self.assertEqual([(round(a, 3), round(b, 3)) for a, b in engines.hangover_segments(np.array(f, bool), 0.01, 0.03)],
                         [(0.01, 0.09), (0.1, 0.12)])
        self.assertEqual(engines.hangover_segments(np.zeros(5, bool), 0.01, 0.03), [])


class SpeakerTest(unittest.TestCase):
    def test_equal_error_rate(self):
        eer, thr = metrics.equal_error_rate([0.9, 0.8, 0.7, 0.4], [0.1, 0.2, 0.3, 0.75])
        self.assertAlmostEqual(eer, 0.25)
        self.assertGreater(thr, 0.4)
        self.assertEqual(metrics.equal_error_rate([0.9, 0.8], [0.1, 0.2])[0], 0.0)
        self.assertEqual(metrics.equal_error_rate([], [0.1]), (None, None))


if __name__ == "__main__":
    unittest.main()
