#!/usr/bin/env python3
"""Writes the converter-made fixtures of the TensorFlow Lite oracle test into
testdata/tflite/converter/ (and their manifest.json): small Keras models, seeded,
converted by TensorFlow's own converter.

  python3 compat/tflite/oracle/make_converter_models.py [--out DIR]

Runs itself in <cache>/tflite-converter-venv (made on first use from
requirements-converter.txt). The tests never run this; they read the
committed files.

What each file is for (manifest.json says the same to oracle_test.py):
- dense_softmax_float: Dense 40->32 (RELU) -> Dense 40 -> softmax, float
  weights; the outputs are the probabilities and the logits. Both
  interpreters run it; float tolerance.
- dense_softmax_hybrid: the same network with dynamic-range quantisation as
  the converter writes it: int8 per-channel weights, FULLY_CONNECTED with
  asymmetric input quantisation (operator version 12). The compact runtime
  does not implement asymmetric inputs and must refuse it, naming the
  operator and version.
- dense_softmax_hybrid_symmetric, dense_softmax_hybrid_per_tensor: the
  converter's int8 weights (per channel; per tensor with the converter's
  per-channel switch off) with the FULLY_CONNECTED options set to symmetric
  input quantisation and the operator version to 3 (the version of that
  kernel). Both interpreters run them; the hybrid products are exact.
- lstm: a Keras LSTM layer. The converter unrolls it into a WHILE loop with
  RESHAPE, STRIDED_SLICE and a body subgraph, none of which the compact
  runtime implements: it must refuse it, naming the first of them.
"""

import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import oracleenv  # noqa: E402

MARK = "VOXLET_TFLITE_CONVERTER_VENV"
if os.environ.get(MARK) != oracleenv.location("converter"):
    py = oracleenv.ensure("converter")
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", TF_CPP_MIN_LOG_LEVEL="3",
               **{MARK: oracleenv.location("converter")})
    os.execve(py, [py] + sys.argv, env)

import argparse  # noqa: E402

import numpy as np  # noqa: E402
import tensorflow as tf  # noqa: E402
from tensorflow.lite.tools import flatbuffer_utils  # noqa: E402

SEED = 18
FULLY_CONNECTED = 9


def dense_network():
    tf.keras.utils.set_random_seed(SEED)
    inp = tf.keras.Input(shape=(40,), batch_size=1, name="features")
    x = tf.keras.layers.Dense(32, activation="relu", bias_initializer="random_normal")(inp)
    logits = tf.keras.layers.Dense(40, bias_initializer="random_normal", name="logits")(x)
    out = tf.keras.layers.Softmax(name="probabilities")(logits)
    return tf.keras.Model(inp, [out, logits])


def lstm_network():
    tf.keras.utils.set_random_seed(SEED)
    inp = tf.keras.Input(shape=(6, 8), batch_size=1, name="frames")
    out = tf.keras.layers.LSTM(12)(inp)
    return tf.keras.Model(inp, out)


def convert(model, hybrid=False, per_channel=True):
    converter = tf.lite.TFLiteConverter.from_keras_model(model)
    if hybrid:
        converter.optimizations = [tf.lite.Optimize.DEFAULT]
        if not per_channel:
            converter._experimental_disable_per_channel_quantization_for_dense_layers = True
    return bytes(converter.convert())


def symmetric(model_bytes):
    """The FULLY_CONNECTED operators with symmetric input quantisation, at
    version 3."""
    m = flatbuffer_utils.convert_bytearray_to_object(bytearray(model_bytes))
    for code in m.operatorCodes:
        if max(code.builtinCode, code.deprecatedBuiltinCode) == FULLY_CONNECTED:
            code.version = 3
    for graph in m.subgraphs:
        for op in graph.operators:
            code = m.operatorCodes[op.opcodeIndex]
            if max(code.builtinCode, code.deprecatedBuiltinCode) == FULLY_CONNECTED:
                op.builtinOptions.asymmetricQuantizeInputs = False
    return bytes(flatbuffer_utils.convert_object_to_bytearray(m))


# What the library's operator resolver registers: (code, lowest, highest
# version).
RESOLVED = {9: (1, 3), 16: (1, 3), 25: (1, 2), 27: (1, 2)}
BUILTIN_NAMES = {v: k for k, v in vars(flatbuffer_utils.schema_fb.BuiltinOperator).items()
                 if not k.startswith("_")}


def first_unresolved(model_bytes):
    """The first operator code (in the file's order, as the runtime resolves
    them) the library's resolver lacks: {"op", "code", "version"}."""
    m = flatbuffer_utils.convert_bytearray_to_object(bytearray(model_bytes))
    for c in m.operatorCodes:
        code = max(c.builtinCode, c.deprecatedBuiltinCode)
        lo, hi = RESOLVED.get(code, (1, 0))
        if not lo <= c.version <= hi:
            return {"op": BUILTIN_NAMES[code], "code": code, "version": c.version}
    raise SystemExit("make_converter_models: every operator is resolved")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join(HERE, "..", "..", "..", "testdata", "tflite",
                                                       "converter"))
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)

    dense = dense_network()
    hybrid = convert(dense, hybrid=True)
    lstm = convert(lstm_network())
    fixtures = [
        ("dense_softmax_float", convert(dense), {"run": "compare"}),
        ("dense_softmax_hybrid", hybrid, dict(run="refused", **first_unresolved(hybrid))),
        ("dense_softmax_hybrid_symmetric", symmetric(hybrid), {"run": "compare"}),
        ("dense_softmax_hybrid_per_tensor", symmetric(convert(dense, hybrid=True, per_channel=False)),
         {"run": "compare"}),
        ("lstm", lstm, dict(run="refused", **first_unresolved(lstm))),
    ]
    manifest = {
        "made_by": "compat/tflite/oracle/make_converter_models.py",
        "tensorflow": tf.__version__,
        "keras": tf.keras.__version__ if hasattr(tf.keras, "__version__") else "",
        "seed": SEED,
        "models": [],
    }
    for name, data, expect in fixtures:
        path = os.path.join(out, name + ".tflite")
        with open(path, "wb") as f:
            f.write(data)
        entry = {"file": name + ".tflite", "bytes": len(data),
                 "sha256": hashlib.sha256(data).hexdigest()}
        entry.update(expect)
        manifest["models"].append(entry)
        print("wrote %s (%d bytes)" % (path, len(data)))
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
