// The two model files: one serialized struct each, with a magic number and a
// version number, whose last field is the model id (its last 23 bytes are the
// file's checksum text, see voxlet/base/checksum.h).
//
//   MicroHotwordDataFile   magic 29555, version 6
//     1 config                    MicroHotwordConfig by value, required
//     2 hotword_nn_config         optional NeuralNetConfig (fine network)
//     3 coarse_hotword_nn_config  optional NeuralNetConfig
//     4 speaker_id_nn_config      optional NeuralNetConfig
//     5 minor_version             int32, default 0
//   254 model_id_length           uint16, default 0
//   255 model_id                  in-place bytes, 16-aligned, after 254
//
//   DnnEndpointerDataFile  magic 9509, version 0
//     1 config                    DnnEndpointerConfig by value, required
//     2 ep_nn_config              optional NeuralNetConfig
//   254 model_id_length, 255 model_id as above
#ifndef VOXLET_STRUCTS_MODEL_FILES_H_
#define VOXLET_STRUCTS_MODEL_FILES_H_

#include <cstdint>

#include "voxlet/structs/endpointer_configs.h"
#include "voxlet/structs/hotword_configs.h"
#include "voxlet/structs/nn_configs.h"
#include "voxlet/structs/schema.h"

namespace voxlet {

constexpr int16_t kMicroHotwordDataFileMagic = 29555;
constexpr int16_t kMicroHotwordDataFileVersion = 6;
constexpr int16_t kDnnEndpointerDataFileMagic = 9509;
constexpr int16_t kDnnEndpointerDataFileVersion = 0;

struct MicroHotwordDataFile {
  MicroHotwordConfig config;
  NeuralNetConfig* hotword_nn_config;         // fine network, or null
  NeuralNetConfig* coarse_hotword_nn_config;  // or null
  NeuralNetConfig* speaker_id_nn_config;      // or null
  int32_t minor_version;
  uint16_t model_id_length;
  const uint8_t* model_id;  // in the model buffer, or null
};
VOXLET_DECLARE_SCHEMA(MicroHotwordDataFile)

struct DnnEndpointerDataFile {
  DnnEndpointerConfig config;
  NeuralNetConfig* ep_nn_config;  // or null
  uint16_t model_id_length;
  const uint8_t* model_id;  // in the model buffer, or null
};
VOXLET_DECLARE_SCHEMA(DnnEndpointerDataFile)

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_MODEL_FILES_H_
