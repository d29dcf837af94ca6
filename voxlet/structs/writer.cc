// Generic writer of the tagged struct format (see writer.h).
//
// One walk serves writing and sizing: an Output either forwards to the sink
// (sink_write / sink_reserve, with their messages) or only advances a 64-bit
// position, so serialized_size cannot drift from what write_struct produces.
#include "voxlet/structs/writer.h"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/structs/field_access.h"

namespace voxlet {

namespace {

// Walks a record by its schema table and either writes the encoding to a sink or just counts its
// bytes, depending on whether the Output's sink is null. write_impl emits the header and then the
// fields in table order, handing values to write_value or write_inplace, and these call write_impl
// again for nested structs. The same Output is passed down through the recursion, so alignment
// gaps inside a nested struct depend on the position in the whole stream. A false return stops the
// walk, and each enclosing level may add its own log line on the way out.
struct Output {
  ByteSink* sink;  // null: count only
  uint64_t pos;    // counting position
};

bool counting(const Output& out) { return out.sink == nullptr; }

// Logging only when writing: sizing is silent.
#define WRITER_LOG(out, ...)                           \
  do {                                                 \
    if (!counting(out)) log_message(__VA_ARGS__);      \
  } while (0)

bool put(Output* out, const void* bytes, uint64_t length, uint32_t alignment) {
  if (counting(*out)) {
    if (length == 0) return true;
    // The outer modulo turns a full gap into none when pos is already aligned. At pos 26 with
    // alignment 8 the gap is 8 - 2 = 6, so 5 bytes end at 37.
    out->pos += (alignment - out->pos % alignment) % alignment;
    out->pos += length;
    return true;
  }
  // The sink takes 32-bit lengths; without this test the cast would silently write a shortened
  // value.
  if (length > UINT32_MAX) return false;
  return sink_write(bytes, static_cast<uint32_t>(length), alignment, out->sink) == 1;
}

bool put_zeros(Output* out, uint64_t length) {
  if (counting(*out)) {
    out->pos += length;
    return true;
  }
  if (length > UINT32_MAX) return false;
  return sink_reserve(static_cast<uint32_t>(length), 1, 1, out->sink) != nullptr;
}

// Writes the low width bytes of value, lowest first, so 0xBEEF at width 2 becomes EF BE whatever
// the host's byte order. width must not exceed 8, the size of the local buffer, and alignment 1
// means no gap is inserted.
bool put_le(Output* out, uint64_t value, uint32_t width) {
  uint8_t bytes[8];
  for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return put(out, bytes, width, 1);
}

const SelectorCase* find_case(const FieldSchema& f, int64_t value) {
  for (uint32_t i = 0; i < f.num_cases; ++i) {
    if (f.cases[i].value == value) return &f.cases[i];
  }
  return nullptr;
}

bool write_impl(const StructSchema& s, const void* record, Output* out);

// Range checked by write_impl before the id byte.
bool write_scalar(const FieldSchema& f, const void* member, Output* out) {
  uint32_t width = scalar_width(f.wire);
  uint64_t bits = load_scalar_bits(member, f.member);
  // A member wider than its wire type goes through its integer value, which write_impl has already
  // found to fit, and put_le keeps the low bytes. An int32 of 2 on a one-byte wire becomes 02.
  if (scalar_width(f.member) > width) bits = static_cast<uint64_t>(load_integer(member, f.member));
  return put_le(out, bits, width);
}

bool write_value(const StructSchema& s, const FieldSchema& f, const void* record, Output* out) {
  const uint8_t* member = member_address(record, f);
  switch (f.kind) {
    case FieldKind::kScalar:
      return write_scalar(f, member, out);
    case FieldKind::kNested:
      return write_impl(*f.nested, member, out);
    case FieldKind::kOptionalNested: {
      const void* nested = load_pointer(member);
      // The 255 stands where a present struct would put its count byte.
      if (nested == nullptr) return put_le(out, 255, 1);
      return write_impl(*f.nested, nested, out);
    }
    case FieldKind::kSelected: {
      // The case is chosen from the selector's value in the same record, so the caller must keep
      // the selector in step with what the member holds.
      const FieldSchema& sel = s.fields[field_index(s, f.depends_on[0])];
      const SelectorCase* c = find_case(f, load_integer(member_address(record, sel), sel.member));
      if (c == nullptr) {
        WRITER_LOG(*out, "%s.%s is not a valid type for %s.%s", s.name, sel.name, s.name, f.name);
        return false;
      }
      // The member is embedded in the record, not pointed to, so the same address is read under
      // whichever schema the selector picked.
      return write_impl(*c->schema, member, out);
    }
    case FieldKind::kStructArray: {
      const FieldSchema& c = s.fields[field_index(s, f.depends_on[0])];
      uint64_t count;
      if (!load_count(member_address(record, c), c.member, &count)) return false;
      const uint8_t* elements = static_cast<const uint8_t*>(load_pointer(member));
      // A null pointer is accepted for a count of 0, and then nothing follows the field's id byte.
      if (count > 0 && elements == nullptr) return false;
      for (uint64_t i = 0; i < count; ++i) {
        // The stride is the element's size in memory; its encoded size can differ from one element
        // to the next.
        if (!write_impl(*f.nested, elements + i * f.nested->record_size, out)) {
          WRITER_LOG(*out, "Failed to write element %d of %s.%s.\n", static_cast<int>(i), s.name,
                     f.name);
          return false;
        }
      }
      return true;
    }
    // write_impl sends in-place arrays to write_inplace, so this case only ends in the failure
    // return below.
    case FieldKind::kInPlaceArray:
      break;
  }
  return false;
}

// Logs its own failures, because running out of room in the data and in the padding have different
// messages; write_impl therefore adds none for this kind.
bool write_inplace(const StructSchema& s, const FieldSchema& f, const void* record, Output* out) {
  InPlaceLength len;
  if (!inplace_length(s, f, record, &len) || len.bytes > UINT32_MAX) {
    WRITER_LOG(*out, "Failed to write %s.%s\n", s.name, f.name);
    return false;
  }
  // Returning here leaves out the alignment gap as well as the padding, and lets a null pointer
  // pass for an empty array.
  if (len.bytes == 0) return true;
  const void* bytes = load_pointer(member_address(record, f));
  if (bytes == nullptr || !put(out, bytes, len.bytes, f.alignment)) {
    WRITER_LOG(*out, "Failed to write %s.%s\n", s.name, f.name);
    return false;
  }
  // Padding follows from the array's length, not from the position: 5 one-byte elements in units
  // of 8 get 3 zero bytes.
  uint64_t pad = inplace_padding(f, len.count, len.element_size);
  if (pad > 0 && !put_zeros(out, pad)) {
    WRITER_LOG(*out, "Failed to write padding for %s.%s\n", s.name, f.name);
    return false;
  }
  return true;
}

bool write_impl(const StructSchema& s, const void* record, Output* out) {
  // The sum has to stay below 255: only its low byte is written, and 255 already marks a null
  // optional struct. One version word and six fields give 7.
  if (!put_le(out, header_words(s) + s.num_fields, 1)) {
    WRITER_LOG(*out, "Failed to write %s num_fields.\n", s.name);
    return false;
  }
  if (s.header.has_magic && !put_le(out, static_cast<uint16_t>(s.header.magic), 2)) {
    WRITER_LOG(*out, "Failed to write %s's magic number.\n", s.name);
    return false;
  }
  if (s.header.has_version && !put_le(out, static_cast<uint16_t>(s.header.version), 2)) {
    WRITER_LOG(*out, "Failed to write %s's version number.\n", s.name);
    return false;
  }
  for (uint32_t i = 0; i < s.num_fields; ++i) {
    const FieldSchema& f = s.fields[i];
    // A value the wire cannot hold is refused before anything of it is written.
    if (f.kind == FieldKind::kScalar && scalar_width(f.member) > scalar_width(f.wire)) {
      const uint8_t* member = member_address(record, f);
      uint64_t bits = load_scalar_bits(member, f.member);
      int64_t value = load_integer(member, f.member);
      // An int64_t cannot represent an unsigned value above INT64_MAX. With all 64 bits set it
      // would read as -1, which a signed wire type would accept, so the raw bits are tested too.
      bool fits = integer_fits(value, f.wire) &&
                  !(f.member == ScalarType::kUInt64 && bits > INT64_MAX);
      if (!fits) {
        WRITER_LOG(*out, "Storage type for %s.%s is not large enough.", s.name, f.name);
        return false;
      }
    }
    if (!put_le(out, f.id, 1)) {
      WRITER_LOG(*out, "Failed to write %s's field id\n", f.name);
      return false;
    }
    if (f.kind == FieldKind::kInPlaceArray) {
      if (!write_inplace(s, f, record, out)) return false;
      continue;
    }
    if (!write_value(s, f, record, out)) {
      WRITER_LOG(*out, "Failed to write %s.%s\n", s.name, f.name);
      return false;
    }
  }
  return true;
}

}  // namespace

// sink must not be null here: a null sink selects counting, and the call would return 1 with
// nothing written.
int write_struct(const StructSchema& schema, const void* record, ByteSink* sink) {
  Output out{sink, 0};
  return write_impl(schema, record, &out) ? 1 : 0;
}

uint32_t serialized_size(const StructSchema& schema, const void* record, uint32_t start) {
  // Counting begins at start rather than 0 so that the gaps match those of a real write from that
  // position.
  Output out{nullptr, start};
  if (!write_impl(schema, record, &out)) return 0;
  uint64_t size = out.pos - start;
  // The 64-bit position lets an oversized total be noticed instead of wrapping. 0 cannot be
  // confused with a real size, since even an empty struct has its count byte.
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

}  // namespace voxlet
