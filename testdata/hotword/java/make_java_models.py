#!/usr/bin/python3
"""Writes the variants of the demo tone hotword model (../tone_model.json)
that the Java tests of SorvekHotwordData and SorvekHotwordRecognizer use:

  tone_no_speaker.json   the tone model without its speaker network
  tone_two_channel.json  no coarse and no speaker network; the fine network
                         takes two audio channels side by side (inputs 0-47
                         channel 0, 48-95 channel 1) and listens to channel 1
                         only: its weights on channel 0 are all zero
  tone_unlock.json       the tone model without a model id, allowing 3
                         impostor attempts for voice unlock
  foreign_speaker.json   a speaker model of another verifier (id 7300102) with
                         the tone model's six activations
  tone_tflite.json       the tone model whose fine network is a TensorFlow
                         Lite model (tone_fine_tflite.json: one float
                         FULLY_CONNECTED layer with the native network's
                         weights and biases); layer 0's output_scale 1 hands
                         the features over unscaled and layer 1's
                         output_scale is the native network's, so its scores,
                         and so every detection, equal the native model's

  /usr/bin/python3 testdata/hotword/java/make_java_models.py      (then make_java_models.sh builds them)
"""
import copy
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

with open(os.path.join(HERE, "..", "tone_model.json")) as f:
    BASE = json.load(f)


def write(name, doc):
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


def without_speaker(value):
    for key in ("speaker_id_config", "speaker_id_frontend_to_nn_input"):
        value["config"].pop(key, None)
    value.pop("speaker_id_nn_config", None)


def without_coarse(value):
    for key in ("coarse_hotword_config", "coarse_hotword_frontend_to_nn_input"):
        value["config"].pop(key, None)
    value["config"]["coarse_pad_frames"] = 0
    value.pop("coarse_hotword_nn_config", None)


def with_model_id(value, name):
    value["model_id"] = "voxlet-test-" + name + "/1"


# Without the speaker network.
doc = copy.deepcopy(BASE)
without_speaker(doc["value"])
with_model_id(doc["value"], "tone-no-speaker")
write("tone_no_speaker.json", doc)

# No model id; voice unlock allows 3 impostor attempts.
doc = copy.deepcopy(BASE)
doc["value"].pop("model_id", None)
doc["value"].pop("model_id_length", None)
doc["value"]["config"]["speaker_id_config"]["max_voice_unlock_impostor_attempts"] = 3
write("tone_unlock.json", doc)

# A speaker model that belongs to another verifier.
speaker_id = BASE["value"]["config"]["speaker_id_config"]["id"]
write("foreign_speaker.json", {"type": "DeepVerifierSpeakerModel", "value": {
    "verifier_id": speaker_id + 1, "magnitude": 100, "train_count": 1,
    "activations": [10, 20, 30, 40, 50, 60], "dvector_type": 0}})

# The fine network over two channels, listening to the second.
doc = copy.deepcopy(BASE)
value = doc["value"]
without_speaker(value)
without_coarse(value)
value["config"]["hotword_frontend_to_nn_input"]["num_nn_input_channels"] = 2
layer = value["hotword_nn_config"]["layers"][0]
inputs = layer["input_dimension"]
rows = [layer["weights"][k * inputs:(k + 1) * inputs] for k in range(layer["output_dimension"])]
layer["weights"] = [w for row in rows for w in [0] * inputs + row]
layer["input_dimension"] = 2 * inputs
layer["weights_stride"] = 2 * inputs
with_model_id(value, "tone-two-channel")
write("tone_two_channel.json", doc)

# The fine network as a TensorFlow Lite model.
doc = copy.deepcopy(BASE)
value = doc["value"]
native = value["hotword_nn_config"]
layer = native["layers"][0]
inputs, outputs = layer["input_dimension"], layer["output_dimension"]
write("tone_fine_tflite.json", {
    "description": "the tone model's fine network: FULLY_CONNECTED, float",
    "tensors": [
        {"name": "features", "shape": [1, inputs]},
        {"name": "weights", "shape": [outputs, inputs], "data": layer["weights"]},
        {"name": "bias", "shape": [outputs], "data": layer["biases"]},
        {"name": "scores", "shape": [1, outputs]}],
    "operators": [{"op": "FULLY_CONNECTED", "inputs": ["features", "weights", "bias"],
                   "outputs": ["scores"]}],
    "inputs": ["features"],
    "outputs": ["scores"]})


def boundary(output_scale, input_dimension, output_dimension):
    return {"bytes_per_weight": 1, "weights": [0], "bytes_per_bias": 4, "biases": [0],
            "output_scale": output_scale, "input_dimension": input_dimension,
            "output_dimension": output_dimension, "weights_stride": 1, "activation_type": 1}


value["hotword_nn_config"] = {
    "weight_type": 0, "bias_type": 0, "flags": 0, "model_type": 2,
    "layers": [boundary(1, inputs, outputs), boundary(layer["output_scale"], outputs, outputs)],
    "external_model": {"file": "tone_fine.tflite"},
    "output_function": native["output_function"]}
with_model_id(value, "tone-tflite")
write("tone_tflite.json", doc)
