#!/usr/bin/python3
"""Writes tone_model.json, the hand-set demo hotword model of this folder.

The "hotword" is two tones in sequence, about 800 Hz then about 1600 Hz.

  python3 testdata/hotword/make_tone_model.py > testdata/hotword/tone_model.json

Front end: 16 kHz, 25 ms frames every 10 ms, 16 mel channels from 200 Hz to
4 kHz, log features scaled by 64 (about 450 for silence, 850-900 in the
channel of a loud tone), no noise reduction or gain control, stacker step 1.
Channel c is centred near (Hz): 312 406 531 656 781 937 1094 1281 1469 1687
1937 2219 2500 2812 3187 3594.

Targets: 0 "low" (channels 4 and 5, about 800 Hz), 1 "high" (channels 8 and
9, about 1600 Hz). A target's network unit scores 7 x (its two channels)
minus every other channel, so a flat spectrum (silence, white noise) scores
about 0 whatever its level; the unit minus LEVEL goes through the fixed-point
logistic function with scale SCALE, summed over the frames of the network's
input window.

  coarse network   the current frame (16 inputs)          threshold 0.3
  fine network     the last 3 frames (48 inputs)           threshold 0.5,
                                                            low confidence from 0.15
                                                            (0.2 in enrollment mode)
  both scorers     targets smoothed over 3 frames, a 1 s sliding window, one
                   hotword "low high" = targets 0 then 1

Speaker network: one output per channel 0, 1, 2, 12, 13, 14 (about 300-530 Hz
and 2.5-3.2 kHz, away from both tones): (feature - 500) / 4 as int8; the
speaker verifier averages it over the 40 frames before the detection (a
d-vector of the voice's spectral envelope in those bands).
"""
import json

CHANNELS = 16
LEVEL = 1500   # unit value at which a target's posterior is 0.5 (one frame)
SCALE = 400    # logistic scale of one frame
TARGET_CHANNELS = [(4, 5), (8, 9)]
SPEAKER_CHANNELS = [0, 1, 2, 12, 13, 14]


def target_row(channels, frames):
    row = []
    for _ in range(frames):
        row += [7 if c in channels else -1 for c in range(CHANNELS)]
    return row


def hotword_net(frames):
    weights = []
    for channels in TARGET_CHANNELS:
        weights += target_row(channels, frames)
    return {
        "weight_type": 0, "bias_type": 0, "flags": 0,
        "layers": [{
            "input_dimension": CHANNELS * frames, "output_dimension": len(TARGET_CHANNELS),
            "weights_stride": CHANNELS * frames, "bytes_per_weight": 1, "weights": weights,
            "bytes_per_bias": 4, "biases": [-LEVEL * frames] * len(TARGET_CHANNELS),
            "output_scale": SCALE * frames, "activation_type": 1}],
        "output_function": 3}


def speaker_net():
    weights = []
    for c in SPEAKER_CHANNELS:
        weights += [1 if i == c else 0 for i in range(CHANNELS)]
    return {
        "weight_type": 0, "bias_type": 0, "flags": 0,
        "layers": [{
            "input_dimension": CHANNELS, "output_dimension": len(SPEAKER_CHANNELS),
            "weights_stride": CHANNELS, "bytes_per_weight": 1, "weights": weights,
            "bytes_per_bias": 4, "biases": [-500] * len(SPEAKER_CHANNELS),
            "output_scale": 4, "activation_type": 1}],
        "output_function": 2}


def scorer(threshold, lower=None, enrollment=None):
    hotword = {"threshold": threshold, "target_ids": [0, 1], "phrase": "low high"}
    if lower is not None:
        hotword["lower_threshold"] = lower
    if enrollment is not None:
        hotword["enrollment_threshold"] = enrollment
    return {
        "hotwords": [hotword],
        "targets": [{"smoothing_window_size": 3, "threshold": 0.05},
                    {"smoothing_window_size": 3, "threshold": 0.05}],
        "sliding_window_size": 100}


model = {"type": "MicroHotwordDataFile", "value": {
    "config": {
        "frontend_config": {
            "frame_step_ms": 10, "frame_size_ms": 25, "window_preemp": 0.0,
            "stacker_left_context": 0, "stacker_right_context": 0, "OBSOLETE_stacker_step": 1,
            "filterbank_config": {"channels": CHANNELS, "lower_band_limit": 200,
                                  "upper_band_limit": 4000, "output_scale": 64},
            "spectral_subtraction_config": {"min_signal_remaining": 1.0}},
        "hotword_config": scorer(0.5, lower=0.15, enrollment=0.2),
        "hotword_frontend_to_nn_input": {
            "stacker": {"stacked_frame_left_context": 2, "stacked_frame_right_context": 0}},
        "speaker_id_config": {
            "id": 7300101, "threshold": 0.7, "adaptation_threshold": 0.8,
            "authentication_threshold": 0.9,
            "intervals": [{"label": 1, "left_boundary_inclusive": 0.5,
                           "right_boundary_exclusive": 0.7},
                          {"label": 2, "left_boundary_inclusive": 0.7,
                           "right_boundary_exclusive": 1.01}]},
        "speaker_id_frontend_to_nn_input": {
            "stacker": {"stacked_frame_left_context": 0, "stacked_frame_right_context": 0,
                        "stacked_frame_step": 1, "rewind_steps": 39, "process_steps": 40}},
        "coarse_hotword_config": scorer(0.3),
        "rewind_frames": 100,
        "coarse_pad_frames": 10},
    "hotword_nn_config": hotword_net(3),
    "coarse_hotword_nn_config": hotword_net(1),
    "speaker_id_nn_config": speaker_net(),
    "minor_version": 1,
    "model_id": "voxlet-demo-tone-hotword/1"}}


def dump(value, indent=0):
    """JSON with number lists wrapped 16 to a line (one channel row)."""
    pad = "  " * indent
    if isinstance(value, dict):
        items = [pad + "  " + json.dumps(k) + ": " + dump(v, indent + 1).lstrip()
                 for k, v in value.items()]
        return pad + "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, list) and value and all(isinstance(v, (int, float)) for v in value):
        rows = [", ".join(json.dumps(v) for v in value[i:i + 16])
                for i in range(0, len(value), 16)]
        if len(rows) == 1:
            return pad + "[" + rows[0] + "]"
        return pad + "[\n" + ",\n".join(pad + "  " + r for r in rows) + "\n" + pad + "]"
    if isinstance(value, list):
        return pad + "[\n" + ",\n".join(dump(v, indent + 1) for v in value) + "\n" + pad + "]"
    return pad + json.dumps(value)


print(dump(model))
