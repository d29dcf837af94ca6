// The library's fixed-point vocabulary: small typed inline helpers whose names
// say the width, the shift and the rounding. Intended wrap-around goes through
// unsigned arithmetic and says so in its name, so that no signed overflow (and
// no UBSan report) can hide in an accumulator.
//
// Build with VOXLET_FIXED_DEBUG to make the narrowing helpers check their ranges.
#ifndef VOXLET_MATH_FIXED_POINT_H_
#define VOXLET_MATH_FIXED_POINT_H_

#include <cstdint>
#include <cstdlib>

namespace voxlet {

// Q-format constant from a real value, rounded to nearest: q_const(0.95, 15).
constexpr int32_t q_const(double value, int frac_bits) {
  double scaled = value * static_cast<double>(int64_t{1} << frac_bits);
  return static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

// --- wrapping 32-bit arithmetic (two's complement, as the hardware does) ---
inline int32_t wrapping_add_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapping_sub_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapping_mul_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// --- shifts ---
// Arithmetic shift right (rounds toward minus infinity) of a signed value.
// C++17 leaves >> of negative values implementation-defined; GCC and Clang
// define it as arithmetic, which these helpers rely on and name.
inline int32_t asr_i32(int32_t v, int shift) { return v >> shift; }
inline int64_t asr_i64(int64_t v, int shift) { return v >> shift; }
// Logical shifts that yield 0 for shifts of the full width or more.
inline uint32_t shl_u32_or_zero(uint32_t v, unsigned shift) { return shift >= 32 ? 0u : v << shift; }
inline uint32_t shr_u32_or_zero(uint32_t v, unsigned shift) { return shift >= 32 ? 0u : v >> shift; }
inline uint64_t shl_u64_or_zero(uint64_t v, unsigned shift) { return shift >= 64 ? 0u : v << shift; }
inline uint64_t shr_u64_or_zero(uint64_t v, unsigned shift) { return shift >= 64 ? 0u : v >> shift; }
// Left shift of a signed value without the undefined cases (wraps like hardware).
inline int32_t wrapping_shl_i32(int32_t v, unsigned shift) {
  return static_cast<int32_t>(shl_u32_or_zero(static_cast<uint32_t>(v), shift));
}

// --- division by powers of two ---
// Truncating toward zero, as C's integer division does.
inline int32_t div_pow2_toward_zero_i32(int32_t v, int shift) {
  return v / (int32_t{1} << shift);
}
// Rounding toward minus infinity (floor), i.e. an arithmetic shift.
inline int32_t div_pow2_floor_i32(int32_t v, int shift) { return asr_i32(v, shift); }

// --- saturation ---
inline int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int64_t clamp_i64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int16_t saturate_i16(int32_t v) {
  return static_cast<int16_t>(clamp_i32(v, INT16_MIN, INT16_MAX));
}
// Symmetric saturation to -32767 ... 32767.
inline int16_t saturate_symmetric_i16(int32_t v) {
  return static_cast<int16_t>(clamp_i32(v, -INT16_MAX, INT16_MAX));
}
inline int8_t saturate_i8(int32_t v) { return static_cast<int8_t>(clamp_i32(v, INT8_MIN, INT8_MAX)); }
inline int32_t saturate_i32(int64_t v) {
  return static_cast<int32_t>(clamp_i64(v, INT32_MIN, INT32_MAX));
}

// Narrowing that the caller has proved in range; checked in VOXLET_FIXED_DEBUG builds.
inline int16_t narrow_i16(int32_t v) {
#if defined(VOXLET_FIXED_DEBUG)
  if (v < INT16_MIN || v > INT16_MAX) abort();
#endif
  return static_cast<int16_t>(v);
}

}  // namespace voxlet

#endif  // VOXLET_MATH_FIXED_POINT_H_
