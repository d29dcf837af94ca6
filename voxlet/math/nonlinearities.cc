#include "voxlet/math/nonlinearities.h"

#include <math.h>

#include <cstring>

#include "voxlet/math/fixed_point.h"
#include "voxlet/math/segments.h"

namespace voxlet {

namespace {

constexpr uint32_t kMaxOutputScale = 65536;  // b - 1 must fit the uint16 outputs

uint32_t output_scale_in_range(uint32_t b) {
  VOXLET_FIXED_EXPECT(b >= 1 && b <= kMaxOutputScale, "nonlinearity output scale b");
  if (b == 0) return 1;
  return b > kMaxOutputScale ? kMaxOutputScale : b;
}

int32_t max_score(const int32_t* scores, int32_t count) {
  int32_t best = scores[0];
  for (int32_t i = 1; i < count; ++i) {
    if (scores[i] > best) best = scores[i];
  }
  return best;
}

// The float output slots double as uint32 scratch; memcpy keeps the bits as
// they are without aliasing a float as an integer.
void store_scratch(float* slot, uint32_t v) { std::memcpy(slot, &v, sizeof v); }
uint32_t load_scratch(const float* slot) {
  uint32_t v;
  std::memcpy(&v, slot, sizeof v);
  return v;
}

float probability_float(uint16_t v, uint32_t b) {
  return static_cast<float>(v) / static_cast<float>(b);
}

}  // namespace

void fixed_softmax(const int32_t* scores, int32_t count, uint32_t a, uint32_t b,
                   uint16_t* out, float* out_float) {
  if (count <= 0) return;
  b = output_scale_in_range(b);
  const uint32_t max = static_cast<uint32_t>(max_score(scores, count));
  // Weights E_i in Q25, each at most 2^25; the largest score contributes
  // exactly 2^25, so sum >= 2^25. A 32-bit sum would wrap from 128 elements
  // on; 64 bits hold any count.
  uint64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    // max >= scores[i], so the unsigned difference is the exact distance.
    const uint32_t d = max - static_cast<uint32_t>(scores[i]);
    const uint32_t weight = static_cast<uint32_t>(exp_neg_q25(segment_argument_q16(d, a)));
    store_scratch(&out_float[i], weight);
    sum += weight;
  }
  // sum >= 2^25 and b <= 2^16, so the divisor is at least 512.
  const uint64_t divisor = sum / b;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t weight = load_scratch(&out_float[i]);
    // A divisor beyond 32 bits exceeds every weight (<= 2^25): quotient 0.
    const uint32_t q = divisor > UINT32_MAX ? 0u : weight / static_cast<uint32_t>(divisor);
    out[i] = narrow_u16(q >= b ? b - 1 : q);
    out_float[i] = probability_float(out[i], b);
  }
}

void fixed_sigmoid(const int32_t* scores, int32_t count, uint32_t a, uint32_t b,
                   uint16_t* out, float* out_float) {
  if (count <= 0) return;
  b = output_scale_in_range(b);
  for (int32_t i = 0; i < count; ++i) {
    const bool negative = scores[i] < 0;
    const uint32_t raw = static_cast<uint32_t>(scores[i]);
    const uint32_t magnitude = negative ? 0u - raw : raw;  // |INT32_MIN| = 2^31 fits
    // L in Q25, 0 .. 2^25.
    const uint32_t l = static_cast<uint32_t>(
        logistic_q25(segment_argument_q16(magnitude, a), negative));
    const uint32_t r = b == 32768u ? l >> 10
                                   : static_cast<uint32_t>((mul_u32_to_u64(l, b)) >> 25);
    // Capped at 32767 whatever b is (so b = 32768 never reaches 1.0).
    out[i] = narrow_u16(min_u32(r, 32767u));
    out_float[i] = probability_float(out[i], b);
  }
}

void float_softmax(const int32_t* scores, int32_t count, uint32_t a, uint32_t b,
                   uint16_t* out, float* out_float) {
  if (count <= 0) return;
  b = output_scale_in_range(b);
  float z = 0.0f;
  if (a == 0) {
    // Limit a -> 0+: the largest scores share the mass, all others get none.
    const int32_t best = max_score(scores, count);
    for (int32_t i = 0; i < count; ++i) {
      out_float[i] = scores[i] == best ? 1.0f : 0.0f;
      z += out_float[i];
    }
  } else {
    const float scale = static_cast<float>(a);
    float max_v = static_cast<float>(scores[0]) / scale;
    for (int32_t i = 0; i < count; ++i) {
      out_float[i] = static_cast<float>(scores[i]) / scale;
      if (out_float[i] > max_v) max_v = out_float[i];
    }
    for (int32_t i = 0; i < count; ++i) {
      out_float[i] = expf(out_float[i] - max_v);
      z += out_float[i];
    }
  }
  // z >= 1: the largest element contributes expf(0) = 1.
  const float scale_b = static_cast<float>(b);
  for (int32_t i = 0; i < count; ++i) {
    const float p = out_float[i] / z;
    out_float[i] = p;
    out[i] = narrow_u16(min_u32(trunc_float_to_u32_saturating(p * scale_b), b - 1));
  }
}

}  // namespace voxlet
