// Schema tables of the echo canceller's configuration records: the stream, the
// aligner and the erasers.
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/schema_registry.h"

namespace voxlet {

namespace {

// The table still has one row, an int32 member, which also keeps the array from having zero
// length, something C++ does not allow.
constexpr FieldSchema kEmptyStructFields[] = {
    VOXLET_SCALAR(EmptyStruct, 1, empty_field, kInt32, 0),
};

// The second macro argument is the field's id. field_index returns the first match, so an id
// repeated within one table would hide the later row.
constexpr FieldSchema kCrossCorrelationFields[] = {
    VOXLET_SCALAR(CrossCorrelationConfig, 1, max_lag, kInt32, 2),
    VOXLET_SCALAR(CrossCorrelationConfig, 2, forgetting_factor, kFloat32, 0.99),
};

// Rows 2 and 5 are kInt16, a type integer_fits holds to -32768 through 32767; a larger value needs
// a wider type here.
constexpr FieldSchema kSubbandEraserFields[] = {
    VOXLET_NESTED(SubbandEraserConfig, 1, cross_correlation_config, kOptional),
    VOXLET_SCALAR(SubbandEraserConfig, 2, predictor_order, kInt16, 3),
    VOXLET_SCALAR(SubbandEraserConfig, 3, update_rate, kInt32, 30),
    VOXLET_SCALAR(SubbandEraserConfig, 4, threshold, kInt32, 0),
    VOXLET_SCALAR(SubbandEraserConfig, 5, prediction_coefficient_history_ms, kInt16, 0),
};

// There is no field 1.
constexpr FieldSchema kLPCEraserFields[] = {
    VOXLET_NESTED(LPCEraserConfig, 2, subband_eraser_config, kOptional),
};

// additional_config (4) is the record that eraser_type (3) names.
constexpr SelectorCase kEraserAdditionalConfigCases[] = {
    {kEraserTypeOriginal, &kEmptyStructSchema},
    {kEraserTypeLpc, &kLPCEraserConfigSchema},
};

// The 3 in row 4 refers to eraser_type by its id, not by its position, so renumbering that row
// means changing both places. For example, kEraserTypeLpc in field 3 selects the LPCEraserConfig
// schema for field 4, while kEraserTypeOriginal selects EmptyStruct.
constexpr FieldSchema kEraserFields[] = {
    VOXLET_SCALAR(EraserConfig, 1, support_ms, kInt32, 128),
    VOXLET_SCALAR(EraserConfig, 2, frequency_smoothing_iterations, kInt32, 3),
    VOXLET_SCALAR(EraserConfig, 3, eraser_type, kUInt8, kEraserTypeOriginal),
    VOXLET_SELECTED(EraserConfig, 4, additional_config, 3, kEraserAdditionalConfigCases,
                    kOptional),
    VOXLET_SCALAR(EraserConfig, 5, eraser_data_type, kUInt8, kEraserDataFloat),
};

constexpr FieldSchema kAlignerFields[] = {
    VOXLET_SCALAR(AlignerConfig, 1, min_reference_signal_ms, kInt32, 1200),
    VOXLET_SCALAR(AlignerConfig, 2, max_reference_signal_ms, kInt32, 1200),
    VOXLET_SCALAR(AlignerConfig, 3, min_mixed_signal_ms, kInt32, 900),
    VOXLET_SCALAR(AlignerConfig, 4, max_mixed_signal_ms, kInt32, 900),
    VOXLET_SCALAR(AlignerConfig, 5, latch_threshold, kFloat32, 0.14),
    VOXLET_SCALAR(AlignerConfig, 6, signal_step_ms, kInt32, 100),
    VOXLET_SCALAR(AlignerConfig, 7, slide_reference_signal, kInt32, 0),
};

// Row 4 carries -1, so its type has to stay signed: integer_fits accepts -1 for kInt32 but refuses
// it for kUInt32.
constexpr FieldSchema kEchoCancellerFields[] = {
    VOXLET_NESTED(EchoCancellerConfig, 1, aligner_config, kOptional),
    VOXLET_NESTED(EchoCancellerConfig, 2, eraser_config, kOptional),
    VOXLET_SCALAR(EchoCancellerConfig, 3, sample_buffer_history_ms, kInt32, 64),
    VOXLET_SCALAR(EchoCancellerConfig, 4, precomputed_alignment, kInt32, -1),
};

}  // namespace

// The case table above can take the addresses of schemas defined only from here on because the
// included header declares them.
VOXLET_DEFINE_SCHEMA(EmptyStruct, kNoHeader, kEmptyStructFields);
VOXLET_DEFINE_SCHEMA(CrossCorrelationConfig, kNoHeader, kCrossCorrelationFields);
VOXLET_DEFINE_SCHEMA(SubbandEraserConfig, kNoHeader, kSubbandEraserFields);
VOXLET_DEFINE_SCHEMA(LPCEraserConfig, kNoHeader, kLPCEraserFields);
VOXLET_DEFINE_SCHEMA(EraserConfig, kNoHeader, kEraserFields);
VOXLET_DEFINE_SCHEMA(AlignerConfig, kNoHeader, kAlignerFields);
VOXLET_DEFINE_SCHEMA(EchoCancellerConfig, kNoHeader, kEchoCancellerFields);

SchemaList echo_canceller_config_schemas() {
  // Static storage keeps the array alive after the return, so a list that refers to it stays
  // valid. A schema defined above but left out here would be absent from the list.
  static const StructSchema* const kAll[] = {
      &kEchoCancellerConfigSchema,
      &kAlignerConfigSchema,
      &kEraserConfigSchema,
      &kEmptyStructSchema,
      &kLPCEraserConfigSchema,
      &kSubbandEraserConfigSchema,
      &kCrossCorrelationConfigSchema,
  };
  // The count follows the array: seven pointers of 8 bytes give 56 / 8 = 7, so a new entry needs
  // no second edit.
  return {kAll, sizeof kAll / sizeof kAll[0]};
}

}  // namespace voxlet
