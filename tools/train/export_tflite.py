#!/usr/bin/python3
"""TensorFlow Lite variants of the trained models (model type 2, Svdf3D layers).

  tools/train/export_tflite.py [--models testdata/models] [--voxlet build/tools/voxlet]

For each of endpointer.json and hey_cadence.json in --models, every network in
the description (endpointer; coarse and fine hotword) becomes a TensorFlow
Lite model, written with `voxlet model tflite`, and the model file is built
again around it with `voxlet model build`: endpointer_tflite.data and
hey_cadence_tflite.data (their descriptions, *_tflite.json, and the .tflite files are
kept beside them). The thresholds, front ends and scorer settings are those of the native
files.

tools/train/train_all.py calls export() with the float networks it trained:
each dense layer becomes one Svdf3D layer (below) with the float weights, the
input normalisation folded into layer 0 and the last layer multiplied by the
native last layer's output_scale, so the fixed-point softmax of the model
file applies unchanged.

Run on its own, the tool has no float weights and takes the networks from
the int8 descriptions: each dense layer k = ReLU(W x + b) becomes
an Svdf3D layer with one channel, rank 1 and memory_size 1 whose time weights
are all 1.0, which computes exactly that per filter. Weights and biases are
dequantised in the integer network's own units:

  hidden layer   weights w_q / D, biases (b_q - D/2) / D, RELU: the float value
                 of the int8 activations the native layer produces (D its
                 output_scale; D/2 is the rounding term quantisation folded
                 into the bias for the truncating division);
  last layer     weights w_q, biases b_q, no activation: the native int32
                 scores, so the last layer's output_scale stays the scale a of
                 the output function (fixed-point softmax).

The int16 features go in unscaled (boundary layer 0's output_scale 1) and
model_output_scale is 1.0. The float network differs from the integer one only
in skipping the truncation and the int8 clamping of hidden activations, so the
posteriors agree closely (the table of `bench/accuracy/run.sh` shows both).
"""

import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import models  # noqa: E402

# The networks of each model file: description key -> name stem of its .tflite.
NETWORKS = {
    "endpointer": [("ep_nn_config", "endpointer")],
    "hey_cadence": [("hotword_nn_config", "hey_cadence_fine"),
                    ("coarse_hotword_nn_config", "hey_cadence_coarse")],
}


def float_layers(net, last_scale):
    """(weights, biases) per layer of a float network (tools/train/nn.py) as
    the model runs it on raw int16 features: the input normalisation folded
    into layer 0, the last layer multiplied by `last_scale` (the native last
    layer's output_scale), so that the outputs are on the scale of the native
    int32 scores and the same fixed-point softmax applies."""
    W0 = np.asarray(net.W[0], np.float64) / np.asarray(net.std, np.float64)[None, :]
    b0 = np.asarray(net.b[0], np.float64) - W0 @ np.asarray(net.mean, np.float64)
    Ws = [W0] + [np.asarray(w, np.float64) for w in net.W[1:]]
    bs = [b0] + [np.asarray(b, np.float64) for b in net.b[1:]]
    Ws[-1] = Ws[-1] * last_scale
    bs[-1] = bs[-1] * last_scale
    return list(zip(Ws, bs))


def _svdf_description(weights, title, what, int8_weights=False):
    n_first = weights[0][0].shape[1]
    tensors = [{"name": "input", "shape": [1, int(n_first)]}]
    operators = []
    prev = "input"
    for i, (wf, bf) in enumerate(weights):
        last = i == len(weights) - 1
        n_out, n_in = wf.shape
        p = "l%d_" % i
        out = "scores" if last else p + "out"
        values = [float(v) for v in wf.ravel()]
        feature = ({"name": p + "weights_feature", "shape": [1, n_out, n_in], "type": "INT8", "quantize": values}
                   if int8_weights else {"name": p + "weights_feature", "shape": [1, n_out, n_in], "data": values})
        tensors += [
            feature,
            ({"name": p + "weights_time", "shape": [1, n_out, 1], "type": "INT8", "quantize": [1.0] * n_out}
             if int8_weights else {"name": p + "weights_time", "shape": [1, n_out, 1], "data": [1.0] * n_out}),
            {"name": p + "bias", "shape": [n_out], "data": [float(v) for v in bf]},
            {"name": p + "state", "shape": [1, 1, n_out], "variable": True},
            {"name": out},
        ]
        operators.append({"custom": "Svdf3D",
                          "inputs": [prev, p + "weights_feature", p + "weights_time", p + "bias", p + "state"],
                          "outputs": [out],
                          "options": {"rank": 1, "fused_activation_function": "NONE" if last else "RELU"}})
        prev = out
    return {
        "description": "%s: %s as Svdf3D layers (1 channel, rank 1, memory 1), %s" % (
            title, what, "int8 feature weights with a float scale, float32 otherwise" if int8_weights else "float32"),
        "tensors": tensors,
        "operators": operators,
        "inputs": ["input"],
        "outputs": ["scores"],
    }


def float_description(net, last_scale, title):
    """The `voxlet model tflite` description of a float network as trained.

    The feature weights are stored as symmetric int8 with one float scale per
    tensor (TensorFlow Lite's dynamic-range form, run by the hybrid kernel),
    which keeps the hotword file under 400 KB; everything else is float32."""
    return _svdf_description(float_layers(net, last_scale), title, "the dense network trained in float",
                             int8_weights=True)


def tflite_description(config, title):
    """The `voxlet model tflite` description of a native NeuralNetConfig."""
    layers = config["layers"]
    weights = []
    for i, l in enumerate(layers):
        last = i == len(layers) - 1
        if l.get("filter_type", 0) != 0 or l.get("delay_before_output", 0) not in (0, 1):
            raise ValueError("%s: layer %d is not a plain dense layer" % (title, i))
        if l["activation_type"] not in ((1,) if last else (0,)):
            raise ValueError("%s: layer %d: unexpected activation %d" % (title, i, l["activation_type"]))
        n_out, n_in, stride = l["output_dimension"], l["input_dimension"], l["weights_stride"]
        w = np.array(l["weights"], np.float64).reshape(n_out, stride)[:, :n_in]
        b = np.array(l["biases"], np.float64)
        if last:
            weights.append((w, b))
        else:
            d = float(l["output_scale"])
            weights.append((w / d, (b - l["output_scale"] // 2) / d))
    return _svdf_description(weights, title, "the trained dense network")


def boundary_config(native, model_file):
    """A model type 2 NeuralNetConfig: two boundary layers around the model."""
    layers = native["layers"]

    def boundary(scale, n_in, n_out):
        return {"weights": [0], "biases": [0], "output_scale": int(scale), "input_dimension": int(n_in),
                "output_dimension": int(n_out), "weights_stride": 1, "bytes_per_weight": 1,
                "bytes_per_bias": 4, "activation_type": 1, "filter_type": 0}

    return {
        "layers": [boundary(1, layers[0]["input_dimension"], layers[-1]["output_dimension"]),
                   boundary(layers[-1]["output_scale"], layers[-1]["output_dimension"],
                            layers[-1]["output_dimension"])],
        "weight_type": native["weight_type"],
        "bias_type": native["bias_type"],
        "flags": native["flags"],
        "model_type": 2,
        "external_model": {"file": model_file},
        "model_output_scale": 1.0,
        "output_function": native["output_function"],
    }


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stdout.decode()))
    return r.stdout.decode().strip()


def export(models_dir, voxlet, float_nets=None):
    """Writes the TensorFlow Lite variants beside the native descriptions.

    float_nets: {description key: float network} as training made them
    (train_all.py passes them); without them the int8 networks are
    dequantised as described above."""
    for stem, nets in NETWORKS.items():
        with open(os.path.join(models_dir, stem + ".json")) as f:
            doc = json.load(f)
        out_doc = copy.deepcopy(doc)
        for key, name in nets:
            native = doc["value"][key]
            if native.get("model_type", 0) != 0:
                raise ValueError("%s.%s is not a native network" % (stem, key))
            tfl = name + ".tflite"
            title = "%s %s" % (stem, key)
            if float_nets and key in float_nets:
                description = float_description(float_nets[key], native["layers"][-1]["output_scale"], title)
            else:
                description = tflite_description(native, title)
            with tempfile.TemporaryDirectory() as tmp:
                desc_path = os.path.join(tmp, name + ".json")
                models.write(description, desc_path)
                print(run([voxlet, "model", "tflite", desc_path, os.path.join(models_dir, tfl)]))
            out_doc["value"][key] = boundary_config(native, tfl)
        out_doc["value"]["model_id"] = doc["value"]["model_id"] + "-tflite"
        desc = os.path.join(models_dir, stem + "_tflite.json")
        models.write(out_doc, desc)
        print(models.build(voxlet, desc, os.path.join(models_dir, stem + "_tflite.data")))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--models", default="testdata/models")
    ap.add_argument("--voxlet", default="build/tools/voxlet")
    args = ap.parse_args()
    export(args.models, args.voxlet)


if __name__ == "__main__":
    main()
