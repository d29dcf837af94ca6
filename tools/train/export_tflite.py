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

The networks are the trained ones, taken from the int8 descriptions (training
does not keep its float weights): each dense layer k = ReLU(W x + b) becomes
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


def tflite_description(config, title):
    """The `voxlet model tflite` description of a native NeuralNetConfig."""
    layers = config["layers"]
    tensors = [{"name": "input", "shape": [1, int(layers[0]["input_dimension"])]}]
    operators = []
    prev = "input"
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
            wf, bf = w, b
        else:
            d = float(l["output_scale"])
            wf, bf = w / d, (b - l["output_scale"] // 2) / d
        p = "l%d_" % i
        out = "scores" if last else p + "out"
        tensors += [
            {"name": p + "weights_feature", "shape": [1, n_out, n_in], "data": [float(v) for v in wf.ravel()]},
            {"name": p + "weights_time", "shape": [1, n_out, 1], "data": [1.0] * n_out},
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
        "description": "%s: the trained dense network as Svdf3D layers (1 channel, rank 1, memory 1), float32" % title,
        "tensors": tensors,
        "operators": operators,
        "inputs": ["input"],
        "outputs": ["scores"],
    }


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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--models", default="testdata/models")
    ap.add_argument("--voxlet", default="build/tools/voxlet")
    args = ap.parse_args()
    for stem, nets in NETWORKS.items():
        with open(os.path.join(args.models, stem + ".json")) as f:
            doc = json.load(f)
        out_doc = copy.deepcopy(doc)
        for key, name in nets:
            native = doc["value"][key]
            if native.get("model_type", 0) != 0:
                raise ValueError("%s.%s is not a native network" % (stem, key))
            tfl = name + ".tflite"
            with tempfile.TemporaryDirectory() as tmp:
                desc_path = os.path.join(tmp, name + ".json")
                models.write(tflite_description(native, "%s %s" % (stem, key)), desc_path)
                print(run([args.voxlet, "model", "tflite", desc_path, os.path.join(args.models, tfl)]))
            out_doc["value"][key] = boundary_config(native, tfl)
        out_doc["value"]["model_id"] = doc["value"]["model_id"] + "-tflite"
        desc = os.path.join(args.models, stem + "_tflite.json")
        models.write(out_doc, desc)
        print(models.build(args.voxlet, desc, os.path.join(args.models, stem + "_tflite.data")))


if __name__ == "__main__":
    main()
