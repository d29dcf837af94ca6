"""Fully connected networks: float training in numpy, quantisation to the
library's native int8 format, and the native engine's integer arithmetic.

Native format (one fully connected layer, filter type 0):
  sum[k]  = sum_j x[j] * w[k][j] + bias[k]      int32; x int16 on layer 0, int8 later
  act     = ReLU (activation 0) or linear (1) on the sum
  hidden  = act / output_scale, truncated toward zero, clamped to [-128, 127]
  last    = the int32 act itself (scores); the output function reads
            scores / output_scale of the last layer.

Quantisation of a float network y = f(W x + b), per layer:
  weights  w_q = round(W / s_w) with s_w = max|W| / 127 (one scale per layer:
           the format has one divisor per layer);
  biases   b_q = round(b / (s_in * s_w)), where s_in is the float value of one
           unit of the layer's integer input (1 for the int16 features,
           since the input normalisation is folded into layer 0);
  divisor  output_scale D = ceil(p / 127 / (s_in * s_w)) with p a high
           percentile of the layer's activations on calibration data, so the
           int8 activations use their range; the next layer's s_in is then
           D * s_in * s_w. D / 2 is added to the bias of ReLU layers so that
           the truncating division rounds to nearest;
  last     output_scale a = round(1 / (s_in * s_w)), so that scores / a are
           the float logits.
The integer model is then evaluated here exactly as the engine evaluates it
(int64 sums built from float64 products, which are exact below 2^53), so its
posteriors can be compared with the float network's and thresholds chosen on
them.
"""

import numpy as np

RELU = 0
LINEAR = 1


# --------------------------------------------------------------------------
# Float networks


class Network:
    """A stack of dense layers; the last one is linear (logits)."""

    def __init__(self, sizes, rng, mean, std):
        self.sizes = list(sizes)
        self.mean = np.asarray(mean, np.float32)  # per input value
        self.std = np.asarray(std, np.float32)
        self.W, self.b = [], []
        for n_in, n_out in zip(sizes[:-1], sizes[1:]):
            self.W.append((rng.standard_normal((n_out, n_in)) * np.sqrt(2.0 / n_in)).astype(np.float32))
            self.b.append(np.zeros(n_out, np.float32))

    def forward(self, x, keep=False):
        h = (np.asarray(x, np.float32) - self.mean) / self.std
        acts = [h]
        for i, (W, b) in enumerate(zip(self.W, self.b)):
            z = h @ W.T + b
            h = z if i == len(self.W) - 1 else np.maximum(z, 0)
            acts.append(h)
        return acts if keep else h

    def hidden(self, x, layer):
        """Activations after layer `layer` (0-based) on raw inputs."""
        return self.forward(x, keep=True)[layer + 1]


def softmax(z):
    z = z - z.max(axis=1, keepdims=True)
    e = np.exp(z)
    return e / e.sum(axis=1, keepdims=True)


class Adam:
    def __init__(self, params, lr):
        self.params = params
        self.lr = lr
        self.m = [np.zeros_like(p) for p in params]
        self.v = [np.zeros_like(p) for p in params]
        self.t = 0

    def step(self, grads, lr=None):
        self.t += 1
        lr = self.lr if lr is None else lr
        b1, b2 = 0.9, 0.999
        c1 = 1 - b1 ** self.t
        c2 = 1 - b2 ** self.t
        for p, g, m, v in zip(self.params, grads, self.m, self.v):
            m *= b1
            m += (1 - b1) * g
            v *= b2
            v += (1 - b2) * g * g
            p -= (lr * (m / c1) / (np.sqrt(v / c2) + 1e-8)).astype(p.dtype)


def train(net, batches, epochs, lr, weight_decay=1e-5, log=None):
    """Cross-entropy training. `batches(epoch)` yields (x, labels, weights)."""
    opt = Adam(net.W + net.b, lr)
    for epoch in range(epochs):
        # Cosine decay over the run, per epoch.
        rate = lr * 0.5 * (1 + np.cos(np.pi * epoch / epochs))
        total, count = 0.0, 0
        for x, y, w in batches(epoch):
            acts = net.forward(x, keep=True)
            p = softmax(acts[-1])
            n = len(y)
            ws = w / max(w.sum(), 1e-9)
            total += float(-(ws * np.log(p[np.arange(n), y] + 1e-9)).sum())
            count += 1
            g = p
            g[np.arange(n), y] -= 1
            g *= ws[:, None].astype(np.float32)
            gW, gb = [], []
            for i in range(len(net.W) - 1, -1, -1):
                gW.append(g.T @ acts[i] + weight_decay * net.W[i])
                gb.append(g.sum(axis=0))
                if i > 0:
                    g = (g @ net.W[i]) * (acts[i] > 0)
            opt.step(gW[::-1] + gb[::-1], rate)
        if log:
            log("  epoch %d: loss %.4f" % (epoch + 1, total / max(count, 1)))


# --------------------------------------------------------------------------
# Quantised networks


class QuantLayer:
    def __init__(self, weights, biases, output_scale, activation):
        self.weights = weights        # int8 [out, in]
        self.biases = biases          # int32 [out]
        self.output_scale = int(output_scale)
        self.activation = activation  # RELU or LINEAR


def _round_i32(v):
    v = np.round(v)
    if np.any(np.abs(v) >= 2 ** 31):
        raise ValueError("bias does not fit int32")
    return v.astype(np.int64)


def quantize(net, calibration, percentile=99.95):
    """The int8 model of `net`; calibration: raw int16 inputs [n, in]."""
    # Fold the input normalisation into layer 0.
    W0 = net.W[0] / net.std[None, :]
    b0 = net.b[0] - W0 @ net.mean
    Ws = [W0] + net.W[1:]
    bs = [b0] + net.b[1:]
    layers = []
    s_in = 1.0
    a = np.asarray(calibration, np.int64)
    for i, (W, b) in enumerate(zip(Ws, bs)):
        last = i == len(Ws) - 1
        s_w = float(np.abs(W).max()) / 127.0
        wq = np.clip(np.round(W / s_w), -127, 127).astype(np.int8)
        bq = _round_i32(b / (s_in * s_w))
        if last:
            scale = max(1, int(round(1.0 / (s_in * s_w))))
            layers.append(QuantLayer(wq, bq, scale, LINEAR))
            break
        sums = _sums(a, wq, bq)
        pos = np.maximum(sums, 0)
        p = float(np.percentile(pos[pos > 0], percentile)) if np.any(pos > 0) else 1.0
        D = max(1, int(np.ceil(p / 127.0)))
        bq = bq + D // 2
        layer = QuantLayer(wq, bq, D, RELU)
        layers.append(layer)
        a = _hidden(_sums(a, wq, bq), layer)
        s_in = D * s_in * s_w
    return layers


def _sums(a, wq, bq):
    s = np.asarray(a, np.float64) @ wq.astype(np.float64).T
    s = s.astype(np.int64) + bq[None, :]
    if np.any(np.abs(s) >= 2 ** 31):
        raise ValueError("layer sums overflow int32")
    return s


def _truncating_div(s, d):
    q = np.abs(s) // d
    return np.where(s < 0, -q, q)


def _activate(s, activation):
    if activation == RELU:
        return np.maximum(s, 0)
    if activation == 2:
        return np.where(s <= 0, _truncating_div(s, 5), s)
    return s


def _hidden(s, layer):
    return np.clip(_truncating_div(_activate(s, layer.activation), layer.output_scale), -128, 127)


def int_scores(layers, x):
    """The engine's int32 last-layer scores for int16 inputs x [n, in]."""
    a = np.asarray(x, np.int64)
    for i, layer in enumerate(layers):
        s = _sums(a, layer.weights, layer.biases)
        if i == len(layers) - 1:
            return _activate(s, layer.activation)
        a = _hidden(s, layer)


# --------------------------------------------------------------------------
# Output functions (scores -> Q15 posteriors)

def exp_segments(g):
    """2^25 * e^(-g / 65536), segment by segment as the engine approximates it."""
    g = np.asarray(g, np.int64)
    out = np.zeros(g.shape, np.int64)
    # Bit length; exact in float64 for the g < 2^21 that reach here.
    n = np.frexp(g.astype(np.float64))[1].astype(np.int64)

    def m_of(base, step):
        return (g - base) // step

    rows = {
        0: lambda: np.full(g.shape, 33554432, np.int64),
        1: lambda: np.full(g.shape, 33553920, np.int64),
        2: lambda: 33554432 - 512 * g,
        3: lambda: 33554432 - 512 * g,
        4: lambda: 33554430 + (-2047 * g) // 4,
        5: lambda: (67108859 + (-16377 * g) // 16) // 2,
        6: lambda: (134217698 + (-32745 * g) // 16) // 4,
        7: lambda: 33521680 + (8376385 - 130881 * g) // 256,
        8: lambda: 33488960 + (16728193 - 130689 * g) // 256,
        9: lambda: 33423872 + (2134966529 - 8339713 * g) // 16384,
        10: lambda: 33293309 + (4145472 + (-64773 * g) // 8) // 16,
        11: lambda: 33034219 + (2048608 + (-64019 * g) // 32) // 4,
        12: lambda: 33522677 + (-500303 * g) // 1024,
        13: lambda: 31521472 + (1955639296 - 477451 * g) // 1024,
        14: lambda: 29611682 + (445374464 - 54367 * g) // 128,
        15: lambda: (lambda m: 26132218 + m * ((22581 * m) // 16 - 225799))(m_of(16384, 512)),
        16: lambda: (lambda m: 20351792 + m * (15640 * m - 750737))(m_of(32768, 2048)),
        17: lambda: (lambda m: 12343986 + m * (7620 * m - 487683))(m_of(65536, 2048)),
        18: lambda: (lambda m: 4541099 + m * ((7669 * m) // 8 - 122704))(m_of(131072, 2048)),
        19: lambda: (lambda m: 614571 + m * ((2356 * m - 150829) // 4))(m_of(262144, 8192)),
        20: lambda: (lambda m: 11256 - 11252 * m)(m_of(524288, 262144)),
    }
    for k, f in rows.items():
        sel = n == k
        if np.any(sel):
            out[sel] = f()[sel]
    return out


def fixed_softmax(scores, a, b=32768):
    """Q15 posteriors [n, k] of int32 scores [n, k] with score scale a."""
    s = np.asarray(scores, np.int64)
    d = s.max(axis=1, keepdims=True) - s
    g = (d * 65536) // int(a)
    e = np.where(g >= (1 << 21), 0, exp_segments(np.minimum(g, (1 << 21) - 1)))
    total = e.sum(axis=1, keepdims=True)
    D = total // b if b != 32768 else total >> 15
    q = e // D
    return np.minimum(q, b - 1).astype(np.int64)


def int_posteriors(layers, x):
    """The engine's Q15 posteriors (output function 1, fixed softmax)."""
    return fixed_softmax(int_scores(layers, x), layers[-1].output_scale)
