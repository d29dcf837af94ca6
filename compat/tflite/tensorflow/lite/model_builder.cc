/*
 * Turns caller-owned bytes into a FlatBufferModel, or reports why not and returns null. The cheap
 * checks on length, alignment, size and identifier come first, then the optional extra verifier,
 * then the full FlatBuffers verification. The root table is looked up only after all of them pass.
 */
#include "tensorflow/lite/model_builder.h"

#include <cstdint>

#include "flatbuffers/flatbuffers.h"

namespace tflite {

namespace {

// Nesting depth and table count bounds of the FlatBuffers verifier: a real
// model nests 5 levels deep; the table bound caps the work on hostile bytes.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

}  // namespace

std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromBuffer(const char* caller_owned_buffer,
                                                                  size_t buffer_size,
                                                                  ErrorReporter* error_reporter) {
  // A null extra verifier skips only that step; the other checks still run.
  return VerifyAndBuildFromBuffer(caller_owned_buffer, buffer_size, nullptr, error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::VerifyAndBuildFromBuffer(
    const char* caller_owned_buffer, size_t buffer_size, TfLiteVerifier* extra_verifier,
    ErrorReporter* error_reporter) {
  // An explicit null falls back to the default, so the reports below and the finished model have a
  // reporter to use.
  if (error_reporter == nullptr) error_reporter = DefaultErrorReporter();
  // Root offset (4 bytes), identifier (4 bytes) and at least a table header.
  if (caller_owned_buffer == nullptr || buffer_size < 8) {
    error_reporter->Report("The model is too short (%d bytes) to be a TensorFlow Lite model.\n",
                           static_cast<int>(buffer_size));
    return nullptr;
  }
  // Scalars are read in place, so the bytes must be aligned for them.
  if (reinterpret_cast<uintptr_t>(caller_owned_buffer) % 4 != 0) {
    error_reporter->Report("The supplied buffer is not 4-bytes aligned");
    return nullptr;
  }
  // FlatBuffers offsets limit the buffer size, and this bound also keeps the cast to int for the
  // extra verifier from overflowing.
  if (buffer_size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    error_reporter->Report("The model is too large (%u bytes).\n",
                           static_cast<unsigned>(buffer_size));
    return nullptr;
  }
  // The identifier occupies bytes 4 to 7, which the minimum length of 8 guarantees are present.
  const char* id = caller_owned_buffer + 4;
  if (!flatbuffers::BufferHasIdentifier(caller_owned_buffer, tflite::ModelIdentifier())) {
    error_reporter->Report("Model provided has model identifier '%c%c%c%c', should be '%s'\n",
                           id[0], id[1], id[2], id[3], tflite::ModelIdentifier());
    return nullptr;
  }
  // The extra verifier runs before the structural check, so it cannot assume that offsets inside
  // the bytes are valid.
  if (extra_verifier != nullptr &&
      !extra_verifier->Verify(caller_owned_buffer, static_cast<int>(buffer_size),
                              error_reporter)) {
    error_reporter->Report("The model was not accepted by the extra verifier.\n");
    return nullptr;
  }
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(caller_owned_buffer),
                                 buffer_size, kMaxDepth, kMaxTables);
  if (!tflite::VerifyModelBuffer(verifier)) {
    error_reporter->Report("The model is not a valid Flatbuffer buffer");
    return nullptr;
  }
  const tflite::Model* model = tflite::GetModel(caller_owned_buffer);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FlatBufferModel>(
      new FlatBufferModel(caller_owned_buffer, buffer_size, model, error_reporter));
}

}  // namespace tflite
