// Schema tables of the hotword detector's configuration records.
#include "voxlet/structs/hotword_configs.h"
#include "voxlet/structs/schema_registry.h"

namespace voxlet {

namespace {

// A float threshold of exactly -1.0 means "not set".
constexpr FieldSchema kThresholdTableEntryFields[] = {
    VOXLET_SCALAR_REQ(ThresholdTableEntryConfig, 1, threshold, kFloat32),
    VOXLET_SCALAR(ThresholdTableEntryConfig, 2, lower_threshold, kFloat32, -1.0),
    VOXLET_SCALAR(ThresholdTableEntryConfig, 3, enrollment_threshold, kFloat32, -1.0),
    VOXLET_SCALAR(ThresholdTableEntryConfig, 4, near_miss_threshold, kFloat32, -1.0),
    VOXLET_SCALAR(ThresholdTableEntryConfig, 5, cleaner_low_threshold, kFloat32, -1.0),
};

// Target ids are int16, 2-byte aligned; the phrase is unaligned text whose byte
// count (251) precedes it. Neither is padded.
constexpr FieldSchema kHotwordFields[] = {
    VOXLET_SCALAR_REQ(HotwordConfig, 1, threshold, kFloat32),
    VOXLET_SCALAR_REQ(HotwordConfig, 2, num_targets, kInt16),
    VOXLET_INPLACE(HotwordConfig, 3, target_ids, kInt16, 2, 2, 0, kRequired),
    VOXLET_SCALAR(HotwordConfig, 251, phrase_size, kInt32, 0),
    VOXLET_INPLACE(HotwordConfig, 4, phrase, kBytes, 251, 1, 0, kOptional),
    VOXLET_SCALAR(HotwordConfig, 5, lower_threshold, kFloat32, -1.0),
    VOXLET_SCALAR(HotwordConfig, 6, enrollment_threshold, kFloat32, -1.0),
    VOXLET_SCALAR(HotwordConfig, 7, score_target_id, kInt16, -1),
    VOXLET_SCALAR(HotwordConfig, 8, near_miss_threshold, kFloat32, -1.0),
    VOXLET_SCALAR(HotwordConfig, 9, near_miss_min_frame_separation, kInt32, -1),
    VOXLET_SCALAR(HotwordConfig, 10, near_miss_max_frame_separation, kInt32, -1),
    VOXLET_SCALAR(HotwordConfig, 11, hotword_score_history_size, kInt32, 0),
    VOXLET_SCALAR(HotwordConfig, 12, threshold_table_size, kInt16, 0),
    VOXLET_STRUCT_ARRAY(HotwordConfig, 13, threshold_table_config, 12, kOptional),
    VOXLET_SCALAR(HotwordConfig, 14, cleaner_low_threshold, kFloat32, -1.0),
};

// Neither field has a default, so a target record must carry both the smoothing window and the
// threshold.
constexpr FieldSchema kTargetFields[] = {
    VOXLET_SCALAR_REQ(TargetConfig, 1, smoothing_window_size, kInt16),
    VOXLET_SCALAR_REQ(TargetConfig, 2, threshold, kFloat32),
};

// The slider factors are int16, 16-byte aligned, not padded.
constexpr FieldSchema kDeepHotwordFields[] = {
    VOXLET_SCALAR_REQ(DeepHotwordConfig, 1, num_hotwords, kInt32),
    VOXLET_SCALAR_REQ(DeepHotwordConfig, 2, num_targets, kInt32),
    VOXLET_STRUCT_ARRAY(DeepHotwordConfig, 3, hotwords, 1, kRequired),
    VOXLET_STRUCT_ARRAY(DeepHotwordConfig, 4, targets, 2, kRequired),
    VOXLET_SCALAR_REQ(DeepHotwordConfig, 5, sliding_window_size, kInt32),
    VOXLET_SCALAR(DeepHotwordConfig, 6, num_slider_threshold_adjustment_factors, kInt16, 0),
    VOXLET_INPLACE(DeepHotwordConfig, 7, slider_threshold_adjustment_factors, kInt16, 6, 16, 0,
                   kOptional),
};

// All three fields are optional with default 0. An interval that omits a boundary therefore
// decodes with 0 there, the same as one that stores 0.
constexpr FieldSchema kConfidenceIntervalFields[] = {
    VOXLET_SCALAR(ConfidenceIntervalConfig, 1, label, kInt32, 0),
    VOXLET_SCALAR(ConfidenceIntervalConfig, 2, left_boundary_inclusive, kFloat32, 0),
    VOXLET_SCALAR(ConfidenceIntervalConfig, 3, right_boundary_exclusive, kFloat32, 0),
};

// Only threshold is required. The two other thresholds default to 1.0 here, not to the -1.0 that
// marks an unset threshold in the hotword records, while the rewind fields default to -1. The
// interval array (10) takes its element count from field 9, which must stay ahead of it in the
// table. The two OBSOLETE fields still hold ids 4 and 7, so these ids are not free for new fields.
constexpr FieldSchema kDeepVerifierFields[] = {
    VOXLET_SCALAR(DeepVerifierConfig, 1, id, kInt64, 0),
    VOXLET_SCALAR_REQ(DeepVerifierConfig, 2, threshold, kFloat32),
    VOXLET_SCALAR(DeepVerifierConfig, 3, dvector_type, kUInt8, 0),
    VOXLET_SCALAR(DeepVerifierConfig, 4, OBSOLETE_rewind_frames, kInt32, -1),
    VOXLET_SCALAR(DeepVerifierConfig, 5, adaptation_threshold, kFloat32, 1.0),
    VOXLET_SCALAR(DeepVerifierConfig, 6, authentication_threshold, kFloat32, 1.0),
    VOXLET_SCALAR(DeepVerifierConfig, 7, OBSOLETE_unstacked_rewind_frames, kInt32, -1),
    VOXLET_SCALAR(DeepVerifierConfig, 8, max_voice_unlock_impostor_attempts, kInt8, 0),
    VOXLET_SCALAR(DeepVerifierConfig, 9, num_intervals, kInt32, 0),
    VOXLET_STRUCT_ARRAY(DeepVerifierConfig, 10, intervals, 9, kOptional),
    VOXLET_SCALAR(DeepVerifierConfig, 11, offset_from_last_hotword_target_for_rewind, kInt32, -1),
};

// Optional records are the single byte 255 when absent.
constexpr FieldSchema kMicroHotwordFields[] = {
    VOXLET_SCALAR(MicroHotwordConfig, 1, flags, kInt32, 0),
    VOXLET_NESTED(MicroHotwordConfig, 2, frontend_config, kRequired),
    VOXLET_NESTED(MicroHotwordConfig, 3, hotword_config, kRequired),
    VOXLET_OPTIONAL_NESTED(MicroHotwordConfig, 4, speaker_id_config),
    VOXLET_OPTIONAL_NESTED(MicroHotwordConfig, 5, coarse_hotword_config),
    VOXLET_SCALAR(MicroHotwordConfig, 6, rewind_frames, kInt32, 0),
    VOXLET_SCALAR(MicroHotwordConfig, 7, coarse_pad_frames, kInt32, 0),
    VOXLET_SCALAR(MicroHotwordConfig, 8, audio_pad_ms, kInt32, 0),
    VOXLET_SCALAR(MicroHotwordConfig, 9, maximum_audio_preamble_ms, kInt32, 2000),
    VOXLET_OPTIONAL_NESTED(MicroHotwordConfig, 10, hotword_frontend_to_nn_input),
    VOXLET_OPTIONAL_NESTED(MicroHotwordConfig, 11, speaker_id_frontend_to_nn_input),
    VOXLET_OPTIONAL_NESTED(MicroHotwordConfig, 12, coarse_hotword_frontend_to_nn_input),
};

}  // namespace

// None of the records defined here has a magic or version number of its own, so the reader knows
// them only by their place in an enclosing record. The version check is left to the file struct
// that embeds MicroHotwordConfig.
VOXLET_DEFINE_SCHEMA(ThresholdTableEntryConfig, kNoHeader, kThresholdTableEntryFields);
// The number of threshold table records comes from field 12: with threshold_table_size 3, field 13
// holds three ThresholdTableEntryConfig records. The default of 0 goes with a missing table.
VOXLET_DEFINE_SCHEMA(HotwordConfig, kNoHeader, kHotwordFields);
VOXLET_DEFINE_SCHEMA(TargetConfig, kNoHeader, kTargetFields);
// Two separate counts size the two record arrays: num_hotwords 2 and num_targets 5 mean two
// HotwordConfig records in field 3 and five TargetConfig records in field 4. Both counts and both
// arrays are required, whereas the slider factors may be left out together with their count.
VOXLET_DEFINE_SCHEMA(DeepHotwordConfig, kNoHeader, kDeepHotwordFields);
VOXLET_DEFINE_SCHEMA(ConfidenceIntervalConfig, kNoHeader, kConfidenceIntervalFields);
VOXLET_DEFINE_SCHEMA(DeepVerifierConfig, kNoHeader, kDeepVerifierFields);
// The outermost record of this group, stored by value as field 1 of MicroHotwordDataFile. Its
// frontend and hotword records must be present; the speaker id, coarse hotword and nn-input
// records may each be absent. A missing maximum_audio_preamble_ms becomes 2000, the only scalar
// here whose default is not 0.
VOXLET_DEFINE_SCHEMA(MicroHotwordConfig, kNoHeader, kMicroHotwordFields);

// Hands out the schemas defined above, with a containing record listed ahead of the records it
// holds. The list is kept by hand: a new record needs its table, its VOXLET_DEFINE_SCHEMA line and
// an entry here, and leaving out the entry still compiles.
SchemaList hotword_config_schemas() {
  // Static because the result refers to this array after the function has returned; an automatic
  // array would be gone by then.
  static const StructSchema* const kAll[] = {
      &kMicroHotwordConfigSchema,
      &kDeepHotwordConfigSchema,
      &kHotwordConfigSchema,
      &kThresholdTableEntryConfigSchema,
      &kTargetConfigSchema,
      &kDeepVerifierConfigSchema,
      &kConfidenceIntervalConfigSchema,
  };
  // The count follows the initializer, so adding an entry needs no second edit. This works only
  // while kAll is a true array: with 8-byte pointers, 56 / 8 gives 7.
  return {kAll, sizeof kAll / sizeof kAll[0]};
}

}  // namespace voxlet
