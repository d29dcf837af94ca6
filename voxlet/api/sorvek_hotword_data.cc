// Native methods of com.sorvek.voxlet.SorvekHotwordData: a loaded hotword
// model.
//
// nativeNew copies the model bytes into a 16-byte aligned native buffer and
// loads them (decoding, checksum, run-time data for the given sample rate and
// channel count); the handle is the address of a HotwordDataInstance.
// Recognizers read the handle from the Java field nativeHotwordData and
// borrow the model, so the data object is closed after them.
#include <jni.h>

#include <cstdint>
#include <cstdlib>

#include "voxlet/api/jni_bridge.h"
#include "voxlet/api/sorvek_hotword_data.h"
#include "voxlet/base/log.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {

namespace {

// Also cleans up half-built instances from nativeNew, where calloc left model null. The hotword
// data is reached through the model, so it goes before the model, and the buffer the model was
// loaded from goes last.
void destroy(HotwordDataInstance* instance) {
  if (instance->model != nullptr) {
    micro_hotword_data_release(hotword_data_of(instance));
    loaded_model_release(instance->model);
  }
  model_copy_free(instance->copy);
  free(instance);
}

bool continuation(const uint8_t* p, uint32_t left, uint32_t i) {
  // The bound is tested before the read, so a sequence cut off by the end of the text is never
  // read past it.
  return i < left && (p[i] & 0xC0) == 0x80;
}

// Length of the well-formed sequence at p (at most `left` bytes, p[0] != 0),
// or 0. Three-byte forms that encode surrogates are valid modified UTF-8 and
// pass; four-byte forms are reported as 4 for conversion.
uint32_t sequence_length(const uint8_t* p, uint32_t left) {
  if (p[0] < 0x80) return 1;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) return continuation(p, left, 1) ? 2 : 0;
  if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    if (!continuation(p, left, 1) || !continuation(p, left, 2)) return 0;
    if (p[0] == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    return 3;
  }
  if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    if (!continuation(p, left, 1) || !continuation(p, left, 2) || !continuation(p, left, 3)) {
      return 0;
    }
    // F0 8F BF BF would decode to U+FFFF, and jni_text's subtraction of 0x10000 would then wrap
    // around.
    if (p[0] == 0xF0 && p[1] < 0x90) return 0;  // overlong
    // The largest accepted form, F4 8F BF BF, keeps the high surrogate in jni_text at 0xDBFF, the
    // top of its range.
    if (p[0] == 0xF4 && p[1] > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Expects a unit of at most 0xFFFF, so that unit >> 12 fits the four free bits of the lead byte.
// 0xD83D becomes ED A0 BD. Returns the position after the last byte written.
char* put_three_bytes(uint32_t unit, char* out) {
  *out++ = static_cast<char>(0xE0 | (unit >> 12));
  *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  *out++ = static_cast<char>(0x80 | (unit & 0x3F));
  return out;
}

}  // namespace

// Writes terminated modified UTF-8 for NewStringUTF. The output can outgrow the input: a four-byte
// sequence becomes six bytes, while the other cases keep their length, so out needs room for one
// and a half times the length plus the terminator.
void jni_text(const uint8_t* bytes, uint32_t length, char* out) {
  uint32_t end = 0;
  while (end < length && bytes[end] != 0) ++end;
  for (uint32_t i = 0; i < end;) {
    const uint32_t n = sequence_length(bytes + i, end - i);
    if (n == 0) {
      *out++ = '?';
      // Only the offending byte is skipped, so decoding resumes at the next one: E2 41 gives "?A".
      ++i;
    } else if (n == 4) {
      // Modified UTF-8 has no four-byte form, so the character is split into a surrogate pair of
      // three bytes each. F0 9F 98 80 gives code 0x1F600 and v 0xF600, hence 0xD83D and 0xDE00,
      // written as ED A0 BD ED B8 80.
      const uint32_t code = ((bytes[i] & 0x07u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12) |
                            ((bytes[i + 2] & 0x3Fu) << 6) | (bytes[i + 3] & 0x3Fu);
      const uint32_t v = code - 0x10000u;
      out = put_three_bytes(0xD800u + (v >> 10), out);
      out = put_three_bytes(0xDC00u + (v & 0x3FFu), out);
      i += 4;
    } else {
      for (uint32_t k = 0; k < n; ++k) *out++ = static_cast<char>(bytes[i + k]);
      i += n;
    }
  }
  *out = '\0';
}

}  // namespace voxlet

using voxlet::HotwordDataInstance;
namespace jni = voxlet::jni;

namespace {

constexpr const char* kNotValid = "SorvekHotwordData is not valid";
constexpr const char* kNoVerification = "SorvekHotwordData does not contain speaker verification";

// The instance of a handle, or null after throwing for handle 0.
const HotwordDataInstance* valid_instance(JNIEnv* env, jlong handle) {
  // Only 0 counts as closed. Any other value is cast straight to a pointer, so it must come from
  // nativeNew and not have been passed to nativeClose.
  if (handle == 0) {
    jni::throw_null_pointer(env, kNotValid);
    return nullptr;
  }
  return voxlet::hotword_data_from_handle(handle);
}

}  // namespace

extern "C" {

// Arguments are checked before anything is allocated, so those exits have nothing to free; once
// the instance exists, failures go through destroy. A return of 0 comes with a pending exception.
JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_SorvekHotwordData_nativeNew(
    JNIEnv* env, jclass, jbyteArray hotwordDataBytes, jint sampleRate, jint numChannels,
    jint channelToUse, jboolean disableCoarse) {
  if (jni::is_null(env, hotwordDataBytes)) {
    jni::throw_illegal_argument(env, "hotwordDataBytes must not be null");
    return 0;
  }
  if (numChannels <= 0) {
    jni::throw_illegal_argument(env, "numChannels must be positive");
    return 0;
  }
  // With numChannels known to be positive, this and the next check leave 0 to numChannels - 1: two
  // channels allow 0 or 1.
  if (channelToUse >= numChannels) {
    jni::throw_illegal_argument(env, "channelToUse must be less than numChannels");
    return 0;
  }
  // A negative channel would index before the interleaved frame.
  if (!jni::check_not_negative(env, channelToUse, "channelToUse")) return 0;

  // The zero fill matters: destroy tests model, which is not set until loading is attempted.
  auto* instance = static_cast<HotwordDataInstance*>(calloc(1, sizeof(HotwordDataInstance)));
  if (instance == nullptr) {
    jni::throw_out_of_memory(env, "Failed to allocate native hotword data");
    return 0;
  }
  instance->num_channels = numChannels;
  instance->channel_to_use = channelToUse;
  instance->copy = jni::copy_model_bytes(env, hotwordDataBytes, &instance->size);
  // copy_model_bytes has already thrown, so only the cleanup is left.
  if (instance->copy == nullptr) {
    voxlet::destroy(instance);
    return 0;
  }
  instance->model =
      voxlet::load_hotword_model(instance->copy, instance->size, sampleRate, numChannels);
  if (instance->model == nullptr) {
    // The version appears only in the log; the Java exception carries a fixed message.
    voxlet::log_message("Failed to parse hotword.data. Current micro version: %d",
                        voxlet::kMicroVersion);
    voxlet::destroy(instance);
    jni::throw_illegal_argument(env, "Error parsing hotword data buffer");
    return 0;
  }
  if (disableCoarse) voxlet::micro_hotword_disable_coarse(voxlet::hotword_data_of(instance));
  return static_cast<jlong>(reinterpret_cast<intptr_t>(instance));
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_SorvekHotwordData_nativeClose(JNIEnv*, jclass,
                                                                           jlong handle) {
  // Closing handle 0 does nothing, unlike the other methods, which throw for it.
  if (handle == 0) return;
  voxlet::destroy(voxlet::hotword_data_from_handle(handle));
}

JNIEXPORT jstring JNICALL Java_com_sorvek_voxlet_SorvekHotwordData_nativeGetHotwordModelId(
    JNIEnv* env, jclass, jlong handle) {
  const HotwordDataInstance* instance = valid_instance(env, handle);
  if (instance == nullptr) return nullptr;
  const voxlet::LoadedModel* model = instance->model;
  // Null without an exception means the model has no id; the failures below also return null, but
  // with an exception pending.
  if (model->model_id == nullptr || model->model_id_length == 0) return nullptr;
  char* text = static_cast<char*>(malloc(voxlet::jni_text_capacity(model->model_id_length)));
  if (text == nullptr) {
    jni::throw_copy_failed(env, "Failed to allocate buffer for model id");
    return nullptr;
  }
  voxlet::jni_text(model->model_id, model->model_id_length, text);
  jstring s = env->NewStringUTF(text);
  // NewStringUTF has built its own string, so the buffer can go before the result is tested,
  // covering both outcomes.
  free(text);
  if (s == nullptr) {
    // throw_copy_failed starts with a FindClass, which must not run while the VM's exception is
    // pending.
    env->ExceptionClear();
    jni::throw_copy_failed(env, "Failed to create string for model id");
  }
  return s;
}

JNIEXPORT jboolean JNICALL Java_com_sorvek_voxlet_SorvekHotwordData_nativeIsSpeakerVerificationEnabled(
    JNIEnv* env, jclass, jlong handle) {
  const HotwordDataInstance* instance = valid_instance(env, handle);
  if (instance == nullptr) return JNI_FALSE;
  return voxlet::micro_hotword_has_speaker_network(voxlet::hotword_data_of(instance)) ? JNI_TRUE
                                                                                      : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_sorvek_voxlet_SorvekHotwordData_nativeIsSpeakerModelCompatible(
    JNIEnv* env, jclass, jlong handle, jbyteArray speakerModel) {
  const HotwordDataInstance* instance = valid_instance(env, handle);
  if (instance == nullptr) return JNI_FALSE;
  const voxlet::MicroHotwordData* data = voxlet::hotword_data_of(instance);
  // Tested before the array, so a model without a speaker network throws
  // UnsupportedOperationException even when speakerModel is null.
  if (!voxlet::micro_hotword_has_speaker_network(data)) {
    jni::throw_unsupported(env, kNoVerification);
    return JNI_FALSE;
  }
  if (jni::is_null(env, speakerModel)) {
    jni::throw_illegal_argument(env, "speakerModel must not be null");
    return JNI_FALSE;
  }
  const jsize size = env->GetArrayLength(speakerModel);
  // Unpinned on return, after the comparison has finished; JNI_ABORT skips copying back because
  // the bytes are only read. An empty array is not refused here and reaches the comparison with
  // size 0.
  jni::PinnedBytes bytes(env, speakerModel, JNI_ABORT);
  if (!bytes.ok()) return JNI_FALSE;  // the VM has thrown OutOfMemoryError
  return voxlet::micro_hotword_speaker_model_compatible(
             data, reinterpret_cast<const uint8_t*>(bytes.bytes()), static_cast<uint32_t>(size))
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_sorvek_voxlet_SorvekHotwordData_nativeMaxNumImpostorAttemptsForVoiceUnlock(
    JNIEnv* env, jclass, jlong handle) {
  const HotwordDataInstance* instance = valid_instance(env, handle);
  if (instance == nullptr) return 0;
  const voxlet::MicroHotwordData* data = voxlet::hotword_data_of(instance);
  // Guards the read of speaker_id_data below, which is meant for models with a speaker network.
  if (!voxlet::micro_hotword_has_speaker_network(data)) {
    jni::throw_unsupported(env, kNoVerification);
    return 0;
  }
  return data->speaker_id_data->max_voice_unlock_impostor_attempts;
}

JNIEXPORT jint JNICALL Java_com_sorvek_voxlet_SorvekHotwordData_nativeIdealBufferBytes(
    JNIEnv* env, jclass, jlong handle) {
  // The result counts bytes over all interleaved channels at two bytes per sample: 160 samples on
  // 2 channels would give 160 * 2 * 2 = 640.
  const HotwordDataInstance* instance = valid_instance(env, handle);
  if (instance == nullptr) return 0;
  // The model was built only if this product fits 32 bits.
  return voxlet::micro_hotword_ideal_buffer_samples(voxlet::hotword_data_of(instance)) *
         instance->num_channels * 2;
}

}  // extern "C"
