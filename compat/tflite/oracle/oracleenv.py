"""The Python environments of the TensorFlow Lite oracle: virtual environments
under the cache made from pinned requirements, remade when they change.

  python3 oracleenv.py               makes <cache>/tflite-oracle-venv
                                     (requirements.txt: the reference
                                     interpreter) and prints its python
  python3 oracleenv.py --converter   makes <cache>/tflite-converter-venv
                                     (requirements-converter.txt: also the
                                     converter, for make_converter_models.py)

The cache is $VOXLET_CACHE, else $XDG_CACHE_HOME/voxlet, else ~/.cache/voxlet.
scripts/bootstrap makes the first one; oracle_test.py only checks that it is
there and current (it never installs anything).
"""

import hashlib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ENVIRONMENTS = {
    "oracle": ("tflite-oracle-venv", ["requirements.txt"]),
    "converter": ("tflite-converter-venv", ["requirements.txt", "requirements-converter.txt"]),
}


def cache_root():
    return os.environ.get("VOXLET_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "voxlet")


def location(kind="oracle", cache=None):
    return os.path.join(cache or cache_root(), ENVIRONMENTS[kind][0])


def python(kind="oracle", cache=None):
    return os.path.join(location(kind, cache), "bin", "python")


def stamp(kind="oracle"):
    digest = hashlib.sha256()
    for name in ENVIRONMENTS[kind][1]:
        with open(os.path.join(HERE, name), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def stamp_file(kind="oracle", cache=None):
    return os.path.join(location(kind, cache), ".requirements-sha256")


def current(kind="oracle", cache=None):
    """True when the environment exists and matches its requirements."""
    try:
        with open(stamp_file(kind, cache)) as f:
            have = f.read().strip()
    except OSError:
        return False
    return have == stamp(kind) and os.path.exists(python(kind, cache))


def ensure(kind="oracle", cache=None):
    """Makes the environment if needed; returns its interpreter."""
    if current(kind, cache):
        return python(kind, cache)
    root = location(kind, cache)
    print("oracleenv: installing %s into %s" % (" + ".join(ENVIRONMENTS[kind][1]), root),
          file=sys.stderr, flush=True)
    if not os.path.exists(python(kind, cache)):
        subprocess.run([sys.executable, "-m", "venv", root], check=True)
    last = ENVIRONMENTS[kind][1][-1]
    subprocess.run([python(kind, cache), "-m", "pip", "install", "-q", "-r",
                    os.path.join(HERE, last)], check=True)
    with open(stamp_file(kind, cache), "w") as f:
        f.write(stamp(kind) + "\n")
    return python(kind, cache)


if __name__ == "__main__":
    kind = "converter" if "--converter" in sys.argv[1:] else "oracle"
    try:
        print(ensure(kind))
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("oracleenv: could not make the %s environment under %s (%s); it needs "
                 "Python's venv module and a reachable package index" % (kind, cache_root(), e))
