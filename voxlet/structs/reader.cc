// Generic reader of the tagged struct format (see reader.h for the layout).
//
// Bounds: `size` and `pos` are u32; every sum of a position and a length taken
// from the wire is formed in 64 bits, so no length can wrap a comparison on a
// 32-bit target. Element count x element size is formed in 64 bits and
// saturates; a length that does not fit the buffer is refused before any
// pointer is formed from it.
#include "voxlet/structs/reader.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/structs/field_access.h"

namespace voxlet {

namespace {

// What a read remembers about the fields it has decoded, to check at the end
// that no length, count or selector changed after its dependent was read.
struct ReadState {
  // Bit i stands for s.fields[i], the position in the schema table and not the wire id, so a
  // 64-bit mask covers tables of up to 64 fields. A bit is set after its field has been read
  // successfully, and defaults leave it clear.
  uint64_t set_mask;
  // Left uninitialized by read_impl, so an entry has a meaning just when its set_mask bit is on. A
  // field read twice overwrites its entry, which keeps the value that belongs to the pointer or
  // struct now in the record.
  uint64_t used[kMaxSchemaFields];  // in-place bytes, struct count, or selector value
};

bool is_set(const ReadState& st, uint32_t index) { return (st.set_mask >> index) & 1u; }

// The messages print lengths with %zu while lengths are computed in 64 bits. Saturating makes an
// oversized length print as SIZE_MAX on a 32-bit target, where a plain cast could show a small,
// plausible number.
size_t clamp_size(uint64_t v) { return v > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(v); }

void log_read_failed(const char* prefix, const char* target, const ByteSource* src,
                     uint32_t length) {
  log_message("read failed %s%s buffer.size %zu length %zu pos %zu\n", prefix, target,
              static_cast<size_t>(src->size), static_cast<size_t>(length),
              static_cast<size_t>(src->pos));
}

// Gives 0 when pos is at or beyond size, so the unsigned subtraction cannot wrap. Callers compare
// against this result before they touch src->data.
uint32_t remaining(const ByteSource* src) { return src->pos < src->size ? src->size - src->pos : 0; }

// Assembles a little-endian value byte by byte, so neither host byte order nor source alignment
// matters: bytes 34 12 give 0x1234. It checks no bounds and leaves pos alone; the caller must have
// compared remaining() with width and must advance afterwards.
uint64_t read_le(const ByteSource* src, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= uint64_t{src->data[src->pos + i]} << (8 * i);
  return v;
}

// Consumes one int16 header word and compares it with the schema's value. With too few bytes pos
// stays where it was, so the logged position is the start of the word; on a mismatch the word has
// already been consumed.
bool read_header_word(const StructSchema& s, ByteSource* src, const char* target,
                      const char* what, int16_t expected) {
  if (remaining(src) < 2) {
    log_read_failed("", target, src, 2);
    log_message("Failed to read %s's %s number.\n", s.name, what);
    return false;
  }
  int16_t value = static_cast<int16_t>(static_cast<uint16_t>(read_le(src, 2)));
  src->pos += 2;
  if (value != expected) {
    log_message("Invalid %s number for %s.\n", what, s.name);
    return false;
  }
  return true;
}

// The "Fields set" items: each declared id in ascending order with 1 or 0. The
// whole diagnostics is one message, so it is formatted into one buffer.
void log_unknown_field_diagnostics(const StructSchema& s, const ByteSource* src,
                                   const ReadState& st) {
  // The text is cut rather than overrun when it does not fit. len counts the characters snprintf
  // wanted to write, so it can pass the buffer size; append then does nothing more, and the last
  // lines clamp len before placing the terminator.
  char buf[2048];
  int n = snprintf(buf, sizeof buf,
                   "Unknown field diagnostics for struct %s:\nBuffer: pos = %d size = %d contents = ",
                   s.name, static_cast<int>(src->pos), static_cast<int>(src->size));
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  auto append = [&](const char* fmt, unsigned a, unsigned b) {
    if (len >= sizeof buf) return;
    int m = snprintf(buf + len, sizeof buf - len, fmt, a, b);
    if (m > 0) len += static_cast<size_t>(m);
  };
  // Dumps 16 bytes from pos, which is already past the unknown id. Positions beyond the source
  // print as 00, so the dump has a fixed width and never reads outside the buffer.
  for (uint32_t i = 0; i < 16; ++i) {
    uint64_t at = uint64_t{src->pos} + i;
    append("%02x", at < src->size ? src->data[at] : 0u, 0);
  }
  append("\nFields set: ", 0, 0);
  bool first = true;
  // Walks the ids rather than the table, since a table need not be sorted by id. Id 0 is left out
  // because depends_on uses 0 for an empty slot.
  for (unsigned id = 1; id <= 255; ++id) {
    int index = field_index(s, static_cast<uint8_t>(id));
    if (index < 0) continue;
    append(first ? "%u = %u" : ", %u = %u", id, is_set(st, static_cast<uint32_t>(index)) ? 1u : 0u);
    first = false;
  }
  if (len >= sizeof buf) len = sizeof buf - 1;
  buf[len] = '\0';
  log_message("%s", buf);
}

// Fails on the first unset dependency, in depends_on order. A field counts as set only once it has
// been read from this struct's source; a value already present in a caller's destination does not
// count. Dependencies must be declared in the same schema, because the index found is used without
// a check.
bool dependency_missing(const StructSchema& s, const FieldSchema& f, const ReadState& st) {
  for (uint8_t dep : f.depends_on) {
    if (dep == 0) continue;
    int k = field_index(s, dep);
    if (!is_set(st, static_cast<uint32_t>(k))) {
      log_message("%s has not been set yet, and it is a dependency for %s.\n", s.fields[k].name,
                  f.name);
      return true;
    }
  }
  return false;
}

const SelectorCase* find_case(const FieldSchema& f, int64_t value) {
  for (uint32_t i = 0; i < f.num_cases; ++i) {
    if (f.cases[i].value == value) return &f.cases[i];
  }
  return nullptr;
}

// Reads the selector back from the record, not from the wire. The selector member must therefore
// hold its final value already: read_selected ensures this with dependency_missing, apply_default
// through the order of the table.
int64_t selector_value(const StructSchema& s, const FieldSchema& f, const void* record) {
  const FieldSchema& sel = s.fields[field_index(s, f.depends_on[0])];
  return load_integer(member_address(record, sel), sel.member);
}

// The message carries no newline, so whatever an enclosing struct logs next continues on the same
// line. The tests compare this text exactly.
void log_invalid_selector(const StructSchema& s, const FieldSchema& f) {
  const FieldSchema& sel = s.fields[field_index(s, f.depends_on[0])];
  log_message("%s.%s is not a valid type for %s.%s", s.name, sel.name, s.name, f.name);
}

// Declared ahead because the reader is recursive: read_impl calls read_field and apply_default,
// and both come back here for nested structs. If *record_io is null a record is allocated and
// stored there, otherwise decoding goes into the given memory.
bool read_impl(const StructSchema& s, ByteSource* src, void** record_io, Arena* arena);

// Reads a struct from an empty source into `dest` (the default of a by-value
// nested or selected struct).
bool read_empty(const StructSchema& s, void* dest, Arena* arena) {
  // Size 0 makes read_impl see a count of 0, so a type without header words gets its defaults
  // written into dest. A type with a magic or version fails here, and so does one with a required
  // field.
  ByteSource empty{nullptr, 0, 0};
  void* p = dest;
  return read_impl(s, &empty, &p, arena);
}

bool read_scalar(const StructSchema& s, const FieldSchema& f, ByteSource* src, void* record) {
  uint32_t width = scalar_width(f.wire);
  // A member as wide as the wire value takes the bits unchanged, signed or not. Only a width
  // change needs the extension below, and the two cases also log different target names when the
  // source is short.
  bool direct = scalar_width(f.member) == width;
  if (remaining(src) < width) {
    if (direct) {
      log_read_failed("obj->", f.name, src, width);
    } else {
      log_read_failed("", "&read_target", src, width);
    }
    log_message("Failed to read %s.%s at 0x%x\n", s.name, f.name, static_cast<unsigned>(src->pos));
    return false;
  }
  uint64_t bits = read_le(src, width);
  src->pos += width;
  if (!direct && scalar_is_signed(f.wire)) {
    // Sign-extend the wire value to 64 bits; the store keeps the member's width.
    uint64_t sign = uint64_t{1} << (8 * width - 1);
    // Worked for one byte 0xFE: sign is 0x80, 0xFE ^ 0x80 is 0x7E, and subtracting 0x80 gives -2
    // in 64 bits. For 0x05 the same steps give 0x85 - 0x80 = 5. Unsigned wire types skip this and
    // stay zero-extended.
    bits = (bits ^ sign) - sign;
  }
  store_scalar_bits(member_address(record, f), f.member, bits);
  return true;
}

// Stores a pointer into the source instead of copying. The length comes from fields already in the
// record, the data starts at the next aligned offset, and pos ends up after data and padding.
// Alignment is counted from the start of the source, so the pointer is only as aligned as the
// buffer itself.
bool read_inplace(const StructSchema& s, const FieldSchema& f, ByteSource* src, void* record,
                  ReadState* st, uint32_t index) {
  if (dependency_missing(s, f, *st)) return false;
  InPlaceLength len;
  if (!inplace_length(s, f, record, &len)) {
    // A negative length cannot fit any buffer.
    len.count = UINT64_MAX;
    len.bytes = UINT64_MAX;
  }
  uint8_t* member = member_address(record, f);
  st->used[index] = len.bytes;
  // Returns before the alignment step: an empty array takes no bytes after its id, neither
  // alignment nor padding, and the next field id follows directly.
  if (len.bytes == 0) {
    store_pointer(member, nullptr);
    return true;
  }
  uint64_t pos = src->pos;
  // Rounds up in 64 bits: pos 7 with alignment 16 gives (7 + 15) / 16 * 16 = 16.
  uint64_t aligned = (pos + f.alignment - 1) / f.alignment * f.alignment;
  // The first test keeps size - len.bytes from wrapping, so the order matters. With size 21,
  // length 6 and aligned 16, the limit is 15 and the array is refused. A negative length was
  // turned into UINT64_MAX above and stops at the first test.
  if (len.bytes > src->size || aligned > src->size - len.bytes) {
    log_message("skip failed %s%s buffer.size %zu length %zu pos %zu\n", "obj->", f.name,
                static_cast<size_t>(src->size), clamp_size(len.bytes), clamp_size(aligned));
    log_message("Could not offset into loaded data for %s.%s\n", s.name, f.name);
    return false;
  }
  store_pointer(member, src->data + aligned);
  uint64_t end = aligned + len.bytes;  // <= size
  uint64_t pad = inplace_padding(f, len.count, len.element_size);
  // Padding has to be present in the source, even at its very end. Three int16 elements padded to
  // four end at 22 and need 2 more bytes, so a source of 23 bytes fails.
  if (pad > src->size - end) {
    src->pos = static_cast<uint32_t>(end);
    log_message("Padding on %s.%s is over the end of the source.\n", s.name, f.name);
    return false;
  }
  src->pos = static_cast<uint32_t>(end + pad);
  return true;
}

bool read_struct_array(const StructSchema& s, const FieldSchema& f, ByteSource* src, void* record,
                       ReadState* st, uint32_t index, Arena* arena) {
  if (dependency_missing(s, f, *st)) return false;
  const FieldSchema& count_field = s.fields[field_index(s, f.depends_on[0])];
  uint64_t count;
  bool valid = load_count(member_address(record, count_field), count_field.member, &count);
  uint8_t* member = member_address(record, f);
  st->used[index] = valid ? count : UINT64_MAX;
  if (valid && count == 0) {
    store_pointer(member, nullptr);
    return true;
  }
  // Every element written by a writer takes at least its count byte, so a count
  // above the bytes left cannot come from a real file; refusing it keeps a
  // hostile count from asking for gigabytes of records.
  uint64_t record_size = f.nested->record_size;
  void* block = nullptr;
  // The tests run in this order on purpose: count has a value only if valid, and the limit from
  // remaining() bounds it to 32 bits before the multiplication. Any refusal leaves block null and
  // ends in the same message as a failed allocation.
  if (valid && count <= remaining(src) && count * record_size <= SIZE_MAX) {
    block = arena_alloc(arena, kArenaAlign, static_cast<size_t>(count * record_size), 1);
  }
  if (block == nullptr) {
    log_message("Failed to alloc %s.%s.\n", s.name, f.name);
    return false;
  }
  store_pointer(member, block);
  // Elements are decoded in place, one after the other, into the single block. Once the source is
  // exhausted, an element reads as a count of 0 and gets its defaults if its type allows that.
  for (uint64_t i = 0; i < count; ++i) {
    void* element = static_cast<uint8_t*>(block) + i * record_size;
    if (!read_impl(*f.nested, src, &element, arena)) {
      log_message("Failed to read element %d of %s.%s.\n", static_cast<int>(i), s.name, f.name);
      return false;
    }
  }
  return true;
}

bool read_selected(const StructSchema& s, const FieldSchema& f, ByteSource* src, void* record,
                   ReadState* st, uint32_t index, Arena* arena) {
  if (dependency_missing(s, f, *st)) return false;
  int64_t value = selector_value(s, f, record);
  const SelectorCase* c = find_case(f, value);
  if (c == nullptr) {
    log_invalid_selector(s, f);
    return false;
  }
  st->used[index] = static_cast<uint64_t>(value);
  void* member = member_address(record, f);
  // The cases share one memory area and can differ in size. Clearing it first removes what an
  // earlier read of this field, or the caller's destination, left beyond the chosen struct.
  memset(member, 0, f.member_size);
  if (!read_impl(*c->schema, src, &member, arena)) {
    log_message("Failed to read %s.%s\n", s.name, f.name);
    return false;
  }
  return true;
}

bool read_field(const StructSchema& s, uint32_t index, ByteSource* src, void* record,
                ReadState* st, Arena* arena) {
  const FieldSchema& f = s.fields[index];
  switch (f.kind) {
    case FieldKind::kScalar:
      return read_scalar(s, f, src, record);
    case FieldKind::kNested: {
      void* member = member_address(record, f);
      if (!read_impl(*f.nested, src, &member, arena)) {
        log_message("Failed to read %s.%s\n", s.name, f.name);
        return false;
      }
      return true;
    }
    case FieldKind::kOptionalNested: {
      // Unlike a plain nested struct, an exhausted source is an error here, because the next byte
      // decides between absent and present.
      if (remaining(src) == 0) {
        log_message("peek failed %s buffer.size %zu length %zu pos %zu\n", "&tmp_fields",
                    static_cast<size_t>(src->size), static_cast<size_t>(1),
                    static_cast<size_t>(src->pos));
        log_message("Failed to read fields of %s.%s\n", s.name, f.name);
        return false;
      }
      uint8_t* member = member_address(record, f);
      // 255 means absent and is consumed as the whole value. Any other byte is the nested struct's
      // own count, so it is only peeked at and left for read_impl.
      if (src->data[src->pos] == 255) {
        src->pos += 1;
        store_pointer(member, nullptr);
        return true;
      }
      void* nested = nullptr;
      if (!read_impl(*f.nested, src, &nested, arena)) {
        log_message("Failed to read %s.%s\n", s.name, f.name);
        return false;
      }
      store_pointer(member, nested);
      return true;
    }
    case FieldKind::kSelected:
      return read_selected(s, f, src, record, st, index, arena);
    case FieldKind::kStructArray:
      return read_struct_array(s, f, src, record, st, index, arena);
    case FieldKind::kInPlaceArray:
      return read_inplace(s, f, src, record, st, index);
  }
  return false;
}

bool apply_default(const StructSchema& s, const FieldSchema& f, void* record, Arena* arena) {
  uint8_t* member = member_address(record, f);
  switch (f.kind) {
    case FieldKind::kScalar:
      if (f.member == ScalarType::kFloat32) {
        memcpy(member, &f.default_float, sizeof f.default_float);
      } else {
        store_scalar_bits(member, f.member, static_cast<uint64_t>(f.default_int));
      }
      return true;
    case FieldKind::kNested:
      if (!read_empty(*f.nested, member, arena)) {
        log_message("Failed setting %s.%s default\n", s.name, f.name);
        return false;
      }
      return true;
    case FieldKind::kSelected: {
      // The selector may itself be unset and get its default in this same pass. That works only if
      // it stands before this field in the schema table, since read_impl applies defaults in table
      // order.
      const SelectorCase* c = find_case(f, selector_value(s, f, record));
      if (c == nullptr) {
        log_invalid_selector(s, f);
        return false;
      }
      memset(member, 0, f.member_size);
      if (!read_empty(*c->schema, member, arena)) {
        log_message("Failed setting %s.%s default\n", s.name, f.name);
        return false;
      }
      return true;
    }
    case FieldKind::kOptionalNested:
    case FieldKind::kStructArray:
    case FieldKind::kInPlaceArray:
      store_pointer(member, nullptr);
      return true;
  }
  return false;
}

// A length, count or selector that was set again after its dependent was read
// would leave the record describing bytes or records it does not have.
bool dependents_consistent(const StructSchema& s, const void* record, const ReadState& st) {
  // Recomputes each value from the finished record and compares it with what was used at the time
  // of the read. Setting a length again to the same value passes; raising it from 1 to 200 after a
  // one-byte array was read fails.
  for (uint32_t i = 0; i < s.num_fields; ++i) {
    const FieldSchema& f = s.fields[i];
    if (!is_set(st, i)) continue;
    uint64_t now;
    switch (f.kind) {
      case FieldKind::kInPlaceArray: {
        InPlaceLength len;
        now = inplace_length(s, f, record, &len) ? len.bytes : UINT64_MAX;
        break;
      }
      case FieldKind::kStructArray: {
        const FieldSchema& c = s.fields[field_index(s, f.depends_on[0])];
        if (!load_count(member_address(record, c), c.member, &now)) now = UINT64_MAX;
        break;
      }
      case FieldKind::kSelected:
        now = static_cast<uint64_t>(selector_value(s, f, record));
        break;
      default:
        continue;
    }
    if (now != st.used[i]) {
      log_message("%s.%s changed after %s.%s, which depends on it, was read.\n", s.name,
                  s.fields[field_index(s, f.depends_on[0])].name, s.name, f.name);
      return false;
    }
  }
  return true;
}

bool read_impl(const StructSchema& s, ByteSource* src, void** record_io, Arena* arena) {
  uint32_t count = 0;
  if (src->pos < src->size) {
    count = src->data[src->pos];
    src->pos += 1;
  }
  // Header words are checked before the record is allocated, so a source of the wrong type or
  // version uses no arena memory.
  if (s.header.has_magic &&
      !read_header_word(s, src, "&magic_number", "magic", s.header.magic)) {
    return false;
  }
  if (s.header.has_version &&
      !read_header_word(s, src, "&version_number", "version", s.header.version)) {
    return false;
  }
  void* record = *record_io;
  if (record == nullptr) {
    record = arena_alloc(arena, kArenaAlign, s.record_size, 1);
    if (record == nullptr) {
      log_message("Failed to alloc %s.\n", s.name);
      return false;
    }
    *record_io = record;
  }
  ReadState st;
  st.set_mask = 0;
  // The field count is an unsigned byte: a count below the header words wraps
  // and the loop ends when the source runs out.
  uint32_t num_fields = static_cast<uint8_t>(count - header_words(s));
  // Reads id and value pairs until the count is used up, accepting ids in any order and more than
  // once. On failure it returns at once, leaving the fields decoded so far in the record.
  for (uint32_t k = 0; k < num_fields; ++k) {
    if (remaining(src) == 0) {
      log_read_failed("", "&field_id", src, 1);
      log_message("Missing field id in a %s 0x%x\n", s.name, static_cast<unsigned>(src->pos));
      return false;
    }
    uint8_t id = src->data[src->pos];
    src->pos += 1;
    int index = field_index(s, id);
    if (index < 0) {
      log_message("Unknown field id %d in %s\n", id, s.name);
      log_unknown_field_diagnostics(s, src, st);
      return false;
    }
    if (!read_field(s, static_cast<uint32_t>(index), src, record, &st, arena)) return false;
    st.set_mask |= uint64_t{1} << index;
  }
  // Runs over the whole table before any default is applied, so the message names the first
  // missing required field in table order.
  for (uint32_t i = 0; i < s.num_fields; ++i) {
    if (s.fields[i].required && !is_set(st, i)) {
      log_message("%s has not been set in %s.\n", s.fields[i].name, s.name);
      return false;
    }
  }
  for (uint32_t i = 0; i < s.num_fields; ++i) {
    if (!is_set(st, i) && !apply_default(s, s.fields[i], record, arena)) return false;
  }
  return dependents_consistent(s, record, st);
}

}  // namespace

// A failed read returns null even when a destination was given, but that destination may already
// be partly overwritten. Callers should go by the result or ok and not use its contents.
void* read_struct(const StructSchema& schema, ByteSource* source, void* destination, int* ok,
                  Arena* arena) {
  void* record = destination;
  bool success = read_impl(schema, source, &record, arena);
  if (ok != nullptr) *ok = success ? 1 : 0;
  return success ? record : nullptr;
}

}  // namespace voxlet
