// SCHEMA FORMAT READY
//
// Schema tables of the tagged struct format.
//
// Every serialized struct type is described once, declaratively, by a constexpr
// table of field descriptors. One generic engine (reader.h, writer.h) reads and
// writes every type from its table, with all the messages of the format; the
// voxlet tool and the fuzz targets walk the same tables.
//
// ---------------------------------------------------------------------------
// How to describe a struct
// ---------------------------------------------------------------------------
//
// 1. The record is a plain struct in a header, fields in the order the owning
//    description gives them, members named exactly as the wire fields (the
//    macros take the member name as the field name used in messages). After the
//    record, in namespace voxlet:
//
//        VOXLET_DECLARE_SCHEMA(DeepVerifierSpeakerModel);
//
//    declares `extern const StructSchema kDeepVerifierSpeakerModelSchema;` and
//    the overload `schema_for(const DeepVerifierSpeakerModel*)` that the typed
//    entry points (read_struct<T>, write_struct<T>) and the nested-field macros
//    use to find a type's table.
//
// 2. In the area's schema unit (a file named *_schema.cc in voxlet/structs/,
//    which the CMake glob compiles into voxlet_core) write the field table and
//    define the schema:
//
//        namespace {
//        using R = DeepVerifierSpeakerModel;
//        constexpr FieldSchema kFields[] = {
//            VOXLET_SCALAR_REQ(R, 1, verifier_id, kInt64),
//            ...
//            VOXLET_SCALAR(R, 6, dvector_type, kUInt8, 0),
//        };
//        }  // namespace
//        VOXLET_DEFINE_SCHEMA(DeepVerifierSpeakerModel, schema_version(0), kFields);
//
//    The header argument is one of kNoHeader, schema_magic(m), schema_version(v),
//    schema_magic_version(m, v). VOXLET_DEFINE_SCHEMA static_asserts that the
//    table fits the record (see schema_fields_valid below).
//
// 3. Table order is the type's FIELD ORDER:
//      * it is the order in which a missing required field is looked for (the
//        "%s has not been set in %s.\n" message names the first missing one),
//      * it is the order in which defaults are applied and the writer writes,
//      * every dependency (length, count, element size, selector) must come
//        earlier in the table than the fields that depend on it (checked at
//        compile time), so that written files read back.
//    For most types list the fields in id order, except that a dependency with
//    a larger id moves up to just before its first dependent (HotwordConfig:
//    251 phrase_size before 4 phrase; NeuralNetConfig: 248 external_model_size
//    before 7 external_model). LayerConfig uses exactly this order:
//      254 weights_size, 7 bytes_per_weight, 1 weights, 253 biases_size,
//      8 bytes_per_bias, 2 biases, 3 output_scale, 4 input_dimension,
//      5 output_dimension, 6 weights_stride, then 9 ... 17 in id order.
//    The unknown-field diagnostics line lists the fields in ascending id order
//    whatever the table order; the engine sorts them itself.
//
// ---------------------------------------------------------------------------
// Field kinds and their macros (R = the record type, id = the wire id 1..255,
// field = the member, which is also the name in messages)
// ---------------------------------------------------------------------------
//
//  Scalar, optional with a default / required:
//      VOXLET_SCALAR(R, id, field, Wire, default_value)
//      VOXLET_SCALAR_REQ(R, id, field, Wire)
//    Wire is the wire type: kInt8, kUInt8, kBool (1 byte), kInt16, kUInt16,
//    kInt32, kUInt32, kFloat32, kInt64, kUInt64. The member type is deduced
//    (int8_t ... uint64_t, float, bool) and may be wider than the wire
//    (DeepVerifierSpeakerModel.dvector_type: uint8 on the wire, int32_t
//    member): reading widens by the wire's signedness, writing refuses a value
//    that does not fit ("Storage type for %s.%s is not large enough."). A
//    member of the same width as the wire is copied bit for bit (uint16_t
//    member for an int16 wire is fine). "int32 (boolean)" fields are kInt32
//    with an int32_t member. The default is a number (integers exactly, floats
//    as the nearest float: 0.95 gives 0.95f).
//    A member as wide as its wire is read straight into the record and its
//    read-failure line names "obj-><field>"; a wider member is read through a
//    temporary and the line names "&read_target".
//
//  Nested struct held by value (member of the nested record type):
//      VOXLET_NESTED(R, id, field, kRequired)   -- "req"
//      VOXLET_NESTED(R, id, field, kOptional)   -- "default: all its own
//                                                  defaults / built from an
//                                                  empty record / all zero"
//    An unset optional nested struct is read from an empty source.
//
//  Optional nested struct (member `T*`, absent = null, wire byte 255):
//      VOXLET_OPTIONAL_NESTED(R, id, field)
//
//  Selected struct (member: a union of the possible records, or any member large
//  enough for each of them), chosen by an earlier integer selector field:
//      constexpr SelectorCase kEraserCases[] = {
//          {0, &kEmptyStructSchema}, {1, &kLPCEraserConfigSchema}};
//      VOXLET_SELECTED(R, 4, additional_config, 3, kEraserCases, kOptional)
//    The member area is zeroed before it is read or defaulted. A selector value
//    that no case lists fails with "%s.%s is not a valid type for %s.%s".
//    (Cases refer to other schemas by address; declare them with
//    VOXLET_DECLARE_SCHEMA in the including header first.)
//
//  Array of structs (member `T*`, count taken from an earlier integer field):
//      VOXLET_STRUCT_ARRAY(R, id, field, count_id, kRequired | kOptional)
//    e.g. VOXLET_STRUCT_ARRAY(R, 2, layers, 1, kRequired) for NeuralNetConfig.
//
//  In-place array (member: pointer to the element type, pointing into the
//  source buffer), length = element count x element size:
//      VOXLET_INPLACE(R, id, field, Element, count_id, alignment, padding_unit,
//                     kRequired | kOptional)
//        fixed element type: kBytes (raw bytes or text: phrase, model_id,
//        external_model), kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32,
//        kFloat32, kInt64, kUInt64; count from field count_id.
//      VOXLET_INPLACE_SIZED(R, id, field, count_id, size_id, alignment,
//                           padding_unit, kRequired | kOptional)
//        element size in bytes from field size_id (LayerConfig weights:
//        count 254 weights_size, size 7 bytes_per_weight); the elements are
//        shown by the tool as signed integers of that width.
//    alignment: 1 for none, else 16 / 8 / 2 ... (relative to the buffer start);
//    padding_unit: in ELEMENTS, 0 for none (network weights and biases 8; the
//    speaker model's byte activations 8). When the count field is unset the
//    dependency message names it; for the SIZED form the count field is checked
//    first, then the size field.
//
//  Ids must be unique, 1..255; a table has at most kMaxSchemaFields fields.
//
// ---------------------------------------------------------------------------
// Where the tables live and how they are found
// ---------------------------------------------------------------------------
//
//  Records: each area's own config.h (voxlet/frontend/config.h, voxlet/nn/,
//  voxlet/hotword/, voxlet/endpointer/, voxlet/echo_canceller/ and, for the
//  erasers, voxlet/echo_canceller_legacy/), free of codec includes; their
//  schemas are declared by voxlet/structs/<area>_configs.h (frontend_configs.h,
//  nn_configs.h, hotword_configs.h, endpointer_configs.h,
//  echo_canceller_configs.h), which include them. The codec's own records are in
//  speaker_model.h and model_files.h. Tables: the matching
//  voxlet/structs/<area>_configs_schema.cc. Each schema unit also defines one
//  function returning all of its tables,
//
//      SchemaList frontend_config_schemas() {
//        static const StructSchema* const kAll[] = {&kFrontendConfigSchema, ...};
//        return {kAll, sizeof kAll / sizeof kAll[0]};
//      }
//
//  declared in schema_registry.h and listed once in schema_registry.cc
//  (kAreas). find_schema("FrontendConfig") then finds any type by name.
#ifndef VOXLET_STRUCTS_SCHEMA_H_
#define VOXLET_STRUCTS_SCHEMA_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace voxlet {

constexpr uint32_t kMaxSchemaFields = 64;

enum class FieldKind : uint8_t {
  kScalar,
  kNested,          // by value, in place in the parent
  kOptionalNested,  // pointer, 255 on the wire when absent
  kSelected,        // by value, type chosen by a selector field
  kStructArray,     // pointer to `count` records from the arena
  kInPlaceArray,    // pointer into the source buffer
};

// Scalar wire and member types.
enum class ScalarType : uint8_t {
  kInt8,
  kUInt8,
  kBool,  // 1 byte
  kInt16,
  kUInt16,
  kInt32,
  kUInt32,
  kFloat32,
  kInt64,
  kUInt64,
};

// Element types of in-place arrays (for the tool; the engine only needs sizes).
enum class ElementType : uint8_t {
  kBytes,  // raw bytes or text
  kInt8,
  kUInt8,
  kInt16,
  kUInt16,
  kInt32,
  kUInt32,
  kFloat32,
  kInt64,
  kUInt64,
  kSignedBySize,  // element size from a field: signed integers of that width
};

enum Presence : uint8_t { kOptional = 0, kRequired = 1 };

struct StructSchema;

struct SelectorCase {
  int64_t value;
  const StructSchema* schema;
};

struct FieldSchema {
  uint8_t id;
  FieldKind kind;
  bool required;
  ScalarType wire;      // scalars: wire type
  ScalarType member;    // scalars: member type
  ElementType element;  // in-place arrays
  const char* name;
  uint32_t offset;       // offsetof the member in the record
  uint32_t member_size;  // sizeof the member
  int64_t default_int;   // scalar default of integer members
  float default_float;   // scalar default of float members
  const StructSchema* nested;  // nested, optional nested, array element
  const SelectorCase* cases;   // selected struct
  uint32_t num_cases;
  uint8_t depends_on[2];  // selector / count / (count, element size) ids; 0 = none
  uint32_t element_size;  // in-place: fixed element size in bytes (0: from depends_on[1])
  uint32_t alignment;     // in-place: 1 = none
  uint32_t padding_unit;  // in-place: elements; 0 = none
};

struct SchemaHeader {
  bool has_magic;
  int16_t magic;
  bool has_version;
  int16_t version;
};

constexpr SchemaHeader kNoHeader{false, 0, false, 0};
constexpr SchemaHeader schema_magic(int16_t m) { return {true, m, false, 0}; }
constexpr SchemaHeader schema_version(int16_t v) { return {false, 0, true, v}; }
constexpr SchemaHeader schema_magic_version(int16_t m, int16_t v) { return {true, m, true, v}; }

struct StructSchema {
  const char* name;
  uint32_t record_size;
  SchemaHeader header;
  const FieldSchema* fields;
  uint32_t num_fields;
};

constexpr uint32_t header_words(const StructSchema& s) {
  return (s.header.has_magic ? 1u : 0u) + (s.header.has_version ? 1u : 0u);
}

// --- type helpers ----------------------------------------------------------

constexpr uint32_t scalar_width(ScalarType t) {
  switch (t) {
    case ScalarType::kInt8:
    case ScalarType::kUInt8:
    case ScalarType::kBool:
      return 1;
    case ScalarType::kInt16:
    case ScalarType::kUInt16:
      return 2;
    case ScalarType::kInt32:
    case ScalarType::kUInt32:
    case ScalarType::kFloat32:
      return 4;
    case ScalarType::kInt64:
    case ScalarType::kUInt64:
      return 8;
  }
  return 0;
}

constexpr bool scalar_is_signed(ScalarType t) {
  return t == ScalarType::kInt8 || t == ScalarType::kInt16 || t == ScalarType::kInt32 ||
         t == ScalarType::kInt64;
}

constexpr bool scalar_is_integer(ScalarType t) { return t != ScalarType::kFloat32; }

constexpr uint32_t element_width(ElementType t) {
  switch (t) {
    case ElementType::kBytes:
    case ElementType::kInt8:
    case ElementType::kUInt8:
      return 1;
    case ElementType::kInt16:
    case ElementType::kUInt16:
      return 2;
    case ElementType::kInt32:
    case ElementType::kUInt32:
    case ElementType::kFloat32:
      return 4;
    case ElementType::kInt64:
    case ElementType::kUInt64:
      return 8;
    case ElementType::kSignedBySize:
      return 0;
  }
  return 0;
}

template <typename T>
constexpr ScalarType member_scalar_type() {
  static_assert(std::is_same<T, int8_t>::value || std::is_same<T, uint8_t>::value ||
                    std::is_same<T, bool>::value || std::is_same<T, int16_t>::value ||
                    std::is_same<T, uint16_t>::value || std::is_same<T, int32_t>::value ||
                    std::is_same<T, uint32_t>::value || std::is_same<T, float>::value ||
                    std::is_same<T, int64_t>::value || std::is_same<T, uint64_t>::value,
                "scalar members are int8_t ... uint64_t, bool or float");
  return std::is_same<T, int8_t>::value     ? ScalarType::kInt8
         : std::is_same<T, uint8_t>::value  ? ScalarType::kUInt8
         : std::is_same<T, bool>::value     ? ScalarType::kBool
         : std::is_same<T, int16_t>::value  ? ScalarType::kInt16
         : std::is_same<T, uint16_t>::value ? ScalarType::kUInt16
         : std::is_same<T, int32_t>::value  ? ScalarType::kInt32
         : std::is_same<T, uint32_t>::value ? ScalarType::kUInt32
         : std::is_same<T, float>::value    ? ScalarType::kFloat32
         : std::is_same<T, int64_t>::value  ? ScalarType::kInt64
                                            : ScalarType::kUInt64;
}

// --- descriptor builders (use the macros below) ----------------------------

constexpr FieldSchema field_base(uint8_t id, FieldKind kind, bool required, const char* name,
                                 uint32_t offset, uint32_t member_size) {
  return FieldSchema{id,     kind,        required, ScalarType::kUInt8, ScalarType::kUInt8,
                     ElementType::kBytes, name, offset, member_size, 0, 0.0f, nullptr,
                     nullptr, 0,        {0, 0},   0,        1,        0};
}

template <typename M>
constexpr FieldSchema schema_scalar(uint8_t id, const char* name, uint32_t offset, ScalarType wire,
                                    bool required, double default_value) {
  FieldSchema f = field_base(id, FieldKind::kScalar, required, name, offset, sizeof(M));
  f.wire = wire;
  f.member = member_scalar_type<M>();
  f.default_int = member_scalar_type<M>() == ScalarType::kFloat32
                      ? 0
                      : static_cast<int64_t>(default_value);
  f.default_float = static_cast<float>(default_value);
  return f;
}

template <typename M, typename N>
constexpr FieldSchema schema_nested(uint8_t id, const char* name, uint32_t offset,
                                    const StructSchema* nested, Presence presence) {
  static_assert(std::is_same<M, N>::value, "nested member type does not match its schema");
  FieldSchema f = field_base(id, FieldKind::kNested, presence == kRequired, name, offset, sizeof(M));
  f.nested = nested;
  return f;
}

template <typename M>
constexpr FieldSchema schema_optional_nested(uint8_t id, const char* name, uint32_t offset,
                                             const StructSchema* nested) {
  static_assert(std::is_pointer<M>::value, "optional nested members are pointers");
  FieldSchema f = field_base(id, FieldKind::kOptionalNested, false, name, offset, sizeof(M));
  f.nested = nested;
  return f;
}

template <typename M>
constexpr FieldSchema schema_selected(uint8_t id, const char* name, uint32_t offset,
                                      uint8_t selector_id, const SelectorCase* cases,
                                      uint32_t num_cases, Presence presence) {
  FieldSchema f = field_base(id, FieldKind::kSelected, presence == kRequired, name, offset, sizeof(M));
  f.cases = cases;
  f.num_cases = num_cases;
  f.depends_on[0] = selector_id;
  return f;
}

template <typename M>
constexpr FieldSchema schema_struct_array(uint8_t id, const char* name, uint32_t offset,
                                          uint8_t count_id, const StructSchema* element,
                                          Presence presence) {
  static_assert(std::is_pointer<M>::value, "struct array members are pointers");
  FieldSchema f =
      field_base(id, FieldKind::kStructArray, presence == kRequired, name, offset, sizeof(M));
  f.nested = element;
  f.depends_on[0] = count_id;
  return f;
}

template <typename M>
constexpr FieldSchema schema_inplace(uint8_t id, const char* name, uint32_t offset,
                                     ElementType element, uint8_t count_id, uint8_t size_id,
                                     uint32_t alignment, uint32_t padding_unit, Presence presence) {
  static_assert(std::is_pointer<M>::value, "in-place array members are pointers");
  FieldSchema f =
      field_base(id, FieldKind::kInPlaceArray, presence == kRequired, name, offset, sizeof(M));
  f.element = element;
  f.depends_on[0] = count_id;
  f.depends_on[1] = size_id;
  f.element_size = element_width(element);
  f.alignment = alignment;
  f.padding_unit = padding_unit;
  return f;
}

template <size_t N>
constexpr StructSchema make_schema(const char* name, uint32_t record_size, SchemaHeader header,
                                   const FieldSchema (&fields)[N]) {
  return StructSchema{name, record_size, header, fields, static_cast<uint32_t>(N)};
}

// Compile-time consistency of a table with its record.
template <size_t N>
constexpr int schema_field_index(const FieldSchema (&fields)[N], uint8_t id) {
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

constexpr bool is_power_of_two_u32(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

template <size_t N>
constexpr bool schema_fields_valid(const FieldSchema (&fields)[N], size_t record_size) {
  if (N > kMaxSchemaFields) return false;
  for (size_t i = 0; i < N; ++i) {
    const FieldSchema& f = fields[i];
    if (f.id == 0) return false;
    if (f.offset + f.member_size > record_size) return false;
    for (size_t j = i + 1; j < N; ++j) {
      if (fields[j].id == f.id) return false;
    }
    switch (f.kind) {
      case FieldKind::kScalar:
        if (scalar_width(f.member) < scalar_width(f.wire)) return false;
        if (scalar_is_integer(f.member) != scalar_is_integer(f.wire)) return false;
        break;
      case FieldKind::kNested:
      case FieldKind::kOptionalNested:
      case FieldKind::kStructArray:
        // f.nested comes from schema_for(); comparing the address of a schema
        // defined in another unit is not a constant expression.
        break;
      case FieldKind::kSelected:
        if (f.cases == nullptr || f.num_cases == 0) return false;
        break;
      case FieldKind::kInPlaceArray:
        if (!is_power_of_two_u32(f.alignment)) return false;
        if (f.element_size == 0 && f.depends_on[1] == 0) return false;
        if (f.element_size != 0 && f.depends_on[1] != 0) return false;
        break;
    }
    // Dependencies: integer scalars listed earlier in the table.
    for (int d = 0; d < 2; ++d) {
      if (f.depends_on[d] == 0) continue;
      int k = schema_field_index(fields, f.depends_on[d]);
      if (k < 0 || static_cast<size_t>(k) >= i) return false;
      if (fields[k].kind != FieldKind::kScalar || !scalar_is_integer(fields[k].member)) return false;
    }
    bool needs_dep = f.kind == FieldKind::kSelected || f.kind == FieldKind::kStructArray ||
                     f.kind == FieldKind::kInPlaceArray;
    if (needs_dep && f.depends_on[0] == 0) return false;
  }
  return true;
}

}  // namespace voxlet

// --- macros ------------------------------------------------------------------

#define VOXLET_DECLARE_SCHEMA(Type)                                         \
  extern const ::voxlet::StructSchema k##Type##Schema;                      \
  constexpr const ::voxlet::StructSchema* schema_for(const Type*) {         \
    return &k##Type##Schema;                                                \
  }

#define VOXLET_DEFINE_SCHEMA(Type, header, fields)                                       \
  static_assert(::voxlet::schema_fields_valid(fields, sizeof(Type)),                    \
                "schema table of " #Type " does not match its record");                  \
  constexpr ::voxlet::StructSchema k##Type##Schema =                                     \
      ::voxlet::make_schema(#Type, static_cast<uint32_t>(sizeof(Type)), header, fields)

#define VOXLET_MEMBER_TYPE_(R, field) std::remove_cv_t<decltype(R::field)>
#define VOXLET_POINTEE_(R, field) std::remove_cv_t<std::remove_pointer_t<decltype(R::field)>>

#define VOXLET_SCALAR(R, id, field, Wire, default_value)                                  \
  ::voxlet::schema_scalar<VOXLET_MEMBER_TYPE_(R, field)>(                                 \
      id, #field, static_cast<uint32_t>(offsetof(R, field)), ::voxlet::ScalarType::Wire,  \
      false, static_cast<double>(default_value))

#define VOXLET_SCALAR_REQ(R, id, field, Wire)                                             \
  ::voxlet::schema_scalar<VOXLET_MEMBER_TYPE_(R, field)>(                                 \
      id, #field, static_cast<uint32_t>(offsetof(R, field)), ::voxlet::ScalarType::Wire,  \
      true, 0.0)

#define VOXLET_NESTED(R, id, field, presence)                                              \
  ::voxlet::schema_nested<VOXLET_MEMBER_TYPE_(R, field), VOXLET_MEMBER_TYPE_(R, field)>(   \
      id, #field, static_cast<uint32_t>(offsetof(R, field)),                               \
      schema_for(static_cast<const VOXLET_MEMBER_TYPE_(R, field)*>(nullptr)),              \
      ::voxlet::presence)

#define VOXLET_OPTIONAL_NESTED(R, id, field)                                               \
  ::voxlet::schema_optional_nested<VOXLET_MEMBER_TYPE_(R, field)>(                         \
      id, #field, static_cast<uint32_t>(offsetof(R, field)),                               \
      schema_for(static_cast<const VOXLET_POINTEE_(R, field)*>(nullptr)))

#define VOXLET_SELECTED(R, id, field, selector_id, cases, presence)                        \
  ::voxlet::schema_selected<VOXLET_MEMBER_TYPE_(R, field)>(                                \
      id, #field, static_cast<uint32_t>(offsetof(R, field)), selector_id, cases,           \
      static_cast<uint32_t>(sizeof(cases) / sizeof(cases[0])), ::voxlet::presence)

#define VOXLET_STRUCT_ARRAY(R, id, field, count_id, presence)                              \
  ::voxlet::schema_struct_array<VOXLET_MEMBER_TYPE_(R, field)>(                            \
      id, #field, static_cast<uint32_t>(offsetof(R, field)), count_id,                     \
      schema_for(static_cast<const VOXLET_POINTEE_(R, field)*>(nullptr)), ::voxlet::presence)

#define VOXLET_INPLACE(R, id, field, Element, count_id, alignment, padding_unit, presence)  \
  ::voxlet::schema_inplace<VOXLET_MEMBER_TYPE_(R, field)>(                                 \
      id, #field, static_cast<uint32_t>(offsetof(R, field)), ::voxlet::ElementType::Element, \
      count_id, 0, alignment, padding_unit, ::voxlet::presence)

#define VOXLET_INPLACE_SIZED(R, id, field, count_id, size_id, alignment, padding_unit, presence) \
  ::voxlet::schema_inplace<VOXLET_MEMBER_TYPE_(R, field)>(                                     \
      id, #field, static_cast<uint32_t>(offsetof(R, field)),                                   \
      ::voxlet::ElementType::kSignedBySize, count_id, size_id, alignment, padding_unit,        \
      ::voxlet::presence)

#endif  // VOXLET_STRUCTS_SCHEMA_H_
