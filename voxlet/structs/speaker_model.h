// DeepVerifierSpeakerModel: one enrolled speaker of the deep speaker verifier,
// exchanged with the Java host in the tagged struct format (version 0, no magic).
//
// Wire fields (field order = id order):
//   1 verifier_id       int64, required
//   2 magnitude         2 bytes, required
//   3 train_count       int32, required
//   4 activations_size  int32 (byte count of activations), required
//   5 activations       in-place bytes, 8-aligned, padded to 8 bytes; required
//   6 dvector_type      uint8 on the wire, default 0
#ifndef VOXLET_STRUCTS_SPEAKER_MODEL_H_
#define VOXLET_STRUCTS_SPEAKER_MODEL_H_

#include <cstdint>

#include "voxlet/structs/schema.h"

namespace voxlet {

struct DeepVerifierSpeakerModel {
  int64_t verifier_id;       // the `id` of the verifier it belongs to
  uint16_t magnitude;        // integer square root of the sum of squared activations
  int32_t train_count;       // d-vectors folded in; 0 = empty
  int32_t activations_size;  // bytes in activations
  int8_t* activations;       // the model d-vector
  int32_t dvector_type;
};

VOXLET_DECLARE_SCHEMA(DeepVerifierSpeakerModel)

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_SPEAKER_MODEL_H_
