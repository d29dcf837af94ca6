#!/usr/bin/env python3
"""TensorFlow Lite's own interpreter as the oracle of this build's runtime.

  oracle_test.py --runner build/default/compat/tflite/oracle/tflite_oracle_runner
                 [--voxlet build/default/tools/voxlet] [--cache DIR] [--root DIR]

Runs in <cache>/tflite-oracle-venv (scripts/bootstrap makes it from
requirements.txt; this test only checks that it is there and current, and
fails saying so otherwise). The models:

- every TensorFlow Lite model the project ships: the .tflite files under
  testdata/, the models embedded in testdata's model files (`voxlet model
  dump` shows them as base64), and the JSON descriptions `voxlet model
  tflite` turns into models (testdata/tflite/*.json and the others with
  "operators"), when the tool is given;
- the converter-made fixtures of testdata/tflite/converter (manifest.json;
  make_converter_models.py wrote them).

Each model the reference interpreter can run (only built-in operators) runs
through both interpreters for a few steps (variable tensors carry over) on
seeded random inputs, one step all zero, and with the reference interpreter
in both its kernel sets (optimised builtin without delegates, and reference).
Outputs computed only by SVDF and hybrid (int8-weight) FULLY_CONNECTED
operators must match bit for bit; outputs downstream of a float
FULLY_CONNECTED, SOFTMAX or LSTM must agree within |a - b| <= 2e-6 * max(1, |b|)
(those kernels use a different summation order and vectorised exp/tanh
upstream). A model with the custom Svdf3D operator is refused by the
reference interpreter (nothing registers it there): the test checks that it
is, naming Svdf3D. A converter fixture marked "refused" must be refused by
this build's runtime with the operator's name (or code) and version in the
message, while the reference interpreter runs it.
"""

import argparse
import base64
import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import oracleenv  # noqa: E402

MARK = "VOXLET_TFLITE_ORACLE_VENV"
STEPS = 6
ZERO_STEP = 2
FLOAT_TOLERANCE = 2e-6
# Operators whose results the runtime reproduces bit for bit (with int8
# weights for FULLY_CONNECTED).
EXACT_OPS = {"SVDF"}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runner", required=True)
    p.add_argument("--voxlet")
    p.add_argument("--cache", default=None)
    p.add_argument("--root", default=os.path.abspath(os.path.join(HERE, "..", "..", "..")))
    return p.parse_args()


def enter_environment(args):
    cache = args.cache or oracleenv.cache_root()
    if os.environ.get(MARK) == oracleenv.location("oracle", cache):
        return
    if not oracleenv.current("oracle", cache):
        sys.exit("tflite_oracle_test: the reference interpreter's environment %s is missing or "
                 "does not match %s; run scripts/bootstrap (or python3 %s)" %
                 (oracleenv.location("oracle", cache), os.path.join(HERE, "requirements.txt"),
                  os.path.join(HERE, "oracleenv.py")))
    py = oracleenv.python("oracle", cache)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", TF_CPP_MIN_LOG_LEVEL="3",
               **{MARK: oracleenv.location("oracle", cache)})
    os.execve(py, [py, os.path.abspath(__file__)] + sys.argv[1:], env)


# ---------------------------------------------------------------- the models

def external_models(value, found):
    """Every "external_model" base64 value in a `voxlet model dump` tree."""
    if isinstance(value, dict):
        for k, v in value.items():
            if k == "external_model" and isinstance(v, dict) and "base64" in v:
                found.append(base64.b64decode(v["base64"]))
            else:
                external_models(v, found)
    elif isinstance(value, list):
        for v in value:
            external_models(v, found)


def project_models(args, workdir):
    """(label, bytes) of every TensorFlow Lite model the project ships."""
    root = args.root
    models = []
    for path in sorted(glob.glob(os.path.join(root, "testdata", "**", "*.tflite"), recursive=True)):
        if os.sep + "converter" + os.sep in path:
            continue
        with open(path, "rb") as f:
            models.append((os.path.relpath(path, root), f.read()))
    if args.voxlet is None:
        print("note: no --voxlet given: the embedded and JSON-described models are skipped")
        return models
    # Every model file, configuration and speaker model (the dump reads them all).
    model_files = sorted(glob.glob(os.path.join(root, "testdata", "**", "*.data"), recursive=True) +
                         glob.glob(os.path.join(root, "testdata", "**", "*.bin"), recursive=True))
    for path in model_files:
        dump = subprocess.run([args.voxlet, "model", "dump", path], capture_output=True, text=True)
        if dump.returncode != 0:
            raise SystemExit("voxlet model dump %s failed:\n%s" % (path, dump.stderr))
        found = []
        external_models(json.loads(dump.stdout), found)
        for k, data in enumerate(found):
            models.append(("%s [embedded %d]" % (os.path.relpath(path, root), k), data))
    for path in sorted(glob.glob(os.path.join(root, "testdata", "**", "*.json"), recursive=True)):
        with open(path) as f:
            try:
                description = json.load(f)
            except ValueError:
                continue
        if not isinstance(description, dict) or "operators" not in description:
            continue
        out = os.path.join(workdir, hashlib.sha256(path.encode()).hexdigest()[:16] + ".tflite")
        made = subprocess.run([args.voxlet, "model", "tflite", path, out], capture_output=True,
                              text=True)
        if made.returncode != 0:
            raise SystemExit("voxlet model tflite %s failed:\n%s" % (path, made.stderr))
        with open(out, "rb") as f:
            models.append(("voxlet model tflite %s" % os.path.relpath(path, root), f.read()))
    return models


# ------------------------------------------------------------ the two sides

def reference(data, kernels):
    from ai_edge_litert import interpreter as lite
    resolver = {"optimised": lite.OpResolverType.BUILTIN_WITHOUT_DEFAULT_DELEGATES,
                "reference": lite.OpResolverType.BUILTIN_REF}[kernels]
    return lite.Interpreter(model_content=bytes(data), experimental_op_resolver_type=resolver)


def random_steps(interp, seed):
    import numpy as np
    rng = np.random.default_rng(seed)
    steps = []
    for s in range(STEPS):
        step = {}
        for d in interp.get_input_details():
            x = rng.uniform(-2.0, 2.0, size=d["shape"]).astype(np.float32)
            step[d["index"]] = x * 0 if s == ZERO_STEP else x
        steps.append(step)
    return steps


def run_reference(interp, steps):
    outputs = []
    details = interp.get_output_details()
    for step in steps:
        for index, x in step.items():
            interp.set_tensor(index, x)
        interp.invoke()
        outputs.append({d["index"]: interp.get_tensor(d["index"]).copy() for d in details})
    return outputs


def run_runtime(args, workdir, data, steps):
    """Returns (status, stderr, listing, outputs per step)."""
    import numpy as np
    model = os.path.join(workdir, "model.tflite")
    with open(model, "wb") as f:
        f.write(data)
    probe = subprocess.run([args.runner, model, "1", os.devnull, os.devnull],
                           capture_output=True, text=True)
    if probe.returncode == 1:
        return 1, probe.stderr, None, None
    inputs, outputs = [], []
    for line in probe.stdout.splitlines():
        kind, index, _name, shape = line.split(" ")
        dims = [int(d) for d in shape.split("x")] if shape else []
        (inputs if kind == "input" else outputs).append((int(index), dims))
    feed = os.path.join(workdir, "inputs.f32")
    with open(feed, "wb") as f:
        for step in steps:
            for index, dims in inputs:
                f.write(np.ascontiguousarray(step[index], dtype="<f4").tobytes())
    result = os.path.join(workdir, "outputs.f32")
    run = subprocess.run([args.runner, model, str(len(steps)), feed, result],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return run.returncode, run.stderr, None, None
    flat = np.fromfile(result, dtype="<f4")
    per_step, at = [], 0
    for _ in steps:
        values = {}
        for index, dims in outputs:
            n = int(np.prod(dims)) if dims else 1
            values[index] = flat[at:at + n].reshape(dims)
            at += n
        per_step.append(values)
    if at != flat.size:
        raise SystemExit("tflite_oracle_runner wrote %d values, expected %d" % (flat.size, at))
    return 0, run.stderr, (inputs, outputs), per_step


# --------------------------------------------------------------- comparing

def exact_tensors(interp):
    """Tensor indices whose values come only from exactly reproduced
    operators (SVDF; FULLY_CONNECTED with int8/uint8 weights), constants and
    inputs."""
    import numpy as np
    details = {d["index"]: d for d in interp.get_tensor_details()}
    inexact = set()
    for op in interp._get_ops_details():
        ins = [i for i in op["inputs"] if i >= 0]
        exact = op["op_name"] in EXACT_OPS or (
            op["op_name"] == "FULLY_CONNECTED" and len(ins) > 1 and
            details[ins[1]]["dtype"] in (np.int8, np.uint8))
        if not exact or any(i in inexact for i in ins):
            inexact.update(op["outputs"])
    return {i for i in details if i not in inexact}


def compare(label, ref, got, exact):
    """Failure messages; the largest float difference."""
    import numpy as np
    failures, worst = [], 0.0
    for s, (r_step, g_step) in enumerate(zip(ref, got)):
        for index, r in r_step.items():
            g = g_step.get(index)
            if g is None or g.shape != r.shape:
                failures.append("%s: output %d: shape %s, expected %s" %
                                (label, index, None if g is None else g.shape, r.shape))
                continue
            if index in exact:
                if r.tobytes() != g.tobytes():
                    k = int(np.argmax(r.ravel() != g.ravel()))
                    failures.append("%s: step %d output %d differs (must be bit-exact): at %d "
                                    "%r != %r" % (label, s, index, k, g.ravel()[k], r.ravel()[k]))
                continue
            diff = np.abs(g.astype(np.float64) - r.astype(np.float64))
            bound = FLOAT_TOLERANCE * np.maximum(1.0, np.abs(r.astype(np.float64)))
            worst = max(worst, float(diff.max()) if diff.size else 0.0)
            if not np.all(diff <= bound):
                k = int(np.argmax(diff - bound))
                failures.append("%s: step %d output %d: %r vs %r (difference %.3g)" %
                                (label, s, index, g.ravel()[k], r.ravel()[k], diff.ravel()[k]))
    return failures, worst


def check_model(args, workdir, label, data, expect):
    """Returns (failures, summary line)."""
    seed = int(hashlib.sha256(data).hexdigest()[:8], 16)
    failures = []
    try:
        probe = reference(data, "optimised")
        probe.allocate_tensors()
    except (RuntimeError, ValueError) as e:
        message = str(e)
        if expect.get("run") != "compare" and "Encountered unresolved custom op: Svdf3D" in message:
            # This build's runtime, which has Svdf3D, runs it.
            status, stderr, _, got = run_runtime(args, workdir, data, random_steps(probe, seed))
            if status != 0:
                return ["%s: this build's runtime refuses it:\n%s" % (label, stderr)], ""
            import numpy as np
            if not all(np.all(np.isfinite(v)) for step in got for v in step.values()):
                return ["%s: this build's runtime gives values that are not finite" % label], ""
            return [], "%-58s refused by the reference interpreter (custom op Svdf3D)" % label
        return ["%s: the reference interpreter refuses it: %s" % (label, message)], ""
    steps = random_steps(probe, seed)

    status, stderr, _, got = run_runtime(args, workdir, data, steps)
    if expect.get("run") == "refused":
        named = ["builtin opcode '%s' version '%d'" % (expect["op"], expect["version"])]
        if status != 1:
            failures.append("%s: this build's runtime ran it (status %d); it must refuse %s "
                            "version %d" % (label, status, expect["op"], expect["version"]))
        elif not any(n in stderr for n in named):
            failures.append("%s: refused without naming %s version %d:\n%s" %
                            (label, expect["op"], expect["version"], stderr))
        run_reference(probe, steps)  # the reference interpreter does run it
        return failures, "%-58s refused by this runtime (%s version %d), as it must be" % (
            label, expect["op"], expect["version"])
    if status != 0:
        return ["%s: this build's runtime refuses it (status %d):\n%s" % (label, status, stderr)], ""

    worst = 0.0
    exact = exact_tensors(probe)
    outputs = [d["index"] for d in probe.get_output_details()]
    kinds = ["exact" if i in exact else "float" for i in outputs]
    for kernels in ("optimised", "reference"):
        interp = reference(data, kernels)
        interp.allocate_tensors()
        f, w = compare("%s (%s kernels, seed %d)" % (label, kernels, seed),
                       run_reference(interp, steps), got, exact)
        failures += f
        worst = max(worst, w)
    summary = "%-58s outputs %s; largest float difference %.2g" % (label, "/".join(kinds), worst)
    return failures, summary


def main():
    args = parse_args()
    enter_environment(args)
    failures = []
    with tempfile.TemporaryDirectory(prefix="tflite-oracle-") as workdir:
        models = [(label, data, {}) for label, data in project_models(args, workdir)]
        conv_dir = os.path.join(args.root, "testdata", "tflite", "converter")
        with open(os.path.join(conv_dir, "manifest.json")) as f:
            manifest = json.load(f)
        for entry in manifest["models"]:
            with open(os.path.join(conv_dir, entry["file"]), "rb") as f:
                data = f.read()
            if hashlib.sha256(data).hexdigest() != entry["sha256"]:
                failures.append("%s: not the file manifest.json describes" % entry["file"])
            models.append(("converter: " + entry["file"], data, entry))
        seen = {}
        compared = 0
        for label, data, expect in models:
            key = hashlib.sha256(data).hexdigest()
            if key in seen:
                print("%-58s the same bytes as %s" % (label, seen[key]))
                continue
            seen[key] = label
            f, summary = check_model(args, workdir, label, data, expect)
            failures += f[:4]
            if len(f) > 4:
                failures.append("%s: %d more differences" % (label, len(f) - 4))
            if summary:
                print(summary)
            compared += 1
    for f in failures:
        print("FAIL " + f)
    print("%d distinct models, %d failures" % (compared, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
