// Native methods of com.sorvek.voxlet.EchoCancellingInputStream.
//
// Java owns three arrays: the mixed (microphone) input, the reference input
// and the output. nativeProcess uses the first mixedBytesRead / referenceBytesRead
// bytes of the inputs, moves what it did not take to their fronts and stores
// the remaining byte counts in mixedInputBufferWritePos and
// referenceInputBufferWritePos, together with the aligner's latch and
// alignment index; it returns the output bytes written, or -1 when nothing
// happened at all.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "voxlet/api/jni_bridge.h"
#include "voxlet/base/arena.h"
#include "voxlet/echo_canceller/echo_canceller.h"
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/reader.h"

namespace voxlet {
namespace {

constexpr const char* kClosed = "EchoCancellingInputStream has been closed";

// The native instance: a zero-filled system allocation embedding its arena.
struct EchoCancellerInstance {
  // The four field ids are resolved in nativeNew, so nativeProcess does no lookups by name.
  jfieldID reference_input_buffer_write_pos;
  jfieldID mixed_input_buffer_write_pos;
  jfieldID latched;
  jfieldID alignment_index;
  // The arena's copy of the serialized configuration. It stays allocated as long as config, which
  // is parsed from it.
  uint8_t* config_bytes;
  uint32_t config_length;
  EchoCancellerConfig config;
  // The data is built from config and the state from data, all by address, so the instance must
  // stay where calloc placed it.
  EchoCancellerData data;
  EchoCancellerState state;
  Arena arena;
};

// The handle is the instance's own address; callers rule out zero first.
EchoCancellerInstance* from_handle(jlong handle) {
  return reinterpret_cast<EchoCancellerInstance*>(static_cast<intptr_t>(handle));
}

// The arena is embedded in the instance, so its blocks go first and the memory holding it last.
// Needs an arena that was successfully initialized.
void destroy(EchoCancellerInstance* instance) {
  arena_release(&instance->arena);
  free(instance);
}

// The output range checks shared by nativeProcess and nativeFlush.
bool output_ok(JNIEnv* env, jbyteArray output, jint offset, jint size) {
  if (output == nullptr) {
    jni::throw_illegal_argument(env, "output cannot be null");
    return false;
  }
  // Evaluation stops at the first failed check, leaving a single exception pending. Offset and
  // size are each shown to be even and not negative before their range is compared with the array.
  return jni::check_even(env, offset, "outputByteOffset is not a multiple of 2") &&
         jni::check_not_negative(env, offset, "outputByteOffset") &&
         jni::check_even(env, size, "outputSizeBytes is not a multiple of 2") &&
         jni::check_not_negative(env, size, "outputSizeBytes") &&
         jni::check_within(env, output, offset, size,
                           "outputByteOffset + outputSizeBytes is greater than the length of output");
}

}  // namespace
}  // namespace voxlet

using voxlet::EchoCancellerInstance;
namespace jni = voxlet::jni;

extern "C" {

// Resolves the fields, copies and parses the configuration, then allocates data and state. Any
// failure releases what was built, throws and returns 0, so a handle other than zero refers to a
// complete instance.
JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_EchoCancellingInputStream_nativeNew(
    JNIEnv* env, jclass clazz, jbyteArray echoCancellerConfig, jint sampleRate) {
  if (echoCancellerConfig == nullptr) {
    jni::throw_illegal_argument(env, "echoCancellerConfig cannot be null");
    return 0;
  }
  auto* instance = static_cast<EchoCancellerInstance*>(calloc(1, sizeof(EchoCancellerInstance)));
  if (instance == nullptr) {
    jni::throw_out_of_memory(env, "Failed to allocate echo canceller");
    return 0;
  }
  const char* kClass = "EchoCancellingInputStream";
  // The chain ends at the first field that cannot be found: if "latched" is missing,
  // "alignmentIndex" is never looked up. The helper has thrown by then, so the branch only frees.
  if ((instance->reference_input_buffer_write_pos = jni::get_field_or_throw(
           env, clazz, kClass, "referenceInputBufferWritePos", "I")) == nullptr ||
      (instance->mixed_input_buffer_write_pos =
           jni::get_field_or_throw(env, clazz, kClass, "mixedInputBufferWritePos", "I")) == nullptr ||
      (instance->latched = jni::get_field_or_throw(env, clazz, kClass, "latched", "Z")) == nullptr ||
      (instance->alignment_index =
           jni::get_field_or_throw(env, clazz, kClass, "alignmentIndex", "I")) == nullptr) {
    free(instance);
    return 0;
  }
  if (!voxlet::arena_init_heap(&instance->arena)) {
    // Plain free, because destroy expects an initialized arena. Later failures use destroy.
    free(instance);
    jni::throw_out_of_memory(env, "Failed to allocate echo canceller data");
    return 0;
  }
  const jsize length = env->GetArrayLength(echoCancellerConfig);
  // A block of at least one byte, so that an empty configuration has an address.
  instance->config_bytes = static_cast<uint8_t*>(voxlet::arena_alloc(
      &instance->arena, voxlet::kArenaAlign, length > 0 ? static_cast<size_t>(length) : 1, 1));
  if (instance->config_bytes == nullptr) {
    voxlet::destroy(instance);
    jni::throw_out_of_memory(env, "Failed to allocate echo canceller data");
    return 0;
  }
  instance->config_length = static_cast<uint32_t>(length);
  // An empty array skips the copy but still goes to the parser, as a source of length 0.
  if (length > 0) {
    env->GetByteArrayRegion(echoCancellerConfig, 0, length,
                            reinterpret_cast<jbyte*>(instance->config_bytes));
  }
  voxlet::ByteSource source = voxlet::byte_source(instance->config_bytes, instance->config_length);
  int ok = 0;
  // The parser has two ways to fail, a null result or ok left at 0, and both must be checked.
  // Either one is blamed on the caller's bytes, hence an illegal argument rather than out of
  // memory.
  if (voxlet::read_struct(&source, &instance->config, &ok, &instance->arena) == nullptr || !ok) {
    voxlet::destroy(instance);
    jni::throw_illegal_argument(env, "Failed to parse echo canceller config");
    return 0;
  }
  if (voxlet::echo_canceller_data_alloc(sampleRate, &instance->config, &instance->data,
                                        &instance->arena) == nullptr) {
    voxlet::destroy(instance);
    jni::throw_out_of_memory(env, "Failed to allocate EchoCancellerData");
    return 0;
  }
  // Needs the finished data, so it cannot move above the previous allocation.
  if (voxlet::echo_canceller_state_alloc(&instance->data, &instance->state, &instance->arena) ==
      nullptr) {
    voxlet::destroy(instance);
    jni::throw_out_of_memory(env, "Failed to allocate EchoCancellerState");
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(instance));
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_EchoCancellingInputStream_nativeClose(JNIEnv*, jobject,
                                                                                   jlong handle) {
  // Zero is accepted and ignored. Any other value must come from nativeNew and be closed only
  // once, since the instance is gone afterwards.
  if (handle == 0) return;
  voxlet::destroy(voxlet::from_handle(handle));
}

// Makes a single pass over the input: check the arguments, pin the arrays, cancel, shift the
// leftovers to the front, then publish the new state in the Java fields. A rejected argument or a
// failed pin returns 0 and leaves fields and buffers as they were.
JNIEXPORT jint JNICALL Java_com_sorvek_voxlet_EchoCancellingInputStream_nativeProcess(
    JNIEnv* env, jobject thiz, jlong handle, jbyteArray mixedInput, jint mixedBytesRead,
    jbyteArray referenceInput, jint referenceBytesRead, jbyteArray output, jint outputByteOffset,
    jint outputSizeBytes) {
  if (handle == 0) {
    jni::throw_illegal_state(env, voxlet::kClosed);
    return 0;
  }
  if (mixedInput == nullptr) {
    jni::throw_illegal_argument(env, "mixedInput can not be null");
    return 0;
  }
  if (referenceInput == nullptr) {
    jni::throw_illegal_argument(env, "referenceInput cannot be null");
    return 0;
  }
  // Runs left to right and stops at the first failure. The counts are known to be even here, so
  // the halving further down loses nothing.
  if (!jni::check_even(env, mixedBytesRead, "mixedBytesRead is not a multiple of 2") ||
      !jni::check_not_negative(env, mixedBytesRead, "mixedBytesRead") ||
      !jni::check_even(env, referenceBytesRead, "referenceBytesRead is not a multiple of 2") ||
      !jni::check_not_negative(env, referenceBytesRead, "referenceBytesRead") ||
      !voxlet::output_ok(env, output, outputByteOffset, outputSizeBytes) ||
      !jni::check_within(env, mixedInput, 0, mixedBytesRead,
                         "mixedBytesRead is greater than the length of mixedInput") ||
      !jni::check_within(env, referenceInput, 0, referenceBytesRead,
                         "referenceBytesRead is greater than the length of referenceInput")) {
    return 0;
  }
  EchoCancellerInstance* instance = voxlet::from_handle(handle);
  // Taken before processing, because echo_canceller_process may change the latch and the return
  // value depends on whether it did.
  const int32_t latched_before = instance->state.aligner_result.latched;
  int32_t written = 0;
  int32_t mixed_left = 0;
  int32_t reference_left = 0;
  {
    // All three arrays are held only inside this block. An early return or the closing brace
    // destroys the pins, so the field updates below run without them.
    jni::PinnedBytes mixed(env, mixedInput, 0);
    if (!mixed.ok()) return 0;
    jni::PinnedBytes out(env, output, 0);
    if (!out.ok()) return 0;
    jni::PinnedBytes reference(env, referenceInput, 0);
    if (!reference.ok()) return 0;
    const int32_t mixed_count = mixedBytesRead / 2;
    const int32_t reference_count = referenceBytesRead / 2;
    int32_t mixed_consumed = 0;
    int32_t reference_consumed = 0;
    // The canceller takes the reference signal before the mixed one, the reverse of the Java
    // argument order; swapping them would still compile. Its counts are in samples, not bytes.
    written = voxlet::echo_canceller_process(
        reference.samples(), reference_count, mixed.samples(), mixed_count, &instance->data,
        &instance->state, &reference_consumed, &mixed_consumed, out.samples(outputByteOffset),
        outputSizeBytes / 2);
    // Consumed counts are samples and the remainders bytes: 640 mixed bytes with 160 samples
    // consumed leave 640 - 320 = 320.
    mixed_left = mixedBytesRead - 2 * mixed_consumed;
    reference_left = referenceBytesRead - 2 * reference_consumed;
    // Source and destination share an array and overlap whenever more is left than was consumed,
    // so memmove is required.
    memmove(mixed.bytes(), mixed.bytes() + 2 * mixed_consumed, static_cast<size_t>(mixed_left));
    memmove(reference.bytes(), reference.bytes() + 2 * reference_consumed,
            static_cast<size_t>(reference_left));
  }
  const int32_t latched = instance->state.aligner_result.latched;
  // Both positions are byte counts, telling Java where to append the next read behind the kept
  // tail.
  env->SetIntField(thiz, instance->mixed_input_buffer_write_pos, mixed_left);
  env->SetIntField(thiz, instance->reference_input_buffer_write_pos, reference_left);
  // The native latch is an integer, so it is reduced to the two JNI boolean values.
  env->SetBooleanField(thiz, instance->latched, latched != 0 ? JNI_TRUE : JNI_FALSE);
  // Computed anew from the aligner on each call, even when nothing was consumed.
  env->SetIntField(thiz, instance->alignment_index,
                   voxlet::aligner_alignment_index(&instance->state.aligner_state,
                                                   &instance->state.aligner_result));
  // -1 means a call without any effect, so it needs all four conditions. Taking 320 input bytes
  // without writing output returns 0 instead, as does a mere change of the latch, so the caller
  // can tell progress from a standstill.
  if (mixed_left == mixedBytesRead && reference_left == referenceBytesRead && written == 0 &&
      latched == latched_before) {
    return -1;
  }
  return 2 * written;
}

// Takes output from the canceller without new input. It updates no Java field, so the write
// positions, latch and alignment index keep the values of the last nativeProcess call.
JNIEXPORT jint JNICALL Java_com_sorvek_voxlet_EchoCancellingInputStream_nativeFlush(
    JNIEnv* env, jobject, jlong handle, jbyteArray output, jint outputByteOffset,
    jint outputSizeBytes) {
  if (handle == 0) {
    jni::throw_illegal_state(env, voxlet::kClosed);
    return 0;
  }
  if (!voxlet::output_ok(env, output, outputByteOffset, outputSizeBytes)) return 0;
  EchoCancellerInstance* instance = voxlet::from_handle(handle);
  jni::PinnedBytes out(env, output, 0);
  if (!out.ok()) return 0;
  // The room is passed in samples and the result turned back into bytes: a 320-byte range offers
  // 160 samples, and 100 samples written return 200.
  return 2 * voxlet::echo_canceller_flush(&instance->data, &instance->state,
                                          out.samples(outputByteOffset), outputSizeBytes / 2);
}

JNIEXPORT jint JNICALL Java_com_sorvek_voxlet_EchoCancellingInputStream_nativeGetIdealOutputSize(
    JNIEnv* env, jobject, jlong handle) {
  if (handle == 0) {
    jni::throw_illegal_state(env, voxlet::kClosed);
    return 0;
  }
  // The eraser's step is in samples, so a step of 80 would be reported as 160 bytes.
  return 2 * voxlet::from_handle(handle)->data.eraser_data.sample_step;
}

}  // extern "C"
