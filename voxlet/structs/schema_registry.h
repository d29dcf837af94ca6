// Lookup of every struct schema by name, for the voxlet tool, the fuzz targets
// and the tests.
//
// Each schema unit (voxlet/structs/*_schema.cc) defines one function returning
// its tables; schema_registry.cc lists those functions once (kAreas).
#ifndef VOXLET_STRUCTS_SCHEMA_REGISTRY_H_
#define VOXLET_STRUCTS_SCHEMA_REGISTRY_H_

#include <cstddef>

#include "voxlet/structs/schema.h"

namespace voxlet {

struct SchemaList {
  const StructSchema* const* items;
  size_t count;
};

// Per-area lists (one per schema unit).
SchemaList codec_schemas();               // speaker model, model files
SchemaList frontend_config_schemas();     // Parts of the front end
SchemaList nn_config_schemas();           // NeuralNetConfig, LayerConfig, TwoDPatchConfig
SchemaList hotword_config_schemas();      // hotword, micro hotword, verifier configs
SchemaList endpointer_config_schemas();   // DnnEndpointerConfig, EndpointerMachineConfig
SchemaList echo_canceller_config_schemas();  // aligner, erasers, EchoCancellerConfig

// Every registered schema (each exactly once, in registration order).
size_t schema_count();
const StructSchema* schema_at(size_t index);

// The schema named `name`, or null.
const StructSchema* find_schema(const char* name);

// Top-level types: the ones that arrive as whole byte strings from outside
// (model files, speaker models, the echo canceller configuration).
size_t top_level_schema_count();
const StructSchema* top_level_schema_at(size_t index);

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_SCHEMA_REGISTRY_H_
