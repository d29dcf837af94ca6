// Schema tables of the front end's configuration records.
#include "voxlet/structs/frontend_configs.h"
#include "voxlet/structs/schema_registry.h"

namespace voxlet {

namespace {

// Fields 2 to 5 are required and carry no trailing value; 1 and 6 carry one. Row 1 keeps id 1
// occupied, so the later ids stay as they are. Note that the upper limit has the lower id, 3, and
// the lower limit has 4.
constexpr FieldSchema kFilterbankFields[] = {
    VOXLET_SCALAR(FilterbankConfig, 1, bits_NOT_USED, kInt32, 12),
    VOXLET_SCALAR_REQ(FilterbankConfig, 2, channels, kInt32),
    VOXLET_SCALAR_REQ(FilterbankConfig, 3, upper_band_limit, kFloat32),
    VOXLET_SCALAR_REQ(FilterbankConfig, 4, lower_band_limit, kFloat32),
    VOXLET_SCALAR_REQ(FilterbankConfig, 5, output_scale, kInt32),
    VOXLET_SCALAR(FilterbankConfig, 6, use_sqrt_correction_scale, kInt32, 1),
};

// The rows mix kFloat32 and kInt32, and the form of the literal does not show which: row 5 is a
// float with a plain 0, like the integer rows 3 and 4.
constexpr FieldSchema kSpectralSubtractionFields[] = {
    VOXLET_SCALAR(SpectralSubtractionConfig, 1, smoothing, kFloat32, 0.04),
    VOXLET_SCALAR(SpectralSubtractionConfig, 2, min_signal_remaining, kFloat32, 0.05),
    VOXLET_SCALAR(SpectralSubtractionConfig, 3, clamping, kInt32, 0),
    VOXLET_SCALAR(SpectralSubtractionConfig, 4, smoothing_bits, kInt32, 0),
    VOXLET_SCALAR(SpectralSubtractionConfig, 5, alternate_smoothing, kFloat32, 0),
};

// Rows 2, 3 and 5 are kFloat32 although their values are written as whole numbers; max_snr, with
// the same 10 as max_noise_gain, is kInt32.
constexpr FieldSchema kAutoGainControlFields[] = {
    VOXLET_SCALAR(AutoGainControlConfig, 1, enabled, kInt32, 0),
    VOXLET_SCALAR(AutoGainControlConfig, 2, max_signal_gain, kFloat32, 30),
    VOXLET_SCALAR(AutoGainControlConfig, 3, max_noise_gain, kFloat32, 10),
    VOXLET_SCALAR(AutoGainControlConfig, 4, max_snr, kInt32, 10),
    VOXLET_SCALAR(AutoGainControlConfig, 5, buffer_ms, kFloat32, 100),
    VOXLET_SCALAR(AutoGainControlConfig, 6, ramp_step_ms, kInt32, 10),
};

// gain_bits is the one kInt16 row, so integer_fits would refuse a value such as 40000 for it.
constexpr FieldSchema kPcanAutoGainControlFields[] = {
    VOXLET_SCALAR(PcanAutoGainControlConfig, 1, mode, kInt32, 0),
    VOXLET_SCALAR(PcanAutoGainControlConfig, 2, strength, kFloat32, 0.95),
    VOXLET_SCALAR(PcanAutoGainControlConfig, 3, offset, kFloat32, 0.001),
    VOXLET_SCALAR(PcanAutoGainControlConfig, 4, gain_bits, kInt16, 21),
};

// Of the four nested records only filterbank_config is required. The other three are optional,
// which makes them pointer members, to be reached with load_pointer rather than as scalars. Ids 1
// to 12 are all taken, so a new field starts at 13.
constexpr FieldSchema kFrontendFields[] = {
    VOXLET_SCALAR_REQ(FrontendConfig, 1, frame_step_ms, kInt32),
    VOXLET_SCALAR_REQ(FrontendConfig, 2, frame_size_ms, kInt32),
    VOXLET_SCALAR_REQ(FrontendConfig, 3, window_preemp, kFloat32),
    VOXLET_SCALAR_REQ(FrontendConfig, 4, stacker_left_context, kInt32),
    VOXLET_SCALAR_REQ(FrontendConfig, 5, stacker_right_context, kInt32),
    VOXLET_SCALAR(FrontendConfig, 6, OBSOLETE_stacker_step, kInt32, 3),
    VOXLET_NESTED(FrontendConfig, 7, filterbank_config, kRequired),
    VOXLET_NESTED(FrontendConfig, 8, spectral_subtraction_config, kOptional),
    VOXLET_NESTED(FrontendConfig, 9, auto_gain_control_config, kOptional),
    VOXLET_SCALAR(FrontendConfig, 10, auto_scale_fft_input, kInt32, 0),
    VOXLET_NESTED(FrontendConfig, 11, pcan_auto_gain_control_config, kOptional),
    VOXLET_SCALAR(FrontendConfig, 12, apply_log_to_filterbank_output, kInt32, 1),
};

// The two contexts are required and kInt16, whereas the stacker contexts of FrontendConfig are
// kInt32: 40000 fits there but not here.
constexpr FieldSchema kFrontendToNNInputStackerFields[] = {
    VOXLET_SCALAR_REQ(FrontendToNNInputStackerConfig, 1, stacked_frame_left_context, kInt16),
    VOXLET_SCALAR_REQ(FrontendToNNInputStackerConfig, 2, stacked_frame_right_context, kInt16),
    VOXLET_SCALAR(FrontendToNNInputStackerConfig, 3, stacked_frame_step, kInt32, 0),
    VOXLET_SCALAR(FrontendToNNInputStackerConfig, 4, rewind_steps, kInt32, 0),
    VOXLET_SCALAR(FrontendToNNInputStackerConfig, 5, process_steps, kInt32, 1),
};

// Since stacker is required and its own two contexts are too, those two values are the least this
// record has to supply. The channel count is kUInt8, which integer_fits holds to 0 through 255.
constexpr FieldSchema kFrontendToNNInputFields[] = {
    VOXLET_NESTED(FrontendToNNInputConfig, 1, stacker, kRequired),
    VOXLET_SCALAR(FrontendToNNInputConfig, 2, num_nn_input_channels, kUInt8, 1),
};

}  // namespace

// Each definition ties a record type to its table by name, so a table paired with the wrong record
// would describe members at another type's offsets.
VOXLET_DEFINE_SCHEMA(FilterbankConfig, kNoHeader, kFilterbankFields);
VOXLET_DEFINE_SCHEMA(SpectralSubtractionConfig, kNoHeader, kSpectralSubtractionFields);
VOXLET_DEFINE_SCHEMA(AutoGainControlConfig, kNoHeader, kAutoGainControlFields);
VOXLET_DEFINE_SCHEMA(PcanAutoGainControlConfig, kNoHeader, kPcanAutoGainControlFields);
VOXLET_DEFINE_SCHEMA(FrontendConfig, kNoHeader, kFrontendFields);
VOXLET_DEFINE_SCHEMA(FrontendToNNInputStackerConfig, kNoHeader, kFrontendToNNInputStackerFields);
VOXLET_DEFINE_SCHEMA(FrontendToNNInputConfig, kNoHeader, kFrontendToNNInputFields);

SchemaList frontend_config_schemas() {
  // The array is static so that it outlives the call. A schema added above has to be entered here
  // as well to be part of the returned list.
  static const StructSchema* const kAll[] = {
      &kFrontendConfigSchema,
      &kFilterbankConfigSchema,
      &kSpectralSubtractionConfigSchema,
      &kAutoGainControlConfigSchema,
      &kPcanAutoGainControlConfigSchema,
      &kFrontendToNNInputConfigSchema,
      &kFrontendToNNInputStackerConfigSchema,
  };
  // Seven pointers give a count of 7, worked out from the array itself, so adding an entry updates
  // it.
  return {kAll, sizeof kAll / sizeof kAll[0]};
}

}  // namespace voxlet
