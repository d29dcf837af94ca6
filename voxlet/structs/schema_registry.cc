/*
 * Presents the per-area schema lists as one sequence, searchable by position or name. Each call
 * walks the areas again in kAreas order, and the top-level functions resolve their names through
 * the same search.
 */
#include "voxlet/structs/schema_registry.h"

#include <cstring>

namespace voxlet {

namespace {

using AreaFn = SchemaList (*)();

// Every schema unit's list function, once. Add a line when a unit appears.
constexpr AreaFn kAreas[] = {
    codec_schemas,
    frontend_config_schemas,
    nn_config_schemas,
    hotword_config_schemas,
    endpointer_config_schemas,
    echo_canceller_config_schemas,
};

constexpr const char* kTopLevelNames[] = {
    "MicroHotwordDataFile",
    "DnnEndpointerDataFile",
    "DeepVerifierSpeakerModel",
    "EchoCancellerConfig",
};

}  // namespace

size_t schema_count() {
  size_t n = 0;
  for (AreaFn area : kAreas) n += area().count;
  return n;
}

// With lists of 3 and 5 tables, index 4 becomes 1 in the second list; an index past the last list
// gives null.
const StructSchema* schema_at(size_t index) {
  for (AreaFn area : kAreas) {
    SchemaList list = area();
    if (index < list.count) return list.items[index];
    index -= list.count;
  }
  return nullptr;
}

const StructSchema* find_schema(const char* name) {
  for (AreaFn area : kAreas) {
    SchemaList list = area();
    for (size_t i = 0; i < list.count; ++i) {
      // Exact, case-sensitive match; the earliest area wins if a name repeats.
      if (strcmp(list.items[i]->name, name) == 0) return list.items[i];
    }
  }
  return nullptr;
}

size_t top_level_schema_count() {
  size_t n = 0;
  for (const char* name : kTopLevelNames) n += find_schema(name) != nullptr ? 1 : 0;
  return n;
}

const StructSchema* top_level_schema_at(size_t index) {
  for (const char* name : kTopLevelNames) {
    const StructSchema* s = find_schema(name);
    // Unresolved names use up no index, which keeps this in step with top_level_schema_count().
    if (s == nullptr) continue;
    if (index == 0) return s;
    --index;
  }
  return nullptr;
}

}  // namespace voxlet
