"""The tools' own Python environment: a virtual environment under the cache
made from requirements.txt (exact versions), re-entered on every run.

  import trainenv; trainenv.enter()   # at the top of a tool, before other imports

Creates <cache>/train-venv on first use (python3 -m venv, pip install -r
requirements.txt; reinstalls when the requirements change) and re-executes
the running script with its interpreter, so the tools do not depend on
which python3 is first on the PATH.
"""

import hashlib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REQUIREMENTS = os.path.join(HERE, "requirements.txt")


def cache_root():
    return os.environ.get("VOXLET_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "voxlet")


def path():
    return os.path.join(cache_root(), "train-venv")


def _stamp():
    with open(REQUIREMENTS, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def ensure():
    """Makes the environment if needed; returns its interpreter."""
    root = path()
    python = os.path.join(root, "bin", "python")
    stamp_file = os.path.join(root, ".requirements-sha256")
    want = _stamp()
    have = open(stamp_file).read().strip() if os.path.exists(stamp_file) else None
    if have != want:
        print("venv: installing the training tools' packages into %s" % root, file=sys.stderr, flush=True)
        if not os.path.exists(python):
            subprocess.run([sys.executable, "-m", "venv", root], check=True)
        subprocess.run([python, "-m", "pip", "install", "-q", "-r", REQUIREMENTS], check=True)
        with open(stamp_file, "w") as f:
            f.write(want + "\n")
    return python


def enter():
    """Re-executes the running script inside the environment (once)."""
    if os.environ.get("VOXLET_TRAIN_VENV") == path():
        return
    python = ensure()
    env = dict(os.environ, VOXLET_TRAIN_VENV=path(), PYTHONDONTWRITEBYTECODE="1")
    os.execve(python, [python] + sys.argv, env)
