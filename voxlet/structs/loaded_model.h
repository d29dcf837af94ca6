// Loading the two model files.
//
// A load keeps nothing of the caller's bytes but a 16-byte aligned copy that
// the caller made (model_copy_alloc) and keeps alive for the model's life:
// weights, biases, embedded TensorFlow Lite models and the model id all point
// into it. The file struct is decoded in one pass into a temporary record,
// the model id's checksum is verified, and the component's run-time data is
// built in a fresh heap-mode arena. The LoadedModel is that arena's first
// block and holds the arena: one arena_release(&model->arena) frees the holder
// and everything built during the load. A failed load releases all it took.
//
// The two loaders differ where callers can see it:
//   * hotword: a model id of 1..22 bytes is refused ("Invalid model ID length
//     found in data buffer.\n"), and the checksum is checked BEFORE the
//     run-time data is built;
//   * endpointer: a model id of 1..22 bytes is stored unchecked, and the
//     checksum (for ids longer than 22 bytes) is checked AFTER building.
#ifndef VOXLET_STRUCTS_LOADED_MODEL_H_
#define VOXLET_STRUCTS_LOADED_MODEL_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/structs/model_files.h"

namespace voxlet {

// The library's version constant, logged by the hotword entry point when a
// load fails ("Failed to parse hotword.data. Current micro version: %d").
constexpr int32_t kMicroVersion = 270814932;

struct LoadedModel {
  void* data;                // MicroHotwordData or DnnEndpointerData
  Arena arena;               // holds this record, the decoded configs and `data`
  const uint8_t* model_id;   // inside the model copy, or null
  uint16_t model_id_length;  // 0 when there is none
};

// 16-byte aligned system allocation of exactly `size` bytes (contents
// undefined), or null. Free with model_copy_free, after the model's arena.
uint8_t* model_copy_alloc(uint32_t size);
void model_copy_free(uint8_t* copy);

// Builders of the run-time data from a decoded file, in `arena`; null on
// failure (after logging). The hotword builder is micro_hotword_data_init with
// its parameters (the sample rate, two zeros), the minor-version adjustments
// of the network configurations, and the check that the fine hotword data was
// built; the endpointer builder is the DNN endpointer's data builder.
using HotwordDataBuilder = void* (*)(const MicroHotwordDataFile* file, int32_t sample_rate,
                                     int32_t num_channels, Arena* arena);
using EndpointerDataBuilder = void* (*)(const DnnEndpointerDataFile* file, int32_t sample_rate,
                                        Arena* arena);
// Frees what built data holds outside its arena (a TensorFlow Lite network);
// the endpointer loader calls it when the checksum fails after building.
using EndpointerDataRelease = void (*)(void* data);

// The library's builders (model_builders.cc).
void* build_hotword_data(const MicroHotwordDataFile* file, int32_t sample_rate,
                         int32_t num_channels, Arena* arena);
void* build_endpointer_data(const DnnEndpointerDataFile* file, int32_t sample_rate, Arena* arena);
void release_endpointer_data(void* data);

// Loaders with the library's builders.
LoadedModel* load_hotword_model(const uint8_t* copy, uint32_t size, int32_t sample_rate,
                                int32_t num_channels);
LoadedModel* load_endpointer_model(const uint8_t* copy, uint32_t size, int32_t sample_rate);

// The same with a given builder (tools and tests).
LoadedModel* load_hotword_model_with(const uint8_t* copy, uint32_t size, int32_t sample_rate,
                                     int32_t num_channels, HotwordDataBuilder build);
LoadedModel* load_endpointer_model_with(const uint8_t* copy, uint32_t size, int32_t sample_rate,
                                        EndpointerDataBuilder build,
                                        EndpointerDataRelease release = nullptr);

// Frees a loaded model (holder included). Null is ignored.
void loaded_model_release(LoadedModel* model);

// Writes the checksum of a model file into its last 23 bytes (the model id's
// tail when model_id is the file's last field). 1 on success, 0 for a file of
// 22 bytes or less.
int model_file_seal(uint8_t* file, uint32_t size);

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_LOADED_MODEL_H_
