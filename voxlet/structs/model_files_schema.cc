// Schema tables of the model files, and the codec's own list of schemas.
#include "voxlet/structs/model_files.h"
#include "voxlet/structs/schema_registry.h"
#include "voxlet/structs/speaker_model.h"

namespace voxlet {

namespace {

using H = MicroHotwordDataFile;
// Only config is required. A file that ends before field 254 still decodes, with a model id length
// of 0, and the hotword loader then skips the checksum.
constexpr FieldSchema kHotwordFileFields[] = {
    VOXLET_NESTED(H, 1, config, kRequired),
    VOXLET_OPTIONAL_NESTED(H, 2, hotword_nn_config),
    VOXLET_OPTIONAL_NESTED(H, 3, coarse_hotword_nn_config),
    VOXLET_OPTIONAL_NESTED(H, 4, speaker_id_nn_config),
    VOXLET_SCALAR(H, 5, minor_version, kInt32, 0),
    VOXLET_SCALAR(H, 254, model_id_length, kUInt16, 0),
    VOXLET_INPLACE(H, 255, model_id, kBytes, 254, 16, 0, kOptional),
};

using E = DnnEndpointerDataFile;
// Keep model_id last: model_file_seal writes the checksum over the file's final 23 bytes, which
// would hit any field placed after it.
constexpr FieldSchema kEndpointerFileFields[] = {
    VOXLET_NESTED(E, 1, config, kRequired),
    VOXLET_OPTIONAL_NESTED(E, 2, ep_nn_config),
    VOXLET_SCALAR(E, 254, model_id_length, kUInt16, 0),
    VOXLET_INPLACE(E, 255, model_id, kBytes, 254, 16, 0, kOptional),
};

}  // namespace

// The version is part of the header check, so a file marked 5 is refused; minor_version is an
// ordinary field.
VOXLET_DEFINE_SCHEMA(MicroHotwordDataFile,
                     schema_magic_version(kMicroHotwordDataFileMagic, kMicroHotwordDataFileVersion),
                     kHotwordFileFields);
VOXLET_DEFINE_SCHEMA(DnnEndpointerDataFile,
                     schema_magic_version(kDnnEndpointerDataFileMagic,
                                          kDnnEndpointerDataFileVersion),
                     kEndpointerFileFields);

SchemaList codec_schemas() {
  // Static, since the returned list points at it.
  static const StructSchema* const kAll[] = {
      &kMicroHotwordDataFileSchema,
      &kDnnEndpointerDataFileSchema,
      &kDeepVerifierSpeakerModelSchema,
  };
  return {kAll, sizeof kAll / sizeof kAll[0]};
}

}  // namespace voxlet
