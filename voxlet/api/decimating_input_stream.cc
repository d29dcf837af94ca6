// Native methods of com.sorvek.voxlet.DecimatingInputStream.
//
// The Java side owns both buffers: it writes 16-bit input into `input`, calls
// nativeProcess, receives decimated samples in `output`, and finds the
// unconsumed tail of the input moved to the front of `input`, its size in
// bytes in the field inputBufferWritePos.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "voxlet/api/jni_bridge.h"
#include "voxlet/base/arena.h"
#include "voxlet/decimation/decimator.h"

namespace voxlet {
namespace {

constexpr int kRatioDigits = 4;

// The native instance: a zero-filled system allocation embedding its arena.
struct DecimatorInstance {
  DecimationData data;
  DecimationState state;
  // Looked up once in nativeNew and reused by each nativeProcess call.
  jfieldID input_buffer_write_pos;
  Arena arena;
};

// A handle is the instance's address widened to jlong. Zero stands for no instance, so the entry
// points test for it before converting.
DecimatorInstance* from_handle(jlong handle) {
  return reinterpret_cast<DecimatorInstance*>(static_cast<intptr_t>(handle));
}

// The arena's bookkeeping lies inside the instance, so it has to be released before the instance
// is freed. Call this only once arena_init_heap has succeeded.
void destroy(DecimatorInstance* instance) {
  arena_release(&instance->arena);
  free(instance);
}

}  // namespace
}  // namespace voxlet

using voxlet::DecimatorInstance;
namespace jni = voxlet::jni;

extern "C" {

// Builds the instance in dependency order: field id, arena, decimation data, then the state that
// is sized from that data. Each failure undoes what exists so far, leaves a Java exception pending
// and returns 0.
JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_DecimatingInputStream_nativeNew(
    JNIEnv* env, jclass clazz, jint inputSampleRate, jint outputSampleRate,
    jint idealBufferSize) {
  if (inputSampleRate <= 0) {
    jni::throw_illegal_argument(env, "inputSampleRate must be positive");
    return 0;
  }
  if (outputSampleRate >= inputSampleRate) {
    jni::throw_illegal_argument(env, "outputSampleRate must be less than inputSampleRate");
    return 0;
  }
  // The rate search needs a positive output rate.
  if (outputSampleRate <= 0) {
    jni::throw_illegal_argument(env, "outputSampleRate must be positive");
    return 0;
  }
  if (idealBufferSize <= 0) {
    jni::throw_illegal_argument(env, "idealBufferSize must be greater than 0");
    return 0;
  }
  auto* instance = static_cast<DecimatorInstance*>(calloc(1, sizeof(DecimatorInstance)));
  if (instance == nullptr) {
    jni::throw_out_of_memory(env, "Failed to allocate native decimator");
    return 0;
  }
  instance->input_buffer_write_pos = jni::get_field_or_throw(
      env, clazz, "DecimatingInputStream", "inputBufferWritePos", "I");
  // No arena exists yet, so a plain free is enough. The lookup has already thrown, which is why
  // nothing is thrown here.
  if (instance->input_buffer_write_pos == nullptr) {
    free(instance);
    return 0;
  }
  if (!voxlet::arena_init_heap(&instance->arena)) {
    free(instance);
    jni::throw_out_of_memory(env, "Failed to allocate native decimator data.");
    return 0;
  }
  voxlet::DecimationParams params;
  voxlet::decimation_params_from_rates(inputSampleRate, outputSampleRate, voxlet::kRatioDigits, &params);
  // From here on the arena holds memory, so failures go through destroy instead of free.
  if (voxlet::decimation_data_alloc(&params, &instance->data, &instance->arena) == nullptr) {
    voxlet::destroy(instance);
    jni::throw_out_of_memory(env, "Failed to allocate native decimator data.");
    return 0;
  }
  if (voxlet::decimation_state_alloc(&instance->data, idealBufferSize, &instance->state,
                                     &instance->arena) == nullptr) {
    voxlet::destroy(instance);
    jni::throw_out_of_memory(env, "Failed to allocate native decimator state.");
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(instance));
}

JNIEXPORT jlong JNICALL
Java_com_sorvek_voxlet_DecimatingInputStream_nativeGetExtraSamplesNeededInInput(JNIEnv* env,
                                                                                jobject,
                                                                                jlong handle) {
  if (handle == 0) {
    jni::throw_illegal_state(env, "DecimatingInputStream has been closed");
    return 0;
  }
  // Only the fixed decimation data is consulted, so the answer does not depend on how much audio
  // has been processed.
  return voxlet::extra_samples_needed(&voxlet::from_handle(handle)->data);
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_DecimatingInputStream_nativeClose(JNIEnv*, jobject,
                                                                               jlong handle) {
  // Closing a zero handle does nothing. Any other handle is dead after this call, and the Java
  // side must not pass it again.
  if (handle == 0) return;
  voxlet::destroy(voxlet::from_handle(handle));
}

// Validates the arguments, decimates until no more progress is possible, then reports the leftover
// input through the field and the output size in bytes through the return value. Failures return 0
// with the field untouched.
JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_DecimatingInputStream_nativeProcess(
    JNIEnv* env, jobject thiz, jlong handle, jbyteArray input, jint inputLength,
    jbyteArray output, jint outputOffset, jint outputLength) {
  if (handle == 0) {
    jni::throw_illegal_state(env, "DecimatingInputStream has been closed");
    return 0;
  }
  if (input == nullptr) {
    jni::throw_illegal_argument(env, "input buffer can not be null");
    return 0;
  }
  // The chain stops at the first failed check, so one call raises at most one of these exceptions.
  if (!jni::check_even(env, inputLength, "inputLength is not a multiple of 2") ||
      !jni::check_not_negative(env, inputLength, "inputLength") ||
      !jni::check_within(env, input, 0, inputLength,
                         "inputLength is greater than the length of the input")) {
    return 0;
  }
  if (output == nullptr) {
    jni::throw_illegal_argument(env, "output buffer can not be null");
    return 0;
  }
  if (!jni::check_even(env, outputOffset, "outputOffset is not a multiple of 2") ||
      !jni::check_not_negative(env, outputOffset, "outputOffset") ||
      !jni::check_even(env, outputLength, "outputLength is not a multiple of 2") ||
      !jni::check_not_negative(env, outputLength, "outputLength") ||
      !jni::check_within(env, output, outputOffset, outputLength,
                         "outputLength + outputOffset is greater than the length of the output")) {
    return 0;
  }
  DecimatorInstance* instance = voxlet::from_handle(handle);
  int32_t unconsumed = 0;
  int32_t total_produced = 0;
  {
    // The inner block destroys both PinnedBytes before SetIntField runs, so no array is still held
    // during that JNI call.
    jni::PinnedBytes in(env, input, 0);
    if (!in.ok()) return 0;
    jni::PinnedBytes out(env, output, 0);
    if (!out.ok()) return 0;
    const int16_t* samples = in.samples();
    int32_t sample_count = inputLength / 2;
    // outputOffset is in bytes, whereas capacity and the counters below are in 16-bit samples.
    int16_t* room = out.samples(outputOffset);
    int32_t capacity = outputLength / 2;
    int32_t total_consumed = 0;
    // One call may take only part of the input, so the loop repeats until a pass neither consumes
    // nor produces. With 10 samples, a first pass that takes 6 and yields 2, then an idle pass,
    // leaves unconsumed at 4 and total_produced at 2.
    for (;;) {
      int32_t consumed = 0;
      int32_t produced = 0;
      voxlet::decimate(samples + total_consumed, sample_count - total_consumed, &instance->data,
                       &instance->state, &consumed, room + total_produced,
                       capacity - total_produced, &produced);
      if (consumed == 0 && produced == 0) break;
      total_consumed += consumed;
      total_produced += produced;
    }
    unconsumed = sample_count - total_consumed;
    // The tail can overlap its destination: after 2 of 8 samples are consumed, the 6 left move
    // down by only 2. That requires memmove rather than memcpy.
    memmove(in.bytes(), samples + total_consumed, static_cast<size_t>(unconsumed) * 2);
  }
  // The field counts bytes, so 4 samples left over store 8, the position right behind the kept
  // tail.
  env->SetIntField(thiz, instance->input_buffer_write_pos, unconsumed * 2);
  return static_cast<jlong>(total_produced) * 2;
}

}  // extern "C"
