"""DET curves: miss rate against false accepts per hour, over thresholds."""

import numpy as np


def det(path, title, thresholds, fa, miss, shipped, points, hours):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # No false accept at all cannot sit on a log axis: drawn at half of
    # one false accept in the whole negative audio, marked by the axis label.
    zero = 0.5 / max(hours, 1e-9)
    x = np.maximum(np.asarray(fa), zero)
    fig, ax = plt.subplots(figsize=(7, 4.8), dpi=100)
    colours = ["tab:blue", "tab:orange", "tab:red"]
    k = int(np.argmin(np.abs(np.asarray(thresholds) - shipped)))
    for colour, (condition, m) in zip(colours, miss.items()):
        # One point per threshold, in threshold order (false accepts fall
        # and misses rise as the threshold rises).
        ax.plot(x, 100 * np.asarray(m), color=colour, label=condition, drawstyle="steps-pre")
        ax.plot([x[k]], [100 * m[k]], "o", color=colour)
    left, right = min(zero * 0.8, 0.05), max(10.0, x.max() * 1.2)
    for name, target in (("1 per 10 h", 0.1), ("1 per hour", 1.0)):
        if left < target < right:
            ax.axvline(target, color="grey", linestyle=":", linewidth=1)
            ax.text(target, 98, " " + name, ha="left", va="top", fontsize=8, color="grey")
    ax.set_xscale("log")
    ax.set_xlim(left, right)
    ax.set_ylim(0, 100)
    ax.set_xlabel("false accepts per hour on %.1f h of negative audio (none: drawn at %.2g)" % (hours, zero))
    ax.set_ylabel("miss rate (%)")
    ax.set_title("%s: fine threshold swept (dots: shipped, %.3f)" % (title, shipped), fontsize=9)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="upper right", fontsize=8)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
