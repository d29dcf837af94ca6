/*
 * Reads and writes record members through a type tag instead of their C++ type, and derives array
 * lengths from a record's own fields. load_scalar_bits fetches the raw bits, load_integer gives
 * them their sign, and load_count refuses negatives; inplace_length applies load_count to the
 * fields that depends_on names. Members are copied with memcpy, so their addresses need no
 * particular alignment.
 */
#include "voxlet/structs/field_access.h"

namespace voxlet {

uint64_t load_scalar_bits(const void* p, ScalarType t) {
  switch (scalar_width(t)) {
    case 1: {
      uint8_t v;
      memcpy(&v, p, 1);
      return v;
    }
    case 2: {
      uint16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    default: {
      uint64_t v;
      memcpy(&v, p, 8);
      return v;
    }
  }
}

int64_t load_integer(const void* p, ScalarType t) {
  uint64_t bits = load_scalar_bits(p, t);
  switch (t) {
    case ScalarType::kInt8:
      // Narrowing to the unsigned type and then the signed one restores the sign: bits 0xFE become
      // 254, then -2.
      return static_cast<int8_t>(static_cast<uint8_t>(bits));
    case ScalarType::kInt16:
      return static_cast<int16_t>(static_cast<uint16_t>(bits));
    case ScalarType::kInt32:
      return static_cast<int32_t>(static_cast<uint32_t>(bits));
    case ScalarType::kInt64:
      return static_cast<int64_t>(bits);
    case ScalarType::kBool:
      return bits != 0 ? 1 : 0;
    default:
      return static_cast<int64_t>(bits);
  }
}

void store_scalar_bits(void* p, ScalarType t, uint64_t bits) {
  // Handled before the width switch so that nonzero bits store true; cutting 256 down to its low
  // byte would give 0 instead.
  if (t == ScalarType::kBool) {
    bool b = bits != 0;
    memcpy(p, &b, sizeof b);
    return;
  }
  switch (scalar_width(t)) {
    case 1: {
      uint8_t v = static_cast<uint8_t>(bits);
      memcpy(p, &v, 1);
      break;
    }
    case 2: {
      uint16_t v = static_cast<uint16_t>(bits);
      memcpy(p, &v, 2);
      break;
    }
    case 4: {
      uint32_t v = static_cast<uint32_t>(bits);
      memcpy(p, &v, 4);
      break;
    }
    default:
      memcpy(p, &bits, 8);
      break;
  }
}

bool integer_fits(int64_t value, ScalarType wire) {
  switch (wire) {
    case ScalarType::kInt8:
      return value >= INT8_MIN && value <= INT8_MAX;
    // A bool is held to the byte range 0 to 255, not just to 0 and 1.
    case ScalarType::kUInt8:
    case ScalarType::kBool:
      return value >= 0 && value <= UINT8_MAX;
    case ScalarType::kInt16:
      return value >= INT16_MIN && value <= INT16_MAX;
    case ScalarType::kUInt16:
      return value >= 0 && value <= UINT16_MAX;
    case ScalarType::kInt32:
      return value >= INT32_MIN && value <= INT32_MAX;
    case ScalarType::kUInt32:
      return value >= 0 && value <= static_cast<int64_t>(UINT32_MAX);
    default:
      return true;
  }
}

bool load_count(const void* p, ScalarType t, uint64_t* out) {
  // Taken first because load_integer would wrap values above INT64_MAX to negatives, which the
  // test below refuses.
  if (t == ScalarType::kUInt64) {
    *out = load_scalar_bits(p, t);
    return true;
  }
  int64_t v = load_integer(p, t);
  if (v < 0) return false;
  *out = static_cast<uint64_t>(v);
  return true;
}

int field_index(const StructSchema& s, uint8_t id) {
  for (uint32_t i = 0; i < s.num_fields; ++i) {
    if (s.fields[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

bool inplace_length(const StructSchema& s, const FieldSchema& f, const void* record,
                    InPlaceLength* out) {
  // The index is used directly, so depends_on[0] has to name a field of this same schema.
  const FieldSchema& count_field = s.fields[field_index(s, f.depends_on[0])];
  if (!load_count(member_address(record, count_field), count_field.member, &out->count)) {
    return false;
  }
  if (f.element_size != 0) {
    out->element_size = f.element_size;
  } else {
    const FieldSchema& size_field = s.fields[field_index(s, f.depends_on[1])];
    if (!load_count(member_address(record, size_field), size_field.member, &out->element_size)) {
      return false;
    }
  }
  // Dividing tests for overflow without causing it, and the zero test guards the divisor. A count
  // of 2^33 with size 2^32 exceeds the quotient 2^32 - 1, so the length saturates.
  if (out->element_size != 0 && out->count > UINT64_MAX / out->element_size) {
    out->bytes = UINT64_MAX;
  } else {
    out->bytes = out->count * out->element_size;
  }
  return true;
}

}  // namespace voxlet
