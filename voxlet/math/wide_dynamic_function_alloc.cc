// Construction of the wide dynamic function table (layout in
// wide_dynamic_function.h).
//
// Each octave n = 2..32 is sampled at its start x0 = 2^(n-1), its middle
// x1 = 1.5 * x0 and its end x2 = 2 * x0 (for n = 32 the end is 2^32 - 1, the
// last uint32). The quadratic y0 + a1*t + a2*t^2 through the three samples has
//   a1 = 4 * (y1 - y0) - (y2 - y0),   a2 = (y2 - y0) - a1,
// which the evaluator reads back in int16. With int16 samples |a1| <= 5 * 65535
// and |a2| <= 6 * 65535, so both are formed exactly in int32 and then checked
// against the int16 range. The function comes from a component's configuration, so a
// coefficient out of range fails the construction in an orderly way.
//
// The table is built once when a component is created and read-only after.
#define VOXLET_UNIT "voxlet/math/wide_dynamic_function_alloc"

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/base/checks.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/math/wide_dynamic_function.h"

namespace voxlet {

namespace {

constexpr int32_t kint16min = INT16_MIN;
constexpr int32_t kint16max = INT16_MAX;

// Start, middle and end of octave n (2..32).
struct OctaveSamples {
  uint32_t x0;
  uint32_t x1;
  uint32_t x2;
};

OctaveSamples octave_samples(int n) {
  OctaveSamples s;
  s.x0 = uint32_t{1} << (n - 1);
  s.x1 = s.x0 + s.x0 / 2;
  s.x2 = n == 32 ? UINT32_MAX : 2 * s.x0;
  return s;
}

// Fills the three entries of octave n; false (after logging the failed check)
// when a coefficient does not fit int16.
bool fill_octave(WideDynamicFunction f, const void* user_data, int n, int16_t* table) {
  const OctaveSamples s = octave_samples(n);
  const int32_t y0 = f(s.x0, user_data);
  const int32_t y1 = f(s.x1, user_data);
  const int32_t y2 = f(s.x2, user_data);
  const int32_t a1 = 4 * (y1 - y0) - (y2 - y0);
  const int32_t a2 = (y2 - y0) - a1;
  // The check lines are part of the diagnostics that log readers know; they
  // are given explicitly (and kept equal to the source lines here) so that they
  // stay fixed when the code around them moves.
  // a1, a2 in [kint16min, kint16max]:
  if (!ORDERLY_CHECK_INT_GE(58, a1, kint16min)) return false;
  if (!ORDERLY_CHECK_INT_LE(59, a1, kint16max)) return false;
  if (!ORDERLY_CHECK_INT_GE(60, a2, kint16min)) return false;
  if (!ORDERLY_CHECK_INT_LE(61, a2, kint16max)) return false;
  const int base = 4 * n - 6;
  table[base] = narrow_i16(y0);
  table[base + 1] = narrow_i16(a1);
  table[base + 2] = narrow_i16(a2);
  // The fourth slot of an octave is unused (and absent after octave 32).
  if (base + 3 < static_cast<int>(kWideDynamicFunctionTableSize)) table[base + 3] = 0;
  return true;
}

}  // namespace

int16_t* wide_dynamic_function_alloc(WideDynamicFunction f, const void* user_data,
                                     int16_t* table, uint32_t* size, Arena* arena) {
  if (table != nullptr) {
    if (size == nullptr || *size < kWideDynamicFunctionTableSize) return nullptr;
  } else {
    table = static_cast<int16_t*>(
        arena_alloc(arena, kArenaAlign, kWideDynamicFunctionTableSize * sizeof(int16_t), 0));
    if (table == nullptr) return nullptr;
  }
  table[0] = f(0, user_data);
  table[1] = f(1, user_data);
  for (int n = 2; n <= 32; ++n) {
    if (!fill_octave(f, user_data, n, table)) return nullptr;
  }
  if (size != nullptr) *size = kWideDynamicFunctionTableSize;
  return table;
}

}  // namespace voxlet
