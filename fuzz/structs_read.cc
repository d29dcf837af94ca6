// Fuzz target: the bytes read as every top-level struct type (model files,
// speaker models, the echo canceller configuration), from a 16-byte aligned
// copy with a heap arena. Whatever decodes must write back, read back and write
// the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "voxlet/base/arena.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/reader.h"
#include "voxlet/structs/schema_registry.h"
#include "voxlet/structs/writer.h"

namespace {

using namespace voxlet;

// Decodes `size` bytes at `data` as `schema`; the record or null.
void* decode(const StructSchema& schema, const uint8_t* data, uint32_t size, Arena* arena) {
  ByteSource src{data, size, 0};
  int ok = 0;
  void* record = read_struct(schema, &src, nullptr, &ok, arena);
  if ((record != nullptr) != (ok == 1) || src.pos > size) abort();
  return record;
}

std::vector<uint8_t> encode(const StructSchema& schema, const void* record, bool* ok) {
  uint32_t size = serialized_size(schema, record, 0);
  std::vector<uint8_t> out(size);
  ByteSink sink = byte_sink(out.data(), size);
  *ok = size != 0 && write_struct(schema, record, &sink) == 1;
  if (*ok && sink.pos != size) abort();
  return out;
}

void round_trip(const StructSchema& schema, const void* record) {
  bool ok = false;
  std::vector<uint8_t> first = encode(schema, record, &ok);
  // A record can hold a length whose array was absent; the writer refuses it.
  if (!ok) return;
  const fuzz::AlignedCopy copy(first.data(), static_cast<uint32_t>(first.size()));
  Arena arena;
  arena_init_heap(&arena);
  void* again = decode(schema, copy.data(), copy.size(), &arena);
  if (again == nullptr) abort();
  std::vector<uint8_t> second = encode(schema, again, &ok);
  if (!ok || second != first) abort();
  arena_release(&arena);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > voxlet::fuzz::kMaxInputBytes) return 0;
  const voxlet::fuzz::AlignedCopy aligned(data, static_cast<uint32_t>(size));
  if (aligned.data() == nullptr) return 0;
  const uint8_t* copy = aligned.data();
  const uint32_t n = aligned.size();
  android_log::ScopedCapture log;
  for (size_t i = 0; i < top_level_schema_count(); ++i) {
    const StructSchema& schema = *top_level_schema_at(i);
    Arena arena;
    arena_init_heap(&arena);
    void* record = decode(schema, copy, n, &arena);
    if (record != nullptr) round_trip(schema, record);
    arena_release(&arena);
    // Decoding in place with the empty fixed arena must also fail cleanly.
    if (strcmp(schema.name, "DeepVerifierSpeakerModel") == 0) {
      Arena empty;
      arena_init_fixed(&empty, nullptr, 0);
      std::vector<uint8_t> record_bytes(schema.record_size + 16);
      void* dest = record_bytes.data() + (16 - reinterpret_cast<uintptr_t>(record_bytes.data()) % 16) % 16;
      ByteSource src{copy, n, 0};
      int ok = 0;
      read_struct(schema, &src, dest, &ok, &empty);
    }
  }
  return 0;
}
