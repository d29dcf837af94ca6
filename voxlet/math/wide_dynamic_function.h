// The wide dynamic function: a constant-time approximation of an arbitrary
// function f from uint32 to int16, stored as a segmented quadratic table.
//
// Table layout (125 int16 entries, kWideDynamicFunctionTableSize):
//   entry 0 = f(0), entry 1 = f(1);
//   for each octave n = 2..32 (x in [2^(n-1), 2^n)), three entries from index
//   4n - 6: y0 = f(2^(n-1)), a1, a2, the coefficients of the quadratic
//   y0 + a1*t + a2*t^2 (t in [0, 1) the position inside the octave) through
//   f at the octave's start, middle and end; the entry at 4n - 3 is unused.
// Both coefficients are kept in int16; a function whose second differences
// need more is refused when the table is built.
#ifndef VOXLET_MATH_WIDE_DYNAMIC_FUNCTION_H_
#define VOXLET_MATH_WIDE_DYNAMIC_FUNCTION_H_

#include <cstdint>

#include "voxlet/base/arena.h"

namespace voxlet {

constexpr uint32_t kWideDynamicFunctionTableSize = 125;  // 4 * 32 - 3

// The function to tabulate; user_data is passed through unchanged.
using WideDynamicFunction = int16_t (*)(uint32_t x, const void* user_data);

// Builds the table of f. With `table` null, 250 bytes (16-byte aligned) come
// from `arena`; otherwise `table` is filled and *size must hold its capacity
// in entries (at least 125). On success *size (when size is not null) is set
// to 125 and the table is returned. Returns null when the supplied buffer is
// too small, when the arena cannot supply the table, or when a coefficient of
// some octave falls outside int16 (logged as the failed check naming a1 or a2).
int16_t* wide_dynamic_function_alloc(WideDynamicFunction f, const void* user_data,
                                     int16_t* table, uint32_t* size, Arena* arena);

// f(x) from a table built above. x <= 2 reads entries 0..2 directly; elsewhere
// the octave's quadratic is evaluated at the position of x in Q10, rounded to
// nearest. Results beyond the int16 range (a quadratic overshooting between its
// three points) saturate to -32768 / 32767.
int16_t wide_dynamic_function_eval(uint32_t x, const int16_t* table);

}  // namespace voxlet

#endif  // VOXLET_MATH_WIDE_DYNAMIC_FUNCTION_H_
