// Schema table of DeepVerifierSpeakerModel (the worked example of schema.h).
#include "voxlet/structs/speaker_model.h"

namespace voxlet {

namespace {

using R = DeepVerifierSpeakerModel;
constexpr FieldSchema kFields[] = {
    VOXLET_SCALAR_REQ(R, 1, verifier_id, kInt64),
    VOXLET_SCALAR_REQ(R, 2, magnitude, kInt16),
    VOXLET_SCALAR_REQ(R, 3, train_count, kInt32),
    VOXLET_SCALAR_REQ(R, 4, activations_size, kInt32),
    // Byte count in field 4; 8-aligned; padded to a whole number of 8 bytes.
    VOXLET_INPLACE(R, 5, activations, kInt8, 4, 8, 8, kRequired),
    VOXLET_SCALAR(R, 6, dvector_type, kUInt8, 0),
};

}  // namespace

VOXLET_DEFINE_SCHEMA(DeepVerifierSpeakerModel, schema_version(0), kFields);

}  // namespace voxlet
