#!/usr/bin/python3
"""Fast self-checks of the training pipeline's arithmetic (no synthesis, no
training): the fixed-point softmax, the integer network evaluation and the
quantisation, the hotword scorer against a step-by-step implementation of
the scorer's algorithm, the endpointer state machine, the speaker
verifier's integer arithmetic and speaker split, the model descriptions,
and (with sox and the built tool, VOXLET_TOOL) the device path's alignment."""

import os
import shutil
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import models  # noqa: E402
import nn  # noqa: E402
import scoring  # noqa: E402
import speaker  # noqa: E402
import speaker_data  # noqa: E402
import streams  # noqa: E402


class OutputFunctionTest(unittest.TestCase):
    def test_exponential_segments(self):
        # Row values, including the coarse quadratic rows.
        g = np.array([0, 1, 2, 7, 98304, (1 << 20) - 1])
        np.testing.assert_array_equal(nn.exp_segments(g), [33554432, 33553920, 33553408, 33550848, 6491778, 4])
        # Within 3% of the exponential everywhere and never increasing.
        g = np.arange(0, 1 << 21, 7)
        e = nn.exp_segments(g)
        self.assertLess(np.max(np.abs(e - 2 ** 25 * np.exp(-g / 65536.0))) / 2 ** 25, 0.031)
        self.assertTrue(np.all(np.diff(e) <= 0))

    def test_fixed_softmax(self):
        out = nn.fixed_softmax(np.array([[5, 5], [960, 0], [959, 0], [7, 7]]), 60)
        np.testing.assert_array_equal(out[0], [16384, 16384])
        np.testing.assert_array_equal(out[1], [32767, 0])  # 16 x a apart
        self.assertEqual(out[2][1], 0)
        np.testing.assert_array_equal(nn.fixed_softmax(np.array([[123]]), 10), [[32767]])
        # Close to the float softmax.
        rng = np.random.default_rng(1)
        s = rng.integers(-4000, 4000, size=(500, 4))
        ref = nn.softmax(s / 1000.0) * 32768
        self.assertLess(np.max(np.abs(nn.fixed_softmax(s, 1000) - ref)), 0.03 * 32768)


class IntegerNetworkTest(unittest.TestCase):
    def test_layer_arithmetic(self):
        # Hidden layer: ReLU, division truncating toward zero, int8 clamp;
        # a linear hidden layer keeps negative quotients truncated toward 0.
        l0 = nn.QuantLayer(np.array([[1, 0], [0, -1], [3, 3]], np.int8), np.array([0, 0, 0]), 4, nn.LINEAR)
        l1 = nn.QuantLayer(np.array([[1, 1, 1]], np.int8), np.array([10]), 1, nn.LINEAR)
        x = np.array([[7, 9], [-7, 0], [1000, 1000]])
        # layer 0 sums: [7, -9, 48] -> [1, -2, 12]; [-7, 0, -21] -> [-1, 0, -5];
        # [1000, -1000, 6000] -> [127, -128, 127] (clamped)
        np.testing.assert_array_equal(nn.int_scores([l0, l1], x)[:, 0], [21, 4, 136])
        l0.activation = nn.RELU  # [7, 0, 48] -> [1, 0, 12]; zeros; [127, 0, 127]
        np.testing.assert_array_equal(nn.int_scores([l0, l1], x)[:, 0], [23, 10, 264])

    def test_quantised_network_follows_the_float_one(self):
        rng = np.random.default_rng(3)
        x = rng.integers(0, 900, size=(4000, 64)).astype(np.int16)
        mean, std = x.mean(axis=0), x.std(axis=0) + 1
        net = nn.Network([64, 24, 16, 3], rng, mean, std)
        for W in net.W:
            W *= 1.5
        layers = nn.quantize(net, x[:2000])
        self.assertTrue(all(l.weights.dtype == np.int8 and np.abs(l.weights).max() == 127 for l in layers))
        p_float = nn.softmax(net.forward(x))
        p_int = nn.int_posteriors(layers, x) / 32768.0
        self.assertLess(np.mean(np.abs(p_float - p_int)), 0.02)
        self.assertGreater(np.mean(p_float.argmax(1) == p_int.argmax(1)), 0.95)

    def test_descriptions_round_trip(self):
        w0 = np.arange(-10, 20, dtype=np.int8).reshape(3, 10)
        layers = [nn.QuantLayer(w0, np.array([1, 2, 3]), 7, nn.RELU),
                  nn.QuantLayer(np.ones((2, 3), np.int8), np.array([4, 5]), 9, nn.LINEAR)]
        cfg = models.network_config(layers)
        self.assertEqual([l["weights_stride"] for l in cfg["layers"]], [12, 8])  # rows padded to 4 / 8
        self.assertEqual(len(cfg["layers"][0]["weights"]), 36)
        back = models.quant_layers(cfg)
        x = np.random.default_rng(0).integers(-500, 500, size=(50, 10))
        np.testing.assert_array_equal(nn.int_scores(back, x), nn.int_scores(layers, x))


def reference_scores(post, target_ids, windows, thresholds, W):
    """The scorer's algorithm step by step (one hotword, no score override)."""
    T = len(target_ids)
    raw = {t: [] for t in range(post.shape[1])}
    smoothed = {t: [0] * W for t in range(post.shape[1])}
    frames, slot, out = 0, 0, []
    for p in post:
        for t in range(post.shape[1]):
            raw[t].append(int(p[t]))
            L = windows[t]
            s = sum(raw[t][-L:]) if frames >= L else sum(raw[t])
            v = (s // L) & 0xFFFF
            smoothed[t][slot] = 0 if v < thresholds[t] else v
        frames = min(frames + 1, W)
        slot = (slot + 1) % W
        n = frames
        if T > n:
            out.append(0)
            continue
        first = slot if n == W else 0
        cols = [(first + k) % W for k in range(n)]
        if T == 1:
            out.append(smoothed[target_ids[0]][cols[-1]])
            continue
        best, m = [], 0
        for c in cols:
            m = max(m, smoothed[target_ids[0]][c])
            best.append(m)
        for r in range(1, T - 1):
            m, row = 0, []
            for k, c in enumerate(cols):
                m = max(m, best[k] * smoothed[target_ids[r]][c])
                row.append(m >> 15)
            best = row
        newest = smoothed[target_ids[-1]][cols[-1]]
        out.append((best[-1] * newest) >> 15)
    return np.array(out)


class ScorerTest(unittest.TestCase):
    def test_vectorised_scorer_matches_the_algorithm(self):
        rng = np.random.default_rng(5)
        for T, W in [(3, 7), (2, 4), (3, 1), (1, 5)]:
            post = rng.integers(0, 32768, size=(60, 4))
            post[20:30] = 0
            ids = [1, 2, 3][:T]
            windows, thr = [1, 3, 2, 4], [0, 3000, 1000, 9000]
            np.testing.assert_array_equal(scoring.hotword_scores(post, ids, windows, thr, W),
                                          reference_scores(post, ids, windows, thr, W))

    def test_cascade_replays_within_one_step(self):
        hot = dict(target_ids=[1], coarse_windows=[1, 1], fine_windows=[1, 1], coarse_thresholds=[0, 0],
                   fine_thresholds=[0, 0], sliding=5)
        coarse = np.zeros((40, 2), np.int64)
        coarse[20:23, 1] = 30000  # one episode: fires 20..22, pad 2 keeps 23 and 24 live
        fine = np.zeros((40, 2), np.int64)
        fine[[15, 21, 25], 1] = 30000  # replayed only / live / after the episode
        det, _ = scoring.cascade(coarse, fine, hot, 0.5, 0.5, 10, 2)
        self.assertEqual(list(det), [21])
        fine[20, 1] = 30000  # the last replayed run decides the catch-up step
        det, _ = scoring.cascade(coarse, fine, hot, 0.5, 0.5, 10, 2)
        self.assertEqual(list(det), [20, 21])

    def test_threshold_conversion(self):
        self.assertEqual(scoring.q15(0.5), 16384)
        self.assertEqual(scoring.q15(1.0), 32768)
        self.assertEqual(scoring.q15(0.55), int(np.float32(0.55) * np.float32(32768)))


class EndpointerMachineTest(unittest.TestCase):
    def test_segment_with_margins(self):
        m = scoring.EndpointerMachine()
        d = np.array([0] * 100 + [1] * 50 + [0] * 100, np.int8)
        # Non-speech ends margin + 1 frames before the onset point, trailing margin
        # after the offset; frame 0's input is never stored.
        self.assertEqual(scoring.segments(scoring.endpointer_classes(d, m)), [(80, 187)])
        d[0] = 1
        self.assertEqual(scoring.segments(scoring.endpointer_classes(d, m)), [(80, 187)])
        self.assertEqual(scoring.segments(scoring.endpointer_classes(np.zeros(50, np.int8), m)), [])

    def test_short_burst_is_no_speech(self):
        m = scoring.EndpointerMachine()
        d = np.array([0] * 30 + [1] * 9 + [0] * 60, np.int8)
        self.assertEqual(scoring.segments(scoring.endpointer_classes(d, m)), [])


class LabelTest(unittest.TestCase):
    def test_speech_intervals(self):
        rate = 16000
        t = np.arange(rate * 2) / rate
        x = np.where((t > 0.5) & (t < 0.8), 0.3 * np.sin(2 * np.pi * 300 * t), 0.0)
        x[(t > 0.9) & (t < 1.2)] = 0.3 * np.sin(2 * np.pi * 300 * t[(t > 0.9) & (t < 1.2)])
        iv = streams.speech_intervals(x, rate)
        self.assertEqual(len(iv), 1)  # the 100 ms gap is filled
        self.assertAlmostEqual(iv[0][0], 0.5, delta=0.02)
        self.assertAlmostEqual(iv[0][1], 1.2, delta=0.03)


def sqrt32_digits(x):
    """The library's digit-by-digit rounded square root, step by step."""
    if x == 0:
        return 0
    e = 31 - ((32 - x.bit_length()) | 1)
    bit, res = 1 << e, 0
    for _ in range(e // 2 + 1):
        if x >= res + bit:
            x -= res + bit
            res = res // 2 + bit
        else:
            res //= 2
        bit //= 4
    if x > res and res != 65535:
        res += 1
    return res


class SpeakerVerifierTest(unittest.TestCase):
    def test_rounded_square_root(self):
        values = list(range(0, 3000)) + [65535 ** 2, 65535 ** 2 + 65535, 2 ** 31 - 1, 2 ** 32 - 1]
        values += [int(v) for v in np.random.default_rng(2).integers(0, 2 ** 32, 2000)]
        for v in values:
            self.assertEqual(speaker.isqrt_rounded(v), sqrt32_digits(v), v)

    def test_scores_and_enrollment(self):
        v = np.array([[10, -20, 30, 0], [0, 0, 0, 0], [-10, 20, -30, 0], [20, 10, 0, 5]])
        m, mag = speaker.enroll([v[0]])
        s = speaker.cosine_q8(v, m, mag)
        self.assertTrue(250 <= s[0] <= 256)  # integer roots: 1.0 or just below, never above
        self.assertEqual(list(s[1:3]), [0, 0])  # zero vector; negative dot clamped to 0
        self.assertEqual(s[3], 0)  # orthogonal
        # Running mean truncated toward zero: (v2 + 1 * m) / 2, then (v3 + 2 * m) / 3.
        m, mag = speaker.enroll([[3, -3, 5, 1], [0, 0, 0, 0], [1, -1, 0, 2]])
        np.testing.assert_array_equal(m, [1, -1, 1, 0])  # after two: [1, -1, 2, 0]
        self.assertEqual(mag, speaker.isqrt_rounded(3))

    def test_dvector_is_the_truncated_mean_of_clamped_outputs(self):
        c = 4
        width = (speaker.LEFT + 1 + speaker.RIGHT) * c
        w = np.zeros((3, width), np.int8)
        centre = speaker.LEFT * c
        w[0, centre] = 1     # channel 0 of the centre frame
        w[1, centre] = -1
        w[2, centre + 1] = 1  # channel 1 of the centre frame
        layer = nn.QuantLayer(w, np.zeros(3, np.int64), 2, nn.LINEAR)
        frames = speaker_data.SEG_BEFORE + speaker_data.SEG_AFTER
        seg = np.zeros((1, frames, c), np.int16)
        seg[0, :, 0] = 300                       # 150 per window: clamped to 127
        anchor = speaker_data.SEG_BEFORE - speaker.ANCHOR_EVAL
        centres = anchor - speaker.STEP * (speaker.REWIND - np.arange(speaker.PROCESS))
        seg[0, centres[::2], 1] = -3             # -1 (truncated) on every other window
        d = speaker.dvectors([layer], seg, np.array([anchor]))[0]
        # -13 / 26 truncates toward zero to 0 (floor would give -1).
        np.testing.assert_array_equal(d, [127, -128, 0])

    def test_windows_cover_the_stacker_extent(self):
        idx = speaker.window_index(200)
        self.assertEqual(idx.shape, (speaker.PROCESS, speaker.LEFT + 1 + speaker.RIGHT))
        self.assertEqual(idx[-1, speaker.LEFT], 200)  # the last window centres on the current frame
        # The oldest frame read is the front end's left context for this input.
        self.assertEqual(200 - idx.min(), speaker.LEFT + speaker.STEP * speaker.REWIND)
        self.assertEqual(idx.max() - 200, speaker.RIGHT)
        seg = np.arange(300 * 2, dtype=np.int64).reshape(1, 300, 2)
        x = speaker.windows(seg, [200])
        np.testing.assert_array_equal(x[0, -1, :4], [2 * (200 - speaker.LEFT), 2 * (200 - speaker.LEFT) + 1,
                                                     2 * (201 - speaker.LEFT), 2 * (201 - speaker.LEFT) + 1])

    def test_speaker_split_is_disjoint(self):
        speakers = speaker_data.speaker_list(12)
        speaker_data.check_disjoint(speakers)
        splits = {s["split"] for s in speakers if s["voice"] == "en_GB-cori-high"}
        self.assertEqual(splits, {"heldout"})
        first = {split: next(s for s in speakers if s["split"] == split and s["engine"] == engine)
                 for split, engine in (("heldout", "piper"), ("validation", "espeak"), ("train", "espeak"))}
        # A held-out Piper voice, a validation or a held-out variant, or a
        # speaker in two splits, each alone, must be refused.
        held_espeak = next(s for s in speakers if s["split"] == "heldout" and s["engine"] == "espeak")
        leaks = [dict(first["heldout"], split="train", name="piper:leak"),
                 dict(first["validation"], split="train", name="espeak:leak"),
                 dict(held_espeak, split="validation", accent="en-us", name="espeak:leak"),
                 dict(first["train"], split="heldout")]
        for leak in leaks:
            with self.assertRaises(RuntimeError, msg=leak["name"]):
                speaker_data.check_disjoint(speakers + [leak])

    def test_hotword_end_with_and_without_h(self):
        ph = [("h", 100), ("eI", 300), ("k", 900), ("eI", 1100), ("d", 1500), ("@", 1700), ("n", 1900),
              ("s", 2100), ("_:", 2500)]
        self.assertEqual(speaker_data.hotword_span(ph, 1000, [(0.1, 2.4)]), (0.1, 2.5, True))
        self.assertEqual(speaker_data.hotword_span(ph[2:], 1000, [(0.9, 2.4)]), (0.9, 2.5, True))
        # Unexpected phonemes: the end of the first speech run, flagged.
        self.assertEqual(speaker_data.hotword_span(ph[:4], 1000, [(0.1, 1.3)]), (0.1, 1.3, False))



class DevicePathTest(unittest.TestCase):
    @unittest.skipUnless(os.environ.get("VOXLET_TOOL") and shutil.which("sox"), "needs sox and the voxlet tool")
    def test_device_path_keeps_the_labels_aligned(self):
        # Noise below 4 kHz through 48 kHz and the library's decimator comes
        # back as long as it went in, aligned to the sample (a wrong
        # DECIMATOR_DELAY would shift every label of the streams it makes).
        spectrum = np.fft.rfft(np.random.default_rng(3).standard_normal(16000) * 0.05)
        spectrum[4000:] = 0  # 1 Hz bins: nothing from 4 kHz up
        x = np.fft.irfft(spectrum, 16000)
        with tempfile.TemporaryDirectory() as tmp:
            y = streams.device_path(x, os.environ["VOXLET_TOOL"], os.path.join(tmp, "d"))
        self.assertEqual(len(y), len(x))
        inner = slice(100, len(x) - 100)
        lags = range(-4, 5)
        corr = [np.dot(x[inner], np.roll(y, -k)[inner]) for k in lags]
        self.assertEqual(lags[int(np.argmax(corr))], 0)
        err = x[inner] - y[inner]
        self.assertGreater(10 * np.log10(np.sum(x[inner] ** 2) / np.sum(err ** 2)), 15.0)


if __name__ == "__main__":
    unittest.main()
