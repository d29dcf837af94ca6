"""JSON descriptions of the model files, as `voxlet model build` reads them,
and the call that turns them into sealed model files."""

import json
import subprocess

import numpy as np

import nn


def _round_up(v, m):
    return (v + m - 1) // m * m


def layer_config(layer, first):
    """A fully connected LayerConfig. Rows are padded with zero weights to the
    length the kernels read: a multiple of 4 inputs on layer 0 (int16 inputs),
    8 on later layers (int8 inputs)."""
    out_dim, in_dim = layer.weights.shape
    stride = _round_up(in_dim, 4 if first else 8)
    w = np.zeros((out_dim, stride), np.int64)
    w[:, :in_dim] = layer.weights
    return {
        "weights": w.ravel().tolist(),
        "biases": [int(b) for b in layer.biases],
        "output_scale": int(layer.output_scale),
        "input_dimension": int(in_dim),
        "output_dimension": int(out_dim),
        "weights_stride": int(stride),
        "bytes_per_weight": 1,
        "bytes_per_bias": 4,
        "activation_type": int(layer.activation),
        "filter_type": 0,
    }


def network_config(layers, output_function=1):
    """A native NeuralNetConfig (model type 0); output function 1 is the
    fixed-point softmax, 2 the int8 scores of a speaker network."""
    return {
        "layers": [layer_config(l, i == 0) for i, l in enumerate(layers)],
        "weight_type": 1,
        "bias_type": 4,
        "flags": 0,
        "model_type": 0,
        "output_function": output_function,
    }


def frontend_config(fe, left, right, step):
    return {
        "frame_step_ms": fe["frame_step_ms"],
        "frame_size_ms": fe["frame_size_ms"],
        "window_preemp": 0.0,
        "stacker_left_context": int(left),
        "stacker_right_context": int(right),
        "OBSOLETE_stacker_step": int(step),
        "filterbank_config": {"channels": fe["channels"], "upper_band_limit": fe["upper_hz"],
                              "lower_band_limit": fe["lower_hz"], "output_scale": 64},
        "spectral_subtraction_config": {"smoothing": 0.04, "min_signal_remaining": 0.05, "clamping": 0,
                                        "smoothing_bits": 10},
        "auto_gain_control_config": {"enabled": 1, "max_signal_gain": 30.0, "max_noise_gain": 10.0,
                                     "max_snr": 10, "buffer_ms": 100.0, "ramp_step_ms": 10},
        "pcan_auto_gain_control_config": {"mode": 2, "strength": 0.95, "offset": 0.001, "gain_bits": 21},
        "apply_log_to_filterbank_output": 1,
    }


def _dumps(v, indent):
    pad = "  " * indent
    if isinstance(v, dict):
        if not v:
            return "{}"
        items = ["%s  %s: %s" % (pad, json.dumps(k), _dumps(x, indent + 1)) for k, x in v.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(v, list) and any(isinstance(x, (dict, list)) for x in v):
        return "[\n" + ",\n".join(pad + "  " + _dumps(x, indent + 1) for x in v) + "\n" + pad + "]"
    return json.dumps(v)


def write(doc, path):
    """Writes a description readably: nested records indented, arrays of
    numbers on one line."""
    with open(path, "w") as f:
        f.write(_dumps(doc, 0) + "\n")


def build_plain(voxlet, desc, out):
    """Builds a struct file that is not a model file (no loader check)."""
    r = subprocess.run([voxlet, "model", "build", desc, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("voxlet model build %s failed: %s%s" % (desc, r.stdout.decode(), r.stderr.decode()))


def build(voxlet, desc, out):
    """Builds a model file and checks it as the library's loader does."""
    r = subprocess.run([voxlet, "model", "build", desc, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("voxlet model build %s failed: %s%s" % (desc, r.stdout.decode(), r.stderr.decode()))
    r = subprocess.run([voxlet, "model", "check", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("voxlet model check %s failed: %s%s" % (out, r.stdout.decode(), r.stderr.decode()))
    return r.stdout.decode().strip()


def quant_layers(obj):
    """QuantLayers back from a NeuralNetConfig description (for checks)."""
    layers = []
    for l in obj["layers"]:
        w = np.array(l["weights"], np.int64).reshape(l["output_dimension"], l["weights_stride"])
        layers.append(nn.QuantLayer(w[:, :l["input_dimension"]].astype(np.int8),
                                    np.array(l["biases"], np.int64), l["output_scale"], l["activation_type"]))
    return layers
