// voxlet model: inspect and build the library's tagged struct files (model
// files, speaker models, echo canceller configurations) as JSON.
//
//   voxlet model dump FILE [--type T]    the file as JSON, with its checksum verdict
//   voxlet model build DESCRIPTION.json OUT     a file from JSON; model files are sealed
//   voxlet model check FILE [--type T]   decode and verify as the library's loader does
//   voxlet model types                   the struct types the tool knows
//
// Both directions walk the same schema tables as the library's reader and
// writer (voxlet/structs/schema.h), so every type the library reads can be
// dumped and built. The JSON format is described in model_json_format below
// and in the README.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/command_util.h"
#include "voxlet/base/arena.h"
#include "voxlet/base/checksum.h"
#include "voxlet/structs/field_access.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/reader.h"
#include "voxlet/structs/schema_registry.h"
#include "voxlet/structs/writer.h"

namespace voxlet {
namespace tool {
namespace {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// JSON format
//
// Document: {"type": "<struct type>", "value": {...}}; dump adds "checksum"
// for model files ("valid", "mismatch", "short" for a model id of 1..22
// bytes, "none") and "unread_bytes" when the file has bytes after the struct;
// build ignores both.
//
// Values by field kind:
//   scalar            integer (bool members: true/false), or float; floats
//                     that are not finite are the strings "nan", "inf", "-inf"
//   nested            object; optional nested: object or null
//   selected          object of the type the selector field names
//   array of structs  array of objects (null when empty)
//   in-place array    null when empty; raw bytes (phrase, model ids, embedded
//                     models) as a string when they are printable ASCII, else
//                     {"base64": "..."}; build also takes {"hex": "..."} and
//                     {"file": "path"} (relative to the JSON file); typed
//                     elements as a list of numbers (elements whose size comes
//                     from a field, like network weights, as signed integers
//                     of that size)
// Count fields of arrays (num_layers, weights_size, model_id_length, ...) may
// be left out: build derives them from the arrays, and checks them when given;
// dump leaves them out when they agree with the arrays.
// Model files: "model_id" is the id WITHOUT its 23-byte checksum tail; build
// appends the tail and seals the file. "model_id_raw" gives an id to store as
// it is (no tail, no seal); dump uses it for ids whose checksum does not hold.
// Omitted fields take their defaults; a missing required scalar is an error.
// ---------------------------------------------------------------------------

[[noreturn]] void fail(const std::string& message) { throw ToolError{message}; }

std::vector<uint8_t> read_file(const std::string& path) { return read_file_bytes(path); }

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  write_file_bytes(path, data, size);
}

// A bare file name gives ".", and "/spec.json" gives an empty string; json_to_bytes puts a "/"
// after the result, so a relative file still resolves from the root in that case.
std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// --- standard base64 (RFC 4648 section 4, padded) ---------------------------

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits, high bits first. A missing
// second or third byte counts as zero bits and its digit becomes "=". The single byte 0x4d gives v
// = 0x4d0000, digits 19 and 16, so "TQ==".
std::string base64_encode(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kB64[v & 63] : '=';
  }
  return out;
}

// Collects 6 bits per character and writes a byte whenever 8 or more are waiting. For "TQ==", 19
// and 16 give acc = 1232 with 12 bits, so 1232 >> 4 = 0x4d goes out and 4 bits remain; bits left
// at the end are dropped. Bytes are appended to `out`, which may hold part of the result when this
// returns false.
bool base64_decode(const std::string& s, std::vector<uint8_t>* out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] != '='; ++i) {
    const char* at = strchr(kB64, s[i]);
    // strchr also finds the string's own terminator, so a NUL character in the input has to be
    // refused by a test of its own.
    if (at == nullptr || s[i] == '\0') return false;
    acc = (acc << 6) | static_cast<uint32_t>(at - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps just the bits that have not gone out yet.
      acc &= (1u << bits) - 1;
    }
  }
  // Once the first "=" is seen, nothing but more "=" may follow: "TQ=a" is refused.
  for (; i < s.size(); ++i) {
    if (s[i] != '=') return false;
  }
  return true;
}

// --- scalars ---------------------------------------------------------------

const char* scalar_name(ScalarType t) {
  switch (t) {
    case ScalarType::kInt8: return "int8";
    case ScalarType::kUInt8: return "uint8";
    case ScalarType::kBool: return "bool";
    case ScalarType::kInt16: return "int16";
    case ScalarType::kUInt16: return "uint16";
    case ScalarType::kInt32: return "int32";
    case ScalarType::kUInt32: return "uint32";
    case ScalarType::kFloat32: return "float32";
    case ScalarType::kInt64: return "int64";
    case ScalarType::kUInt64: return "uint64";
  }
  return "?";
}

// The shortest decimal that reads back as the same float, as a double.
Json float_to_json(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  char buf[32];
  // Nine significant digits are enough to tell any two float32 values apart, so the loop finds a
  // match for finite input. For 0.1f the first round already gives 0.1, where a plain widening
  // would print 0.10000000149011612.
  for (int precision = 1; precision <= 9; ++precision) {
    snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
    double d = strtod(buf, nullptr);
    // Narrowing the double to float is the same step json_to_float takes, so a match here means
    // build gets the same value back. The sign is compared for zero because -0.0 == 0.0 would hide
    // its loss.
    if (static_cast<float>(d) == f && (f != 0 || std::signbit(d) == std::signbit(f))) return d;
  }
  return static_cast<double>(f);
}

// Reverse of float_to_json: takes a number or one of the three strings for values JSON cannot
// express. Each NaN is dumped as the same "nan", so a NaN's payload bits do not survive a dump and
// build.
float json_to_float(const Json& j, const std::string& path) {
  if (j.is_number()) {
    double d = j.get<double>();
    // The limit is the largest finite float32. It is tested on the double, before the cast,
    // because converting a value outside float's range is undefined.
    if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) fail(path + ": out of float32 range");
    return static_cast<float>(d);
  }
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if (s == "nan") return NAN;
    if (s == "inf") return INFINITY;
    if (s == "-inf") return -INFINITY;
  }
  fail(path + ": expected a number");
}

// Range of values a scalar field takes in JSON: the wire's, or the member's
// when they have the same width (bits are then copied as they are).
ScalarType value_type(const FieldSchema& f) {
  // A uint32 member with an int32 wire takes 0..4294967295, since the widths match; an int32
  // member with an int16 wire takes -32768..32767, as a larger value would not survive being
  // written.
  return scalar_width(f.member) == scalar_width(f.wire) ? f.member : f.wire;
}

// Picks the JSON form from the member's type, not the wire's. uint64 is read as raw bits so that
// values above INT64_MAX are not shown as negative numbers.
Json scalar_to_json(const FieldSchema& f, const void* member) {
  if (f.member == ScalarType::kFloat32) return float_to_json(load_float(member));
  if (f.member == ScalarType::kBool) return load_integer(member, f.member) != 0;
  if (f.member == ScalarType::kUInt64) return load_scalar_bits(member, f.member);
  return load_integer(member, f.member);
}

// Checks the range before storing, so a value that does not fit ends in an error with its JSON
// path and is not truncated. A bool member takes true and false, but also goes on to the integer
// checks below, where 0 and 1 pass.
void json_to_scalar(const FieldSchema& f, const Json& j, const std::string& path, void* member) {
  if (f.member == ScalarType::kFloat32) {
    float v = json_to_float(j, path);
    memcpy(member, &v, sizeof v);
    return;
  }
  if (f.member == ScalarType::kBool && j.is_boolean()) {
    store_scalar_bits(member, f.member, j.get<bool>() ? 1 : 0);
    return;
  }
  // True for signed and unsigned integers alike; a number written with a fraction, even 3.0, is a
  // float to the JSON library and is refused.
  if (!j.is_number_integer()) fail(path + ": expected an integer");
  ScalarType t = value_type(f);
  if (t == ScalarType::kUInt64) {
    // The parser keeps non-negative integers as unsigned, so values up to the full 64 bits come
    // through here; the lines below deal with numbers held as signed.
    if (j.is_number_unsigned()) {
      store_scalar_bits(member, f.member, j.get<uint64_t>());
      return;
    }
    if (j.get<int64_t>() < 0) fail(path + ": " + j.dump() + " does not fit uint64");
    store_scalar_bits(member, f.member, static_cast<uint64_t>(j.get<int64_t>()));
    return;
  }
  // Has to come before the signed read: 18446744073709551615 would turn into -1 there and then
  // pass as an int8.
  if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    fail(path + ": " + j.dump() + " does not fit " + scalar_name(t));
  }
  int64_t v = j.get<int64_t>();
  bool fits = t == ScalarType::kBool ? (v == 0 || v == 1) : integer_fits(v, t);
  if (!fits) fail(path + ": " + std::to_string(v) + " does not fit " + scalar_name(t));
  store_scalar_bits(member, f.member, static_cast<uint64_t>(v));
}

// --- bytes and typed elements ------------------------------------------------

bool printable(const uint8_t* p, size_t n) {
  // The accepted range is 0x20..0x7e, so tabs and newlines count as unprintable. An empty run is
  // printable and is therefore dumped as "".
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7e) return false;
  }
  return true;
}

// Either form is read back by json_to_bytes as the same bytes; printable ASCII has one byte per
// character, so a string loses nothing.
Json bytes_to_json(const uint8_t* p, size_t n) {
  if (printable(p, n)) return std::string(reinterpret_cast<const char*>(p), n);
  Json o = Json::object();
  o["base64"] = base64_encode(p, n);
  return o;
}

// A string is taken byte for byte as the UTF-8 the JSON library holds, so a character outside
// ASCII counts as several bytes in the array and in its count field.
std::vector<uint8_t> json_to_bytes(const Json& j, const std::string& path, const std::string& base_dir) {
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  // Exactly one key is required, so an object that gives both "hex" and "file" is refused instead
  // of one of them being ignored.
  if (j.is_object() && j.size() == 1) {
    std::vector<uint8_t> out;
    if (j.contains("base64") && j["base64"].is_string()) {
      if (!base64_decode(j["base64"].get<std::string>(), &out)) fail(path + "/base64: not base64");
      return out;
    }
    if (j.contains("hex") && j["hex"].is_string()) {
      std::string h = j["hex"].get<std::string>();
      if (h.size() % 2 != 0) fail(path + "/hex: odd number of digits");
      for (size_t i = 0; i < h.size(); i += 2) {
        char pair[3] = {h[i], h[i + 1], 0};
        char* end = nullptr;
        long v = strtol(pair, &end, 16);
        // strtol stops at the first character that is not a digit of base 16; for "1g" `end` is
        // pair + 1 and the text is refused.
        if (end != pair + 2) fail(path + "/hex: not hexadecimal");
        out.push_back(static_cast<uint8_t>(v));
      }
      return out;
    }
    if (j.contains("file") && j["file"].is_string()) {
      std::string f = j["file"].get<std::string>();
      // An absolute path is used as it is; others are joined to the directory of the description,
      // not the directory the tool runs in.
      return read_file(f.size() > 0 && f[0] == '/' ? f : base_dir + "/" + f);
    }
  }
  fail(path + ": expected a string, {\"base64\": ...}, {\"hex\": ...} or {\"file\": ...}");
}

// Element layout of an in-place array: JSON form and the number type.
struct ElementForm {
  // When this is set the data has no number form: it is written by bytes_to_json and the other
  // members play no part in the conversion.
  bool bytes;       // raw bytes
  bool is_float;
  bool is_signed;
  uint32_t width;
};

// The element type fixes the form, except for kSignedBySize, where the size read from the record
// decides: size 2 is a list of int16, while size 3 has no integer type and falls back to raw
// bytes.
ElementForm element_form(const FieldSchema& f, uint64_t element_size) {
  switch (f.element) {
    case ElementType::kBytes: return {true, false, false, 1};
    case ElementType::kInt8: return {false, false, true, 1};
    case ElementType::kUInt8: return {false, false, false, 1};
    case ElementType::kInt16: return {false, false, true, 2};
    case ElementType::kUInt16: return {false, false, false, 2};
    case ElementType::kInt32: return {false, false, true, 4};
    case ElementType::kUInt32: return {false, false, false, 4};
    case ElementType::kFloat32: return {false, true, false, 4};
    case ElementType::kInt64: return {false, false, true, 8};
    case ElementType::kUInt64: return {false, false, false, 8};
    case ElementType::kSignedBySize:
      if (element_size == 1 || element_size == 2 || element_size == 4 || element_size == 8) {
        return {false, false, true, static_cast<uint32_t>(element_size)};
      }
      return {true, false, false, 1};
  }
  return {true, false, false, 1};
}

// Puts the bytes together by shifts, low byte first, so the result does not depend on the host's
// byte order or on alignment. 0x34 0x12 with width 2 gives 0x1234. The width must not be above 8.
uint64_t read_le(const uint8_t* p, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Prints an in-place array from its raw bytes. The number of elements comes from the byte length
// divided by the width, so `len` must have been worked out for this very field and record.
Json elements_to_json(const FieldSchema& f, const uint8_t* p, const InPlaceLength& len) {
  ElementForm form = element_form(f, len.element_size);
  if (form.bytes) return bytes_to_json(p, static_cast<size_t>(len.bytes));
  Json list = Json::array();
  for (uint64_t i = 0; i < len.bytes / form.width; ++i) {
    uint64_t bits = read_le(p + i * form.width, form.width);
    if (form.is_float) {
      uint32_t b32 = static_cast<uint32_t>(bits);
      float v;
      memcpy(&v, &b32, 4);
      list.push_back(float_to_json(v));
    } else if (form.is_signed) {
      // Sign extension in unsigned arithmetic, which also holds for 8-byte elements. With width 1,
      // 0xfe ^ 0x80 = 0x7e, and minus 0x80 gives -2; 0x05 becomes 0x85 and then 5 again.
      uint64_t sign = uint64_t{1} << (8 * form.width - 1);
      list.push_back(static_cast<int64_t>((bits ^ sign) - sign));
    } else {
      list.push_back(bits);
    }
  }
  return list;
}

// Bytes of an in-place array from JSON, and its element count.
std::vector<uint8_t> json_to_elements(const FieldSchema& f, const Json& j, uint64_t element_size,
                                      const std::string& path, const std::string& base_dir,
                                      uint64_t* count) {
  ElementForm form = element_form(f, element_size);
  // Typed elements may also be given as a string, base64, hex or file, which is handy for large
  // weights; the bytes are then stored as they are and must already be little-endian. A list for a
  // raw byte array goes the same way and is refused by json_to_bytes.
  if (form.bytes || !j.is_array()) {
    std::vector<uint8_t> bytes = json_to_bytes(j, path, base_dir);
    // Seven bytes for 2-byte elements are an error, because no count could describe them. Testing
    // for zero first keeps the remainder and the division below from dividing by zero.
    if (element_size == 0 || bytes.size() % element_size != 0) {
      fail(path + ": " + std::to_string(bytes.size()) + " bytes are not a whole number of " +
           std::to_string(element_size) + "-byte elements");
    }
    *count = bytes.size() / element_size;
    return bytes;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < j.size(); ++i) {
    std::string at = path + "/" + std::to_string(i);
    uint64_t bits;
    if (form.is_float) {
      float v = json_to_float(j[i], at);
      uint32_t b32;
      memcpy(&b32, &v, 4);
      bits = b32;
    } else {
      if (!j[i].is_number_integer()) fail(at + ": expected an integer");
      uint32_t w = form.width;
      if (form.is_signed) {
        int64_t v = j[i].get<int64_t>();
        // For width 1 this gives -128..127. Width 8 takes the constants because the shift by 63
        // and the arithmetic on it would overflow int64.
        int64_t lo = w == 8 ? INT64_MIN : -(int64_t{1} << (8 * w - 1));
        int64_t hi = w == 8 ? INT64_MAX : (int64_t{1} << (8 * w - 1)) - 1;
        // An unsigned number above INT64_MAX has already wrapped in `v` and could look like a
        // small negative one, so the original is tested as well.
        if ((j[i].is_number_unsigned() && j[i].get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) ||
            v < lo || v > hi) {
          fail(at + ": " + j[i].dump() + " does not fit int" + std::to_string(8 * w));
        }
        bits = static_cast<uint64_t>(v);
      } else {
        if (!j[i].is_number_unsigned() && j[i].get<int64_t>() < 0) {
          fail(at + ": " + j[i].dump() + " does not fit uint" + std::to_string(8 * w));
        }
        bits = j[i].get<uint64_t>();
        // For width 1, 256 >> 8 is 1 and the value is refused. Width 8 skips the test since a
        // shift by 64 is undefined, and every uint64 fits there.
        if (w < 8 && bits >> (8 * w) != 0) {
          fail(at + ": " + j[i].dump() + " does not fit uint" + std::to_string(8 * w));
        }
      }
    }
    // Low byte first, the order read_le expects. Signed values rely on two's complement: -2 in
    // width 2 gives 0xfe 0xff.
    for (uint32_t b = 0; b < form.width; ++b) bytes.push_back(static_cast<uint8_t>(bits >> (8 * b)));
  }
  // A list is encoded by the type's width while the record may state its own element size; were
  // the two to differ, the count would describe a different number of bytes than the array holds.
  if (form.width != element_size) fail(path + ": element size mismatch");
  *count = j.size();
  return bytes;
}

// --- schema helpers ----------------------------------------------------------

bool is_model_file(const StructSchema& s) {
  // These two names are what run_check chooses a loader by, so another model file type needs a
  // change in both places.
  return strcmp(s.name, "MicroHotwordDataFile") == 0 || strcmp(s.name, "DnnEndpointerDataFile") == 0;
}

// Restricted to the outermost record because the checksum is worked out over the whole file. A
// field called model_id in a nested record is handled as an ordinary array.
bool is_model_id(const StructSchema& s, const FieldSchema& f, bool top) {
  return top && is_model_file(s) && f.kind == FieldKind::kInPlaceArray && strcmp(f.name, "model_id") == 0;
}

// depends_on holds field ids, not positions in the table. The kind test matters because a selected
// field also uses depends_on[0], for its selector, and a selector must not be taken for a count.
bool is_count_field(const StructSchema& s, const FieldSchema& c) {
  for (uint32_t i = 0; i < s.num_fields; ++i) {
    const FieldSchema& f = s.fields[i];
    if ((f.kind == FieldKind::kInPlaceArray || f.kind == FieldKind::kStructArray) &&
        f.depends_on[0] == c.id) {
      return true;
    }
  }
  return false;
}

// A count field agrees with its arrays when each of them is present exactly
// when the count is not 0 (a decoded or built record then derives it).
bool count_derivable(const StructSchema& s, const FieldSchema& c, const void* record) {
  uint64_t count;
  if (!load_count(member_address(record, c), c.member, &count)) return false;
  for (uint32_t i = 0; i < s.num_fields; ++i) {
    const FieldSchema& f = s.fields[i];
    if ((f.kind == FieldKind::kInPlaceArray || f.kind == FieldKind::kStructArray) &&
        f.depends_on[0] == c.id) {
      // One count may serve several arrays, and each has to agree. A null struct array with a
      // count of 5 makes this return false, so dump prints the count; leaving it out would turn it
      // into 0 on the next build.
      bool present = load_pointer(member_address(record, f)) != nullptr;
      if (f.kind == FieldKind::kInPlaceArray) {
        InPlaceLength len;
        if (!inplace_length(s, f, record, &len)) return false;
        if (present != (len.bytes != 0)) return false;
      } else if (present != (count != 0)) {
        return false;
      }
    }
  }
  return true;
}

// Reads the selector out of the record itself, so it must be stored before this is called;
// Builder::fill does its scalars first for that reason. With no matching case the result is null:
// dump then prints null, while build stops with an error.
const SelectorCase* selected_case(const StructSchema& s, const FieldSchema& f, const void* record) {
  const FieldSchema& sel = s.fields[field_index(s, f.depends_on[0])];
  int64_t v = load_integer(member_address(record, sel), sel.member);
  for (uint32_t i = 0; i < f.num_cases; ++i) {
    if (f.cases[i].value == v) return &f.cases[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Dump: record -> JSON
// ---------------------------------------------------------------------------

struct ModelIdVerdict {
  // Stays "none" unless record_to_json reaches a model id that is not empty.
  std::string checksum = "none";
};

// Writes the fields in schema order and calls itself for records inside the record. `file` and
// `file_size` describe the whole file at every depth, and nested calls merely pass them on with
// `verdict`, which is set just for the model id of the top record.
Json record_to_json(const StructSchema& s, const void* record, bool top, const uint8_t* file,
                    uint32_t file_size, ModelIdVerdict* verdict) {
  Json o = Json::object();
  for (uint32_t i = 0; i < s.num_fields; ++i) {
    const FieldSchema& f = s.fields[i];
    const uint8_t* member = member_address(record, f);
    switch (f.kind) {
      case FieldKind::kScalar:
        // Three layers with num_layers 3 need no num_layers in the output, as settle_count works
        // it out again on build. A count that disagrees is printed so that the difference shows.
        if (is_count_field(s, f) && count_derivable(s, f, record)) break;
        o[f.name] = scalar_to_json(f, member);
        break;
      case FieldKind::kNested:
        o[f.name] = record_to_json(*f.nested, member, false, file, file_size, verdict);
        break;
      case FieldKind::kOptionalNested: {
        const void* p = load_pointer(member);
        // An optional record is reached through a pointer, unlike a plain nested one, which lies
        // inside its parent. Json(nullptr) gives both branches of the conditional the same type.
        o[f.name] = p == nullptr ? Json(nullptr)
                                 : record_to_json(*f.nested, p, false, file, file_size, verdict);
        break;
      }
      case FieldKind::kSelected: {
        // The selected record lies in the parent at the member's address, so it may be read as the
        // case's schema just when the selector names one.
        const SelectorCase* c = selected_case(s, f, record);
        o[f.name] = c == nullptr ? Json(nullptr)
                                 : record_to_json(*c->schema, member, false, file, file_size, verdict);
        break;
      }
      case FieldKind::kStructArray: {
        const uint8_t* p = static_cast<const uint8_t*>(load_pointer(member));
        const FieldSchema& c = s.fields[field_index(s, f.depends_on[0])];
        uint64_t count = 0;
        load_count(member_address(record, c), c.member, &count);
        if (p == nullptr) {
          o[f.name] = nullptr;
          break;
        }
        Json list = Json::array();
        for (uint64_t k = 0; k < count; ++k) {
          // Elements lie one after another, record_size bytes apart; builds lay them out the same
          // way.
          list.push_back(record_to_json(*f.nested, p + k * f.nested->record_size, false, file,
                                        file_size, verdict));
        }
        o[f.name] = list;
        break;
      }
      case FieldKind::kInPlaceArray: {
        const uint8_t* p = static_cast<const uint8_t*>(load_pointer(member));
        InPlaceLength len{0, 0, 0};
        inplace_length(s, f, record, &len);
        if (is_model_id(s, f, top)) {
          if (p == nullptr || len.bytes == 0) {
            o[f.name] = nullptr;
            verdict->checksum = "none";
            break;
          }
          uint8_t text[kChecksumTextSize];
          // The length test must come first: it keeps the comparison from starting before the
          // array. In a 30-byte id the tail is compared at p + 7, and the 7 bytes before it are
          // the id that is printed.
          bool valid = len.bytes >= kChecksumTextSize && model_checksum(file, file_size, text) &&
                       memcmp(text, p + len.bytes - kChecksumTextSize, kChecksumTextSize) == 0;
          if (valid) {
            o[f.name] = bytes_to_json(p, static_cast<size_t>(len.bytes - kChecksumTextSize));
            verdict->checksum = "valid";
          } else {
            // The other key tells build to copy the id unchanged, tail included, so a file whose
            // checksum fails is not given a new valid one by a dump and build.
            o["model_id_raw"] = bytes_to_json(p, static_cast<size_t>(len.bytes));
            verdict->checksum = len.bytes < kChecksumTextSize ? "short" : "mismatch";
          }
          break;
        }
        o[f.name] = p == nullptr ? Json(nullptr) : elements_to_json(f, p, len);
        break;
      }
    }
  }
  return o;
}

// ---------------------------------------------------------------------------
// Build: JSON -> record
// ---------------------------------------------------------------------------

class Builder {
 public:
  // If this throws, the object was never complete and the destructor does not run.
  explicit Builder(std::string base_dir) : base_dir_(std::move(base_dir)) {
    if (!arena_init_heap(&arena_)) fail("out of memory");
  }
  // Ends the life of every record handed out by new_record, so the result has to be written before
  // the Builder goes out of scope.
  ~Builder() { arena_release(&arena_); }
  // A copy would share the arena and release it a second time.
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Gives `count` records in one block, as struct arrays need. The arena owns them; callers do not
  // free them one by one.
  void* new_record(const StructSchema& s, uint64_t count = 1) {
    void* p = arena_alloc(&arena_, kArenaAlign, static_cast<size_t>(s.record_size * count), 1);
    if (p == nullptr) fail("out of memory");
    return p;
  }

  // Fills `record` (zero-filled) from object `j`.
  void fill(const StructSchema& s, const Json& j, const std::string& path, void* record, bool top) {
    if (!j.is_object()) fail(path + ": expected an object for " + s.name);
    // A misspelled field name would otherwise go unnoticed and leave the field at its default.
    // "model_id_raw" is let through separately because it is not in the schema.
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool known = field_by_name(s, it.key()) != nullptr ||
                   (top && is_model_file(s) && it.key() == "model_id_raw");
      if (!known) fail(path + "/" + it.key() + ": no such field in " + s.name);
    }
    // Indexed by position in the schema's field table. It is set for each scalar present in the
    // JSON, though settle_count looks at the counts alone.
    bool given_count[kMaxSchemaFields] = {};
    // Scalars first: counts, element sizes and selectors come before what
    // depends on them.
    for (uint32_t i = 0; i < s.num_fields; ++i) {
      const FieldSchema& f = s.fields[i];
      if (f.kind != FieldKind::kScalar) continue;
      uint8_t* member = member_address(record, f);
      if (j.contains(f.name)) {
        json_to_scalar(f, j[f.name], path + "/" + f.name, member);
        given_count[i] = true;
      } else if (is_count_field(s, f)) {
        store_default(f, member);
      } else if (f.required) {
        fail(path + "/" + f.name + ": required field of " + s.name + " missing");
      } else {
        store_default(f, member);
      }
    }
    // Marks counts already set from an array, so that a second array sharing the count is checked
    // against it instead of overwriting it.
    bool derived[kMaxSchemaFields] = {};
    for (uint32_t i = 0; i < s.num_fields; ++i) {
      const FieldSchema& f = s.fields[i];
      std::string at = path + "/" + f.name;
      uint8_t* member = member_address(record, f);
      const Json* v = j.contains(f.name) ? &j[f.name] : nullptr;
      switch (f.kind) {
        case FieldKind::kScalar:
          break;
        case FieldKind::kNested:
          // An omitted record is filled from an empty object, so its own defaults are stored and
          // its missing required scalars are reported. An explicit null is refused here, unlike
          // for optional and selected fields.
          fill(*f.nested, v != nullptr ? *v : Json::object(), at, member, false);
          break;
        case FieldKind::kOptionalNested:
          // Leaving the field out and giving null mean the same. An empty object differs: it
          // allocates a record and fills it with defaults.
          if (v == nullptr || v->is_null()) {
            store_pointer(member, nullptr);
          } else {
            void* nested = new_record(*f.nested);
            fill(*f.nested, *v, at, nested, false);
            store_pointer(member, nested);
          }
          break;
        case FieldKind::kSelected: {
          const SelectorCase* c = selected_case(s, f, record);
          const FieldSchema& sel = s.fields[field_index(s, f.depends_on[0])];
          if (c == nullptr) {
            fail(path + "/" + sel.name + ": " +
                 std::to_string(load_integer(member_address(record, sel), sel.member)) +
                 " names no type for " + f.name);
          }
          // The case's type is already known from the selector, so null or no value at all still
          // yields a record of that type with its defaults.
          fill(*c->schema, v != nullptr && !v->is_null() ? *v : Json::object(), at, member, false);
          break;
        }
        case FieldKind::kStructArray: {
          uint64_t n = 0;
          if (v != nullptr && !v->is_null()) {
            if (!v->is_array()) fail(at + ": expected a list of " + f.nested->name);
            n = v->size();
            // An empty list is stored as a null pointer, just like an omitted one, which keeps
            // pointer and count in agreement.
            uint8_t* elements = n == 0 ? nullptr : static_cast<uint8_t*>(new_record(*f.nested, n));
            for (uint64_t k = 0; k < n; ++k) {
              fill(*f.nested, (*v)[k], at + "/" + std::to_string(k),
                   elements + k * f.nested->record_size, false);
            }
            store_pointer(member, elements);
          } else {
            store_pointer(member, nullptr);
          }
          // Runs for an omitted array too, with n = 0: a given count of 3 without its array is
          // then an error, and an omitted count becomes 0.
          settle_count(s, f, record, n, given_count, derived, at);
          break;
        }
        case FieldKind::kInPlaceArray: {
          uint64_t count = 0;
          bool seal = false;
          const Json* src = v;
          if (is_model_id(s, f, top)) {
            const Json* raw = j.contains("model_id_raw") ? &j["model_id_raw"] : nullptr;
            // A null model_id beside model_id_raw is accepted, since it asks for nothing.
            if (raw != nullptr && v != nullptr && !v->is_null()) {
              fail(path + ": give model_id or model_id_raw, not both");
            }
            if (raw != nullptr) {
              src = raw;
              // Errors found further down should name the key the user wrote.
              at = path + "/model_id_raw";
            } else if (v != nullptr && !v->is_null()) {
              seal = true;
            }
          }
          if (src == nullptr || src->is_null()) {
            store_pointer(member, nullptr);
          } else {
            uint64_t element_size = f.element_size;
            // A schema size of 0 means the element size is stored in another field of the record,
            // which the scalar pass has already filled. With a size of 2, a list of 100 numbers
            // becomes 200 bytes and a count of 100.
            if (element_size == 0) {
              const FieldSchema& size_field = s.fields[field_index(s, f.depends_on[1])];
              if (!load_count(member_address(record, size_field), size_field.member, &element_size) ||
                  element_size == 0) {
                fail(at + ": " + size_field.name + " must be positive");
              }
            }
            std::vector<uint8_t> bytes = json_to_elements(f, *src, element_size, at, base_dir_, &count);
            if (seal) {
              // Makes room for the checksum with zeros, as it can be worked out only once the file
              // is serialized; run_build seals it then. The count includes the tail: an id of 7
              // characters needs a model_id_length of 30 if one is given.
              bytes.insert(bytes.end(), kChecksumTextSize, 0);
              count += kChecksumTextSize;
              sealed_ = true;
            }
            // The record holds a bare pointer to these bytes, so they must live as long as the
            // Builder. Growing storage_ moves the owning pointers, not the bytes.
            storage_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
            // An empty array is stored as null, whatever data() would return for an empty vector.
            store_pointer(member, storage_.back()->empty() ? nullptr : storage_.back()->data());
          }
          settle_count(s, f, record, count, given_count, derived, at);
          break;
        }
      }
    }
  }

  // Tells run_build, after fill, whether the id has a zero tail that still needs its checksum.
  bool sealed() const { return sealed_; }

 private:
  static const FieldSchema* field_by_name(const StructSchema& s, const std::string& name) {
    for (uint32_t i = 0; i < s.num_fields; ++i) {
      if (name == s.fields[i].name) return &s.fields[i];
    }
    return nullptr;
  }

  // The default is stored straight into the member, without the range checks JSON values go
  // through.
  static void store_default(const FieldSchema& f, void* member) {
    if (f.member == ScalarType::kFloat32) {
      memcpy(member, &f.default_float, sizeof f.default_float);
    } else {
      store_scalar_bits(member, f.member, static_cast<uint64_t>(f.default_int));
    }
  }

  // Sets an omitted count field from its array, or checks a given one.
  static void settle_count(const StructSchema& s, const FieldSchema& f, void* record, uint64_t n,
                           const bool* given_count, bool* derived, const std::string& at) {
    // The first array to reach an omitted count sets it, and later ones are compared with it. Two
    // arrays of 4 and 4 elements sharing a count pass; with 4 and 5 the second one fails.
    int ci = field_index(s, f.depends_on[0]);
    const FieldSchema& c = s.fields[ci];
    uint8_t* cm = member_address(record, c);
    if (!given_count[ci] && !derived[ci]) {
      // Checked against the range that can be written, so 300 elements under a one-byte unsigned
      // count stop here instead of being cut to 44. uint64 is exempt because integer_fits works on
      // signed 64-bit values.
      if (c.member != ScalarType::kUInt64 &&
          !integer_fits(static_cast<int64_t>(n), value_type(c))) {
        fail(at + ": " + std::to_string(n) + " elements do not fit " + c.name);
      }
      store_scalar_bits(cm, c.member, n);
      derived[ci] = true;
      return;
    }
    uint64_t have = 0;
    bool valid = load_count(cm, c.member, &have);
    // A count given as 2 beside three elements is an error; neither the count nor the list is
    // adjusted to suit the other.
    if (!valid || have != n) {
      fail(at + ": " + std::to_string(n) + " elements, but " + c.name + " is " +
           std::to_string(load_integer(cm, c.member)));
    }
  }

  // Directory that relative {"file": ...} paths start from.
  std::string base_dir_;
  Arena arena_;
  // Owns the bytes of the in-place arrays; the records themselves are in arena_.
  std::vector<std::unique_ptr<std::vector<uint8_t>>> storage_;
  bool sealed_ = false;
};

// ---------------------------------------------------------------------------
// Decoding files
// ---------------------------------------------------------------------------

struct Decoded {
  const StructSchema* schema = nullptr;
  // The file's bytes, owned by this struct. They are needed after decoding as well: the checksum
  // and the loader in run_check both read them.
  uint8_t* copy = nullptr;
  uint32_t size = 0;
  Arena arena{};
  void* record = nullptr;
  // Bytes read by the decoder; less than `size` when something follows the struct. Meaningful only
  // after decode_as returned true.
  uint32_t consumed = 0;
  std::string log;

  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  // The mode test covers a decode that set up the arena but produced no record.
  ~Decoded() {
    if (record != nullptr || arena.mode == kArenaHeap) arena_release(&arena);
    model_copy_free(copy);
  }
};

// Decodes `bytes` as `schema` into `d`; false (log kept) on failure.
bool decode_as(const StructSchema& schema, const std::vector<uint8_t>& bytes, Decoded* d) {
  d->schema = &schema;
  // decode_file tries several types with one Decoded, so the buffer and arena of the previous
  // attempt are given back before new ones are made.
  model_copy_free(d->copy);
  if (d->arena.mode == kArenaHeap) arena_release(&d->arena);
  d->arena = Arena{};
  d->size = static_cast<uint32_t>(bytes.size());
  d->copy = model_copy_alloc(d->size);
  if (d->copy == nullptr) fail("out of memory");
  // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
  // bytes.
  if (d->size != 0) memcpy(d->copy, bytes.data(), d->size);
  if (!arena_init_heap(&d->arena)) fail("out of memory");
  ByteSource src{d->copy, d->size, 0};
  int ok = 0;
  // Discards messages logged earlier, so that the log taken after the read belongs to this
  // attempt.
  library_log_take();
  d->record = read_struct(schema, &src, nullptr, &ok, &d->arena);
  d->log = library_log_take();
  d->consumed = src.pos;
  // Success is decided by `ok`, not by the record pointer, and bytes left over do not make it a
  // failure; callers that care compare `consumed` with `size`.
  return ok == 1;
}

const StructSchema* type_by_name(const std::string& name) {
  const StructSchema* s = find_schema(name.c_str());
  if (s == nullptr) fail("unknown struct type \"" + name + "\" (voxlet model types lists them)");
  return s;
}

// The file's type: given, or the model file whose magic it starts with, or the
// first top-level type that decodes the whole file.
void decode_file(const std::string& path, const std::string& type, Decoded* d) {
  std::vector<uint8_t> bytes = read_file(path);
  // A given type switches detection off altogether. Bytes after the struct are tolerated here and
  // reported by the callers.
  if (!type.empty()) {
    if (!decode_as(*type_by_name(type), bytes, d)) fail(path + ": not a valid " + type + ": " + first_line(d->log));
    return;
  }
  if (bytes.size() >= 3) {
    // The magic is the little-endian pair at offsets 1 and 2, hence the minimum of three bytes:
    // 0x34 0x12 there reads as 0x1234. The shift binds tighter than the OR.
    int16_t magic = static_cast<int16_t>(bytes[1] | bytes[2] << 8);
    for (size_t i = 0; i < top_level_schema_count(); ++i) {
      const StructSchema* s = top_level_schema_at(i);
      if (s->header.has_magic && s->header.magic == magic) {
        // A matching magic settles the type. If decoding then fails, the error names that type,
        // which says more than a failed search through the others.
        if (!decode_as(*s, bytes, d)) fail(path + ": not a valid " + std::string(s->name) + ": " + first_line(d->log));
        return;
      }
    }
  }
  for (size_t i = 0; i < top_level_schema_count(); ++i) {
    const StructSchema* s = top_level_schema_at(i);
    // Types with a magic were ruled out by the loop above, or the file is too short to hold one.
    if (s->header.has_magic) continue;
    // Without a magic, decoding to the very last byte is the only evidence for a type, so one that
    // fits just the beginning is passed over. If several fit, the first in registry order wins.
    if (decode_as(*s, bytes, d) && d->consumed == d->size) return;
  }
  fail(path + ": not a file of any known type (name it with --type)");
}

// --- the subcommands ------------------------------------------------------------

Json dump_document(const Decoded& d) {
  ModelIdVerdict verdict;
  // Has to run before "checksum" is added because it fills in the verdict. The value still goes in
  // last: ordered_json keeps insertion order, which puts the short facts at the top of the output.
  Json value = record_to_json(*d.schema, d.record, true, d.copy, d.size, &verdict);
  Json doc = Json::object();
  doc["type"] = d.schema->name;
  if (is_model_file(*d.schema)) doc["checksum"] = verdict.checksum;
  // A file of 120 bytes whose struct ends at 100 gets "unread_bytes": 20. The key is absent when
  // nothing is left over.
  if (d.consumed < d.size) doc["unread_bytes"] = d.size - d.consumed;
  doc["value"] = value;
  return doc;
}

void run_dump(const std::string& path, const std::string& type) {
  Decoded d;
  // Throws when the file cannot be decoded, so no partial document reaches standard output.
  decode_file(path, type, &d);
  printf("%s\n", dump_document(d).dump(2).c_str());
}

void run_build(const std::string& spec_path, const std::string& out_path) {
  std::vector<uint8_t> text = read_file(spec_path);
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    fail(spec_path + ": " + e.what());
  }
  if (!doc.is_object()) fail(spec_path + ": expected an object with \"type\" and \"value\"");
  // "checksum" and "unread_bytes" are allowed but not used, so the output of dump can be passed to
  // build unchanged.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() != "type" && it.key() != "value" && it.key() != "checksum" &&
        it.key() != "unread_bytes") {
      fail(spec_path + ": /" + it.key() + ": unknown key (expected type and value)");
    }
  }
  if (!doc.contains("type") || !doc["type"].is_string()) fail(spec_path + ": /type: missing");
  const StructSchema& s = *type_by_name(doc["type"].get<std::string>());
  // Must outlive the write below, since it owns everything `record` points to.
  Builder b(dir_of(spec_path));
  void* record = b.new_record(s);
  try {
    // Without "value" the record is built from defaults alone, which works only if the type has no
    // required scalars. The catch puts the description's file name in front of the JSON path.
    b.fill(s, doc.contains("value") ? doc["value"] : Json::object(), "/value", record, true);
  } catch (const ToolError& e) {
    fail(spec_path + ": " + e.message);
  }
  // The size is worked out first so that the buffer can be allocated exactly once; 0 is the sign
  // that the record has no valid encoding.
  uint32_t size = serialized_size(s, record, 0);
  if (size == 0) fail(spec_path + ": the record cannot be written");
  std::vector<uint8_t> bytes(size);
  ByteSink sink = byte_sink(bytes.data(), size);
  library_log_take();
  int ok = write_struct(s, record, &sink);
  std::string log = library_log_take();
  if (!ok) fail(spec_path + ": " + first_line(log));
  // Sealing comes after serialization because the checksum is taken over the finished bytes, whose
  // id still ends in the zeros that fill appended.
  if (b.sealed() && !model_file_seal(bytes.data(), size)) fail(spec_path + ": cannot seal");
  // Nothing is written until every step has succeeded, so a failed build leaves an existing output
  // file as it was.
  write_file(out_path, bytes.data(), bytes.size());
  printf("wrote %s: %s, %u bytes%s\n", out_path.c_str(), s.name, size,
         b.sealed() ? ", model id sealed with its checksum" : "");
}

// Fits the callback parameter of load_hotword_model_with. It ignores the model and hands back a
// small arena block in place of the run-time data.
void* stand_in_hotword(const MicroHotwordDataFile*, int32_t, int32_t, Arena* arena) {
  return arena_alloc(arena, 16, 16, 1);
}
void* stand_in_endpointer(const DnnEndpointerDataFile*, int32_t, Arena* arena) {
  return arena_alloc(arena, 16, 16, 1);
}

void run_check(const std::string& path, const std::string& type) {
  Decoded d;
  decode_file(path, type, &d);
  std::string what = path + ": " + d.schema->name + ", " + std::to_string(d.size) + " bytes";
  if (d.consumed < d.size) what += " (" + std::to_string(d.size - d.consumed) + " bytes after the struct)";
  // Other types have no model id or checksum to verify, so decoding is the whole check for them.
  if (!is_model_file(*d.schema)) {
    printf("%s: decodes\n", what.c_str());
    return;
  }
  // The loader's own decoding, model-id and checksum steps (with a stand-in
  // for the run-time data, which this check does not build).
  library_log_take();
  // is_model_file admits two names, so whatever is not the hotword type here is the endpointer.
  // The loader gets the raw bytes and decodes them anew, apart from d.record.
  LoadedModel* m =
      strcmp(d.schema->name, "MicroHotwordDataFile") == 0
          ? load_hotword_model_with(d.copy, d.size, 16000, 1, stand_in_hotword)
          : load_endpointer_model_with(d.copy, d.size, 16000, stand_in_endpointer);
  // Taken right after the loader returns, so the reason for a refusal is not mixed with later
  // messages.
  std::string log = library_log_take();
  ModelIdVerdict verdict;
  // Called just for the verdict; the JSON it returns is dropped.
  record_to_json(*d.schema, d.record, true, d.copy, d.size, &verdict);
  if (m == nullptr) fail(what + ", refused by the loader: " + first_line(log));
  loaded_model_release(m);
  printf("%s: checksum %s, accepted by the loader\n", what.c_str(), verdict.checksum.c_str());
}

void run_types() {
  for (size_t i = 0; i < schema_count(); ++i) {
    const StructSchema* s = schema_at(i);
    bool top = false;
    // Compared by address, so both lists have to hand out the same StructSchema objects.
    for (size_t k = 0; k < top_level_schema_count(); ++k) top = top || top_level_schema_at(k) == s;
    printf("%s%s\n", s->name, top ? " (top level)" : "");
  }
}

void add_model_command(CLI::App& app) {
  CLI::App* model = app.add_subcommand("model", "Inspect, build and check model files and configurations");
  // Exactly one of the subcommands must be given.
  model->require_subcommand(1);

  struct Options {
    std::string file, type, description, out;
  };
  // CLI11 writes parsed values into these strings and runs the callbacks after this function has
  // returned. The callbacks therefore hold the shared pointer by value, which keeps the strings
  // alive.
  auto o = std::make_shared<Options>();

  CLI::App* dump = model->add_subcommand("dump", "Print a model file or configuration as JSON");
  dump->add_option("FILE", o->file, "model file, speaker model or configuration")->required();
  dump->add_option("--type", o->type, "struct type (default: detected)");
  // Subcommands can share the fields of Options, as check does with `file` and `type`, since one
  // invocation runs only one of them.
  dump->callback([o] { run_dump(o->file, o->type); });

  CLI::App* build = model->add_subcommand("build", "Write a struct file from its JSON description");
  build->add_option("DESCRIPTION", o->description, "JSON description (as dump prints it)")->required();
  build->add_option("OUT", o->out, "output file")->required();
  build->callback([o] { run_build(o->description, o->out); });

  CLI::App* check = model->add_subcommand("check", "Decode and verify a file as the library does");
  check->add_option("FILE", o->file, "model file, speaker model or configuration")->required();
  check->add_option("--type", o->type, "struct type (default: detected)");
  check->callback([o] { run_check(o->file, o->type); });

  CLI::App* types = model->add_subcommand("types", "List the struct types");
  types->callback([] { run_types(); });
}

// Constructed during static initialization, which registers the command without other code naming
// add_model_command; the function is local to this file's unnamed namespace.
static Registrar registrar(50, add_model_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
