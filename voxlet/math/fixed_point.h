// The library's fixed-point vocabulary: small typed inline helpers whose names
// say the width, the shift and the rounding. Intended wrap-around goes through
// unsigned arithmetic and says so in its name, so that no signed overflow (and
// no UBSan report) can hide in an accumulator.
//
// Three families, chosen by what the caller knows:
//  * wrapping_*: two's-complement wrap-around is intended (the result is the
//    low bits of the exact value, as the hardware computes it);
//  * add_/sub_/mul_ and narrow_*: the caller has proved that the exact value
//    fits; release builds compute it without undefined behaviour (as the
//    wrapping form), VOXLET_FIXED_DEBUG builds abort when the proof is wrong;
//  * saturate_*: out-of-range values are clamped to the target range.
// Shift helpers say what happens at the edges: asr_* is an arithmetic shift
// (floor division by 2^shift) for shifts 0..width-1 (checked in debug builds),
// *_or_zero shifts yield 0 for shift counts of the full width or more.
//
// Build with VOXLET_FIXED_DEBUG to make the range-checked helpers verify their
// preconditions; a failure logs "fixed-point range check failed: <helper>" and
// aborts.
#ifndef VOXLET_MATH_FIXED_POINT_H_
#define VOXLET_MATH_FIXED_POINT_H_

#include <cstdint>
#include <cstdlib>

#if defined(VOXLET_FIXED_DEBUG)
#include "voxlet/base/log.h"
#endif

namespace voxlet {

#if defined(VOXLET_FIXED_DEBUG)
[[noreturn]] inline void fixed_range_failure(const char* helper) {
  log_message("fixed-point range check failed: %s\n", helper);
  abort();
}
#define VOXLET_FIXED_EXPECT(cond, helper) \
  do {                                    \
    if (!(cond)) ::voxlet::fixed_range_failure(helper); \
  } while (0)
#else
#define VOXLET_FIXED_EXPECT(cond, helper) \
  do {                                    \
  } while (0)
#endif

// Q-format constant from a real value, rounded to nearest: q_const(0.95, 15).
constexpr int32_t q_const(double value, int frac_bits) {
  double scaled = value * static_cast<double>(int64_t{1} << frac_bits);
  return static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

// --- wrapping arithmetic (two's complement, as the hardware does) ---
inline int32_t wrapping_add_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapping_sub_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapping_mul_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrapping_neg_i32(int32_t a) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
inline int64_t wrapping_add_i64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapping_mul_i64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// The low 16 bits of v as a two's-complement value (C's int16_t cast).
inline int16_t wrap_i16(int32_t v) {
  uint32_t low = static_cast<uint32_t>(v) & 0xFFFFu;
  return static_cast<int16_t>(low >= 0x8000u ? static_cast<int32_t>(low) - 0x10000
                                             : static_cast<int32_t>(low));
}
inline uint16_t wrap_u16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }

// --- arithmetic the caller has proved free of overflow (checked in debug) ---
inline int32_t add_i32(int32_t a, int32_t b) {
  VOXLET_FIXED_EXPECT(int64_t{a} + b >= INT32_MIN && int64_t{a} + b <= INT32_MAX, "add_i32");
  return wrapping_add_i32(a, b);
}
inline int32_t sub_i32(int32_t a, int32_t b) {
  VOXLET_FIXED_EXPECT(int64_t{a} - b >= INT32_MIN && int64_t{a} - b <= INT32_MAX, "sub_i32");
  return wrapping_sub_i32(a, b);
}
inline int32_t mul_i32(int32_t a, int32_t b) {
  VOXLET_FIXED_EXPECT(int64_t{a} * b >= INT32_MIN && int64_t{a} * b <= INT32_MAX, "mul_i32");
  return wrapping_mul_i32(a, b);
}
inline uint32_t add_u32(uint32_t a, uint32_t b) {
  VOXLET_FIXED_EXPECT(a <= UINT32_MAX - b, "add_u32");
  return a + b;
}
inline uint32_t mul_u32(uint32_t a, uint32_t b) {
  VOXLET_FIXED_EXPECT(uint64_t{a} * b <= UINT32_MAX, "mul_u32");
  return a * b;
}
// Widening products: exact, never overflow.
inline int64_t mul_i32_to_i64(int32_t a, int32_t b) { return int64_t{a} * int64_t{b}; }
inline uint64_t mul_u32_to_u64(uint32_t a, uint32_t b) { return uint64_t{a} * uint64_t{b}; }

// --- shifts ---
// Arithmetic shift right (rounds toward minus infinity) of a signed value, for
// shifts 0..31 (0..63). C++17 leaves >> of negative values
// implementation-defined; GCC and Clang define it as arithmetic, which these
// helpers rely on and name.
inline int32_t asr_i32(int32_t v, int shift) {
  VOXLET_FIXED_EXPECT(shift >= 0 && shift < 32, "asr_i32");
  return v >> shift;
}
inline int64_t asr_i64(int64_t v, int shift) {
  VOXLET_FIXED_EXPECT(shift >= 0 && shift < 64, "asr_i64");
  return v >> shift;
}
// Arithmetic shift right that keeps going past the width: shifts of 32 or more
// give the sign (0 or -1), as an infinitely wide register would.
inline int32_t asr_i32_or_sign(int32_t v, unsigned shift) {
  return shift >= 32 ? (v < 0 ? -1 : 0) : (v >> shift);
}
// Rounding shift right: (v + 2^(shift-1)) >> shift, half rounded up; shift 1..31.
// The caller has proved that the addition does not overflow.
inline int32_t round_shr_i32(int32_t v, int shift) {
  VOXLET_FIXED_EXPECT(shift >= 1 && shift < 32, "round_shr_i32");
  return asr_i32(add_i32(v, int32_t{1} << (shift - 1)), shift);
}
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
// Truncating toward zero, as C's integer division does; shift 0..30.
inline int32_t div_pow2_toward_zero_i32(int32_t v, int shift) {
  VOXLET_FIXED_EXPECT(shift >= 0 && shift < 31, "div_pow2_toward_zero_i32");
  return v / (int32_t{1} << shift);
}
// Rounding toward minus infinity (floor), i.e. an arithmetic shift.
inline int32_t div_pow2_floor_i32(int32_t v, int shift) { return asr_i32(v, shift); }

// --- bit lengths ---
// Leading zero bits; defined for 0 (gives the full width).
inline int count_leading_zeros_u32(uint32_t v) { return v == 0 ? 32 : __builtin_clz(v); }
inline int count_leading_zeros_u64(uint64_t v) { return v == 0 ? 64 : __builtin_clzll(v); }
// Position of the highest set bit counted from 1: bit_length(0) = 0,
// bit_length(1) = 1, bit_length(255) = 8.
inline int bit_length_u32(uint32_t v) { return 32 - count_leading_zeros_u32(v); }
inline int bit_length_u64(uint64_t v) { return 64 - count_leading_zeros_u64(v); }

// --- saturation ---
inline int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int64_t clamp_i64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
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
inline uint16_t saturate_u16(uint32_t v) { return static_cast<uint16_t>(v > UINT16_MAX ? UINT16_MAX : v); }
inline uint32_t saturate_u32(uint64_t v) { return static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v); }

// Float to integer, truncating toward zero and saturating at the target range;
// NaN gives 0. (A plain cast of an out-of-range float is undefined.)
inline int32_t trunc_float_to_i32_saturating(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline uint32_t trunc_float_to_u32_saturating(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// --- narrowing the caller has proved in range (checked in debug builds) ---
inline int16_t narrow_i16(int32_t v) {
  VOXLET_FIXED_EXPECT(v >= INT16_MIN && v <= INT16_MAX, "narrow_i16");
  return wrap_i16(v);
}
inline uint16_t narrow_u16(uint32_t v) {
  VOXLET_FIXED_EXPECT(v <= UINT16_MAX, "narrow_u16");
  return wrap_u16(v);
}
inline int8_t narrow_i8(int32_t v) {
  VOXLET_FIXED_EXPECT(v >= INT8_MIN && v <= INT8_MAX, "narrow_i8");
  uint32_t low = static_cast<uint32_t>(v) & 0xFFu;
  return static_cast<int8_t>(low >= 0x80u ? static_cast<int32_t>(low) - 0x100 : static_cast<int32_t>(low));
}
inline int32_t narrow_i32(int64_t v) {
  VOXLET_FIXED_EXPECT(v >= INT32_MIN && v <= INT32_MAX, "narrow_i32");
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(v));
  return static_cast<int32_t>(low);
}
inline uint32_t narrow_u32(uint64_t v) {
  VOXLET_FIXED_EXPECT(v <= UINT32_MAX, "narrow_u32");
  return static_cast<uint32_t>(v);
}

}  // namespace voxlet

#endif  // VOXLET_MATH_FIXED_POINT_H_
