// Native methods of com.sorvek.voxlet.SorvekHotwordRecognizer: one running
// hotword recognizer over a SorvekHotwordData's model.
//
// nativeNew builds the engine state (front ends, networks, scorers, speaker
// slots) in the recognizer's own arena, looks up every result class, field
// and constructor once, and creates the result objects that every
// nativeProcess call overwrites and returns: one SorvekHotwordResult with one
// HotwordResult per hotword of the fine stage and, when the model has a
// speaker network, one SpeakerResult with its speakerScores array (one entry
// per speaker model given) and one ConfidenceInterval per configured
// interval. All of them are held by global references until nativeClose.
//
// Audio arrives as interleaved 16-bit frames of numChannels samples:
//   * a network that listens to one channel gets channel channelToUse, copied
//     out of at most ideal x numChannels frames per call (all samples
//     directly when the audio is mono);
//   * a network with two or more input channels gets the channels
//     de-interleaved, at most one ideal buffer (one processing step) of
//     frames per call; mono audio is fed directly as its only channel.
// bytesConsumed counts the bytes of all channels of the frames used.
//
// Enrollment: nativeAdaptSpeakerModel folds the audio of the last detection
// into a speaker slot; nativeNewSpeakerFromProcessedAudio makes a
// one-utterance model in slot 0 and puts the slot's previous contents back.
#include <jni.h>

#include <cstdint>
#include <cstdlib>

#include "voxlet/api/jni_bridge.h"
#include "voxlet/api/sorvek_hotword_data.h"
#include "voxlet/base/arena.h"
#include "voxlet/hotword/micro_hotword.h"

namespace voxlet {
namespace {

// JNI class paths use slashes between packages and a dollar sign before a nested class, so
// HotwordResult below sits two levels deep. The paths must match the Java declarations exactly,
// because a renamed or moved class makes find_class_or_throw fail and creation with it.
constexpr const char* kDataClass = "com/sorvek/voxlet/SorvekHotwordData";
constexpr const char* kResultClass =
    "com/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult";
constexpr const char* kHotwordResultClass =
    "com/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$HotwordResult";
constexpr const char* kSpeakerResultClass =
    "com/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$SpeakerResult";
constexpr const char* kConfidenceIntervalClass =
    "com/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$ConfidenceInterval";
constexpr const char* kAdaptResultClass =
    "com/sorvek/voxlet/SorvekHotwordRecognizer$AdaptSpeakerModelResult";

// Field descriptors, unlike the class paths above, wrap the name as "L...;" and put "[" in front
// for an array. They are passed to lookup_fields for the fields that hold the nested result types,
// so they have to change together with the paths.
constexpr const char* kHotwordResultArraySig =
    "[Lcom/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$HotwordResult;";
constexpr const char* kSpeakerResultSig =
    "Lcom/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$SpeakerResult;";
constexpr const char* kConfidenceIntervalArraySig =
    "[Lcom/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$ConfidenceInterval;";

constexpr const char* kClosed = "SorvekHotwordRecognizer has been closed";

using jni::constructor_or_throw;
using jni::global_or_throw;
using jni::Local;
using jni::lookup_fields;
using jni::new_object_or_throw;

// Field ids of the outer result object. nativeProcess writes the plain values on every successful
// call, hotword_results is set once in create_hotword_results, and speaker_result is switched
// between the object and null by write_speaker_result.
struct ResultFields {
  jfieldID bytes_consumed;
  jfieldID speech_detected;
  jfieldID hotword_detected;
  jfieldID hotword_results;
  jfieldID speaker_result;
};

// Field ids shared by all HotwordResult objects of a recognizer; the object to write is chosen by
// hotword index in write_hotword_results.
struct HotwordResultFields {
  jfieldID hotword_fired;
  jfieldID hotword_low_confidence;
  jfieldID hotword_score;
  // Start and end time are Java longs ("J"), so they are written with SetLongField from the
  // engine's millisecond values.
  jfieldID hotword_start_time;
  jfieldID hotword_end_time;
  jfieldID hotword_end_hint;
  jfieldID hotword_power;
  jfieldID background_power;
  jfieldID phrase;
};

// Field ids of the single SpeakerResult. They are looked up even for a model without a speaker
// network, but used only when instance->speaker_result exists. The two array fields are set once
// at creation, and the others are rewritten by write_speaker_result.
struct SpeakerResultFields {
  jfieldID best_speaker;
  jfieldID speaker_detected;
  jfieldID should_adapt;
  jfieldID authenticated;
  jfieldID speaker_scores;
  jfieldID confidence_intervals;
  jfieldID threshold;
  jfieldID adaptation_threshold;
  jfieldID authentication_threshold;
};

// Field ids shared by the ConfidenceInterval objects, which write_speaker_result fills by position
// from the verifier's interval table.
struct ConfidenceIntervalFields {
  jfieldID label;
  jfieldID fired;
  jfieldID left;
  jfieldID right;
};

// Field ids for the object that nativeAdaptSpeakerModel returns. Unlike the process result, a new
// object is made per call, so its values are not overwritten by later calls.
struct AdaptResultFields {
  jfieldID speaker_model;
  jfieldID model_score;
};

// One hotword's phrase: the string slot (no string is kept, the slot stays
// empty) and the phrase as modified UTF-8, made once from the model (null
// when the hotword has no phrase).
struct PhraseSlot {
  jstring string;
  char* text;
};

// The native instance: a zero-filled system allocation embedding the arena
// that holds the engine state and every table below.
struct RecognizerInstance {
  // No reference to the Java data object is held here, so that object must stay open until this
  // recognizer is closed; both this pointer and `data` point into what it owns.
  const LoadedModel* model;  // borrowed from the data object
  const MicroHotwordData* data;
  Arena arena;
  MicroHotwordState* state;
  // Must be at least 1: nativeProcess and run_engine divide by it.
  int32_t num_channels;
  // Zero-based offset of the wanted sample within an interleaved frame. It has to be below
  // num_channels, and run_engine uses it only for multi-channel audio fed to a single-input
  // network.
  int32_t channel_to_use;
  int32_t ideal_samples;        // per channel, one processing step
  int32_t fine_input_channels;  // audio channels one fine network input takes
  // Used in two layouts by run_engine: as one long run of a single extracted channel, or as
  // num_channels consecutive runs of ideal_samples each. Null for mono audio, which is passed on
  // without copying.
  int16_t* channel_buffer;      // [ideal_samples x num_channels], when num_channels > 1
  const int16_t** channel_pointers;  // [num_channels], when fine_input_channels >= 2
  // Stays 0 when no models were given, even if the engine got an empty enrollment slot.
  // write_speaker_result relies on this to hide speaker output for such a recognizer.
  int32_t num_speaker_models;        // speaker models given: the length of speakerScores
  // Filled by the engine call in run_engine and read straight afterwards by the two write
  // functions. Because this and the Java result objects are shared by all calls on a handle, such
  // calls must not overlap.
  MicroHotwordResult last_result;

  ResultFields result_fields;
  HotwordResultFields hotword_fields;
  SpeakerResultFields speaker_fields;
  ConfidenceIntervalFields interval_fields;
  AdaptResultFields adapt_fields;
  jmethodID hotword_result_init;
  jmethodID confidence_interval_init;
  jmethodID adapt_result_init;
  jmethodID result_init;
  jmethodID speaker_result_init;

  // Global references.
  jclass hotword_result_class;
  // Kept as a global reference because nativeAdaptSpeakerModel constructs an object of this class
  // long after the creation call, and its local references, have ended.
  jclass adapt_result_class;
  // The object nativeProcess returns each time. A Java caller that wants to keep values from one
  // call must copy them before making the next.
  jobject result;
  // Set once the hotword_results table exists, and used as the length of both per-hotword tables.
  int32_t num_hotwords;
  jobject* hotword_results;  // [num_hotwords]
  PhraseSlot* phrases;       // [num_hotwords]
  // Doubles as the flag for speaker output: when it is null, nativeProcess skips
  // write_speaker_result.
  jobject speaker_result;    // with a speaker network only
  jfloatArray speaker_scores;
  int32_t num_intervals;
  jobject* confidence_intervals;  // [num_intervals]
};

// Does no checking. The entry points test for 0 first, and any other value must come from
// to_handle and not have been closed yet.
RecognizerInstance* from_handle(jlong handle) {
  return reinterpret_cast<RecognizerInstance*>(static_cast<intptr_t>(handle));
}

// Accepts null so that destroy can run over fields that creation never reached.
void delete_global(JNIEnv* env, jobject ref) {
  if (ref != nullptr) env->DeleteGlobalRef(ref);
}

// Deletes every global reference, then the engine state, the arena (with
// every table) and the record. Safe on a partly built instance.
void destroy(JNIEnv* env, RecognizerInstance* instance) {
  // The object and phrase tables are stored in the arena, so every loop that reads them has to run
  // before arena_release.
  delete_global(env, instance->result);
  delete_global(env, instance->hotword_result_class);
  delete_global(env, instance->adapt_result_class);
  if (instance->hotword_results != nullptr) {
    for (int32_t i = 0; i < instance->num_hotwords; ++i) {
      delete_global(env, instance->hotword_results[i]);
    }
  }
  // Tested on its own because creation sets num_hotwords after the first table and before this one
  // is allocated, so the count can be non-zero while this pointer is still null.
  if (instance->phrases != nullptr) {
    for (int32_t i = 0; i < instance->num_hotwords; ++i) {
      delete_global(env, instance->phrases[i].string);
    }
  }
  delete_global(env, instance->speaker_result);
  delete_global(env, instance->speaker_scores);
  if (instance->confidence_intervals != nullptr) {
    for (int32_t i = 0; i < instance->num_intervals; ++i) {
      delete_global(env, instance->confidence_intervals[i]);
    }
  }
  // The engine state is placed in the arena, which therefore has to outlive this release.
  micro_hotword_state_release(instance->state);
  arena_release(&instance->arena);  // a never-initialised (zero) arena releases nothing
  // Must come last, since the arena record is embedded in the instance itself.
  free(instance);
}

// The ids of every result class, in the documented order: SorvekHotwordResult's
// fields; HotwordResult (class kept) with its constructor and fields;
// SpeakerResult's fields; ConfidenceInterval's constructor and fields;
// AdaptSpeakerModelResult (class kept) with its constructor and fields; the
// SorvekHotwordResult constructor. The classes SorvekHotwordResult,
// SpeakerResult and ConfidenceInterval are handed back as local references
// for the object creation that follows. False after throwing.
bool lookup_ids(JNIEnv* env, RecognizerInstance* instance, jclass* result_class,
                jclass* speaker_class, jclass* interval_class) {
  *result_class = jni::find_class_or_throw(env, kResultClass);
  // From here on the out parameters may hold local references even when the function later returns
  // false; create wraps all three right after the call, so the ones already found are released on
  // failure too.
  if (*result_class == nullptr) return false;
  ResultFields& r = instance->result_fields;
  // The type strings are JNI descriptors: "I" int, "Z" boolean, "J" long, "F" float. Name and
  // descriptor must both match the Java field, so changing a type in Java needs a change here and
  // in the setter that writes the field.
  if (!lookup_fields(env, *result_class, "SorvekHotwordResult",
                     {{"bytesConsumed", "I", &r.bytes_consumed},
                      {"speechDetected", "Z", &r.speech_detected},
                      {"hotwordDetected", "Z", &r.hotword_detected},
                      {"hotwordResults", kHotwordResultArraySig, &r.hotword_results},
                      {"speakerResult", kSpeakerResultSig, &r.speaker_result}})) {
    return false;
  }

  {
    // The local reference lasts only for this block; the global one made from it serves the rest
    // of creation, where create_hotword_results needs the class for the array and its elements.
    Local<jclass> clazz(env, jni::find_class_or_throw(env, kHotwordResultClass));
    if (clazz.get() == nullptr) return false;
    instance->hotword_result_class =
        global_or_throw(env, clazz.get(), "Failed to allocate native hotword recognizer");
    if (instance->hotword_result_class == nullptr) return false;
  }
  instance->hotword_result_init = constructor_or_throw(
      env, instance->hotword_result_class, "void constructor for SorvekHotwordResult.HotwordResult");
  if (instance->hotword_result_init == nullptr) return false;
  HotwordResultFields& h = instance->hotword_fields;
  if (!lookup_fields(env, instance->hotword_result_class, "HotwordResult",
                     {{"hotwordFired", "Z", &h.hotword_fired},
                      {"hotwordLowConfidence", "Z", &h.hotword_low_confidence},
                      {"hotwordScore", "F", &h.hotword_score},
                      {"hotwordStartTime", "J", &h.hotword_start_time},
                      {"hotwordEndTime", "J", &h.hotword_end_time},
                      {"hotwordEndHint", "Z", &h.hotword_end_hint},
                      {"hotwordPower", "F", &h.hotword_power},
                      {"backgroundPower", "F", &h.background_power},
                      {"phrase", "Ljava/lang/String;", &h.phrase}})) {
    return false;
  }

  *speaker_class = jni::find_class_or_throw(env, kSpeakerResultClass);
  if (*speaker_class == nullptr) return false;
  SpeakerResultFields& s = instance->speaker_fields;
  if (!lookup_fields(env, *speaker_class, "SpeakerResult",
                     {{"bestSpeaker", "I", &s.best_speaker},
                      {"speakerDetected", "Z", &s.speaker_detected},
                      {"shouldAdapt", "Z", &s.should_adapt},
                      {"authenticated", "Z", &s.authenticated},
                      {"speakerScores", "[F", &s.speaker_scores},
                      {"confidenceIntervals", kConfidenceIntervalArraySig, &s.confidence_intervals},
                      {"threshold", "F", &s.threshold},
                      {"adaptationThreshold", "F", &s.adaptation_threshold},
                      {"authenticationThreshold", "F", &s.authentication_threshold}})) {
    return false;
  }

  *interval_class = jni::find_class_or_throw(env, kConfidenceIntervalClass);
  if (*interval_class == nullptr) return false;
  // The class itself is not kept globally. Its constructor is used during creation only, and the
  // interval objects held by global references keep the class loaded, which keeps its field ids
  // valid.
  instance->confidence_interval_init = constructor_or_throw(
      env, *interval_class, "void constructor for SorvekHotwordResult.ConfidenceInterval");
  if (instance->confidence_interval_init == nullptr) return false;
  ConfidenceIntervalFields& c = instance->interval_fields;
  if (!lookup_fields(env, *interval_class, "ConfidenceInterval",
                     {{"label", "I", &c.label},
                      {"fired", "Z", &c.fired},
                      {"left", "F", &c.left},
                      {"right", "F", &c.right}})) {
    return false;
  }

  {
    Local<jclass> clazz(env, jni::find_class_or_throw(env, kAdaptResultClass));
    if (clazz.get() == nullptr) return false;
    instance->adapt_result_class =
        global_or_throw(env, clazz.get(), "Failed to allocate native hotword recognizer");
    if (instance->adapt_result_class == nullptr) return false;
  }
  // Resolved now although it is first needed at enrollment, so a mismatch with the Java class
  // shows up when the recognizer is created.
  instance->adapt_result_init = constructor_or_throw(env, instance->adapt_result_class,
                                                     "void constructor for AdaptSpeakerModelResult");
  if (instance->adapt_result_init == nullptr) return false;
  AdaptResultFields& a = instance->adapt_fields;
  if (!lookup_fields(env, instance->adapt_result_class, "AdaptSpeakerModelResult",
                     {{"speakerModel", "[B", &a.speaker_model}, {"modelScore", "F", &a.model_score}})) {
    return false;
  }

  instance->result_init =
      constructor_or_throw(env, *result_class, "void constructor for SorvekHotwordResult");
  return instance->result_init != nullptr;
}

// The SpeakerResult with its speakerScores array and its ConfidenceIntervals.
bool create_speaker_result(JNIEnv* env, RecognizerInstance* instance, jclass speaker_class,
                           jclass interval_class) {
  // Runs only for models with a speaker network. Each Java object is reached twice afterwards: by
  // native code through a global reference, and by Java through the fields set here. Writing
  // through the first is therefore visible through the second without setting the fields again. On
  // false an exception is pending and the caller destroys the instance.
  instance->speaker_result_init =
      constructor_or_throw(env, speaker_class, "void constructor for SpeakerResult");
  if (instance->speaker_result_init == nullptr) return false;
  const SpeakerResultFields& s = instance->speaker_fields;
  {
    Local<jobject> local(env, new_object_or_throw(env, speaker_class, instance->speaker_result_init,
                                                  "Failed to allocate native SpeakerResult"));
    if (local.get() == nullptr) return false;
    instance->speaker_result =
        global_or_throw(env, local.get(), "Failed to allocate native SpeakerResult");
    if (instance->speaker_result == nullptr) return false;
  }
  {
    // With no speaker models the length is 0, which gives Java an empty array and not null.
    Local<jfloatArray> local(env, env->NewFloatArray(instance->num_speaker_models));
    if (local.get() == nullptr) {
      // NewFloatArray leaves the VM's own OutOfMemoryError pending. It is cleared first because
      // most JNI calls, including those needed to throw the replacement with its message, are not
      // allowed while an exception is pending.
      env->ExceptionClear();
      jni::throw_out_of_memory(env, "Failed to allocate speaker scores buffer");
      return false;
    }
    instance->speaker_scores =
        global_or_throw(env, local.get(), "Failed to allocate speaker scores buffer");
    if (instance->speaker_scores == nullptr) return false;
    // The same array is refilled on later calls, so a float[] that Java took from an earlier
    // result changes with it.
    env->SetObjectField(instance->speaker_result, s.speaker_scores, instance->speaker_scores);
  }
  // Gives the object its "no speaker" state, with -1 as the index that cannot name a model. Java
  // does not see the object at this point, as the speakerResult field of the outer result is set
  // later by write_speaker_result.
  if (instance->num_speaker_models == 0) {
    env->SetIntField(instance->speaker_result, s.best_speaker, -1);
    env->SetBooleanField(instance->speaker_result, s.speaker_detected, JNI_FALSE);
    env->SetBooleanField(instance->speaker_result, s.should_adapt, JNI_FALSE);
    env->SetBooleanField(instance->speaker_result, s.authenticated, JNI_FALSE);
  }

  // Reading speaker_id_data requires a model with a speaker network, which create has checked
  // before calling.
  const int32_t num_intervals = instance->data->speaker_id_data->num_intervals;
  Local<jobjectArray> intervals(env, env->NewObjectArray(num_intervals, interval_class, nullptr));
  if (intervals.get() == nullptr) {
    env->ExceptionClear();
    jni::throw_out_of_memory(env, "Failed to allocate array for confidence interval results");
    return false;
  }
  // No native reference to this array is kept; the field keeps it alive, and later updates go to
  // the elements through instance->confidence_intervals.
  env->SetObjectField(instance->speaker_result, s.confidence_intervals, intervals.get());
  if (!arena_alloc_array_of(static_cast<uint32_t>(num_intervals), &instance->confidence_intervals,
                            &instance->arena)) {
    jni::throw_out_of_memory(env, "Failed to allocate internal array for confidence interval results");
    return false;
  }
  // Set after the table was allocated, so destroy never walks a table that is not there.
  instance->num_intervals = num_intervals;
  for (int32_t i = 0; i < num_intervals; ++i) {
    Local<jobject> local(env, new_object_or_throw(env, interval_class,
                                                  instance->confidence_interval_init,
                                                  "Failed to allocate ConfidenceInterval"));
    if (local.get() == nullptr) return false;
    instance->confidence_intervals[i] =
        global_or_throw(env, local.get(), "Failed to allocate ConfidenceInterval");
    if (instance->confidence_intervals[i] == nullptr) return false;
    // The array slot and the global reference name the same object, which is why
    // write_speaker_result can update intervals without touching the array.
    env->SetObjectArrayElement(intervals.get(), i, local.get());
  }
  return true;
}

// The hotwordResults array of `result` with one HotwordResult per hotword,
// and the phrase table.
bool create_hotword_results(JNIEnv* env, RecognizerInstance* instance, jobject result) {
  // Builds the Java array first, then the native tables, then the phrase texts, then the objects.
  // `result` is still a local reference of create here, so a failure needs no undo beyond destroy.
  // The table order must follow fine->hotwords, because write_hotword_results pairs objects,
  // phrases and engine results by index.
  const DeepHotwordData* fine = instance->data->hotword_data;
  const int32_t n = fine->num_hotwords;
  Local<jobjectArray> array(env, env->NewObjectArray(n, instance->hotword_result_class, nullptr));
  if (array.get() == nullptr) {
    env->ExceptionClear();
    jni::throw_out_of_memory(env, "Failed to allocate array for hotword results");
    return false;
  }
  env->SetObjectField(result, instance->result_fields.hotword_results, array.get());
  if (!arena_alloc_array_of(static_cast<uint32_t>(n), &instance->hotword_results,
                            &instance->arena)) {
    jni::throw_out_of_memory(env, "Failed to allocate internal array for hotword results");
    return false;
  }
  instance->num_hotwords = n;
  if (!arena_alloc_array_of(static_cast<uint32_t>(n), &instance->phrases, &instance->arena)) {
    jni::throw_out_of_memory(env, "Failed to allocate internal array for hotword phrases");
    return false;
  }
  // The phrases as Java text, made now so that processing allocates no
  // native memory.
  for (int32_t i = 0; i < n; ++i) {
    const HotwordData& hotword = fine->hotwords[i];
    // A hotword skipped here gets no text, and write_hotword_results tests the text pointer before
    // it makes a Java string.
    if (hotword.phrase == nullptr || hotword.phrase_size <= 0) continue;
    const uint32_t length = static_cast<uint32_t>(hotword.phrase_size);
    // Sized for the worst case of the conversion. An 8-byte phrase gets 8 + 4 + 1 = 13 bytes: two
    // four-byte sequences grow to six bytes each, plus the terminator.
    instance->phrases[i].text = static_cast<char*>(
        arena_alloc(&instance->arena, 1, jni_text_capacity(length), 0));
    if (instance->phrases[i].text == nullptr) {
      jni::throw_out_of_memory(env, "Failed to allocate buffer for phrase.");
      return false;
    }
    // The model bytes may not be valid text, while NewStringUTF requires terminated modified
    // UTF-8; the conversion is what makes the later call legal.
    jni_text(hotword.phrase, length, instance->phrases[i].text);
  }
  for (int32_t i = 0; i < n; ++i) {
    Local<jobject> local(env, new_object_or_throw(env, instance->hotword_result_class,
                                                  instance->hotword_result_init,
                                                  "Failed to allocate HotwordResult"));
    if (local.get() == nullptr) return false;
    instance->hotword_results[i] = global_or_throw(env, local.get(), "Failed to allocate HotwordResult");
    if (instance->hotword_results[i] == nullptr) return false;
    // The element of the Java array and the entry of the native table are the same object, so
    // writing its fields is enough to update what Java sees.
    env->SetObjectArrayElement(array.get(), i, local.get());
  }
  return true;
}

// Creation with `count` speaker models (their slots stay empty here). Null
// after throwing; everything made so far is released then.
RecognizerInstance* create(JNIEnv* env, jobject hotwordData, int32_t count) {
  // Argument checks come first, while nothing has been allocated and a plain return is enough.
  // After the calloc, every failure goes through destroy.
  if (jni::is_null(env, hotwordData)) {
    jni::throw_null_pointer(env, "hotwordData is null.");
    return nullptr;
  }
  jlong data_handle = 0;
  {
    Local<jclass> data_class(env, jni::find_class_or_throw(env, kDataClass));
    if (data_class.get() == nullptr) return nullptr;
    // The native pointer is read out of the Java data object's long field, so that field's name
    // and type are part of the contract between the two classes.
    jfieldID handle_field = env->GetFieldID(data_class.get(), "nativeHotwordData", "J");
    if (handle_field == nullptr) {
      env->ExceptionClear();
      jni::throw_no_such_field(env, "SorvekHotwordData.nativeHotwordData");
      return nullptr;
    }
    data_handle = env->GetLongField(hotwordData, handle_field);
  }
  // A zero handle means there is no native record to read the model from, so it has to be caught
  // before the conversion below is dereferenced.
  if (data_handle == 0) {
    jni::throw_null_pointer(env, "Provided hotwordData appears to have been deleted");
    return nullptr;
  }
  const HotwordDataInstance* data_instance = hotword_data_from_handle(data_handle);
  const MicroHotwordData* data = hotword_data_of(data_instance);
  const bool has_speaker = micro_hotword_has_speaker_network(data);
  // Speaker models need a speaker network to be loaded into. An empty array has count 0 and
  // passes, which makes it equal to creating the recognizer without models.
  if (count > 0 && !has_speaker) {
    jni::throw_unsupported(env, "Provided hotwordData does not support speaker verification");
    return nullptr;
  }

  // Zero filling is what lets destroy run at any later point: a null pointer or zero count marks a
  // step not reached yet.
  auto* instance = static_cast<RecognizerInstance*>(calloc(1, sizeof(RecognizerInstance)));
  if (instance == nullptr) {
    jni::throw_out_of_memory(env, "Failed to allocate native hotword recognizer");
    return nullptr;
  }
  if (!arena_init_heap(&instance->arena)) {
    // Throughout this function the instance is destroyed before a new exception is thrown. Where a
    // helper has already thrown, destroy runs with that exception pending, which JNI permits for
    // DeleteGlobalRef.
    destroy(env, instance);
    jni::throw_out_of_memory(env, "Failed to allocate native hotword recognizer");
    return nullptr;
  }
  instance->model = data_instance->model;
  instance->data = data;
  instance->num_channels = data_instance->num_channels;
  instance->channel_to_use = data_instance->channel_to_use;
  instance->ideal_samples = micro_hotword_ideal_buffer_samples(data);
  instance->fine_input_channels = data->hotword_frontend_to_nn_input_data->num_nn_input_channels;
  instance->num_speaker_models = count;
  // Mono audio goes to the engine straight from the Java array, so it needs no buffer.
  if (instance->num_channels > 1) {
    // The model was built only if ideal x channels x 2 bytes fits 32 bits.
    const uint32_t values = static_cast<uint32_t>(instance->ideal_samples) *
                            static_cast<uint32_t>(instance->num_channels);
    if (!arena_alloc_array_of(values, &instance->channel_buffer, &instance->arena)) {
      destroy(env, instance);
      jni::throw_out_of_memory(env, "Failed to allocate multi-channel buffer");
      return nullptr;
    }
  }

  // Without speaker models a model with a speaker network still gets one
  // (empty) slot, for enrollment.
  const int32_t slots = count == 0 && has_speaker ? 1 : count;
  instance->state = micro_hotword_state_create(data, slots, &instance->arena);
  if (instance->state == nullptr) {
    destroy(env, instance);
    jni::throw_illegal_argument(env, "Error creating hotword state");
    return nullptr;
  }
  if (instance->fine_input_channels >= 2) {
    if (!arena_alloc_array_of(static_cast<uint32_t>(instance->num_channels),
                              &instance->channel_pointers, &instance->arena)) {
      destroy(env, instance);
      jni::throw_out_of_memory(env, "Failed to allocate multi-channel buffer.");
      return nullptr;
    }
    // Lays the buffer out channel after channel: with 160 ideal samples, channel 0 starts at 0,
    // channel 1 at 160, channel 2 at 320. run_engine writes to the same offsets. For mono there is
    // no buffer, the loop does nothing, and run_engine does not use the pointers.
    for (int32_t c = 0; c < instance->num_channels && instance->channel_buffer != nullptr; ++c) {
      instance->channel_pointers[c] = instance->channel_buffer + c * instance->ideal_samples;
    }
  }

  jclass result_class = nullptr;
  jclass speaker_class = nullptr;
  jclass interval_class = nullptr;
  bool ok = lookup_ids(env, instance, &result_class, &speaker_class, &interval_class);
  // Wrapped before `ok` is tested, so that the classes found before a failed lookup are released
  // as well.
  Local<jclass> result_class_ref(env, result_class);
  Local<jclass> speaker_class_ref(env, speaker_class);
  Local<jclass> interval_class_ref(env, interval_class);
  if (!ok) {
    destroy(env, instance);
    return nullptr;
  }
  Local<jobject> result(env, new_object_or_throw(env, result_class, instance->result_init,
                                                 "Failed to allocate native SorvekHotwordResult"));
  // The order of the tests matters: the result object must exist before its arrays are attached,
  // and create_speaker_result is entered only with a speaker network, leaving speaker_result null
  // otherwise.
  if (result.get() == nullptr ||
      (has_speaker && !create_speaker_result(env, instance, speaker_class, interval_class)) ||
      !create_hotword_results(env, instance, result.get())) {
    destroy(env, instance);
    return nullptr;
  }
  // Until here the local reference alone kept the object alive through the setup. The global one
  // lets it outlast this native call.
  instance->result =
      global_or_throw(env, result.get(), "Failed to allocate native SorvekHotwordResult");
  if (instance->result == nullptr) {
    destroy(env, instance);
    return nullptr;
  }
  return instance;
}

// Inverse of from_handle. A null instance becomes 0, the value the entry points treat as closed,
// so a failed creation can be passed through unchanged.
jlong to_handle(RecognizerInstance* instance) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(instance));
}

// Copies the engine's hotword results into the prepared Java objects, by index. Objects for which
// the engine delivered no result are reset to false and zero, so values from an earlier call do
// not remain in those fields. On a failed string allocation it throws, sets *failed and stops; the
// caller must then return without further field writes.
void write_hotword_results(JNIEnv* env, RecognizerInstance* instance, bool* failed) {
  const HotwordResultFields& f = instance->hotword_fields;
  const MicroHotwordResult& r = instance->last_result;
  for (int32_t i = 0; i < instance->num_hotwords; ++i) {
    jobject o = instance->hotword_results[i];
    // The engine may report fewer results than there are hotwords, or none at all, so the count
    // and the pointer are both tested.
    if (i < r.num_hotword_results && r.hotword_results != nullptr) {
      const DeepHotwordResult& h = r.hotword_results[i];
      env->SetBooleanField(o, f.hotword_fired, h.fired != 0 ? JNI_TRUE : JNI_FALSE);
      env->SetBooleanField(o, f.hotword_low_confidence, h.low_confidence != 0 ? JNI_TRUE : JNI_FALSE);
      // Turns the engine's integer score into a fraction of 32768; a score of 16384 becomes 0.5.
      env->SetFloatField(o, f.hotword_score, static_cast<float>(h.int_score) / 32768.0f);
      env->SetLongField(o, f.hotword_start_time, h.start_time_ms);
      env->SetLongField(o, f.hotword_end_time, h.end_time_ms);
      env->SetBooleanField(o, f.hotword_end_hint, h.end_hint != 0 ? JNI_TRUE : JNI_FALSE);
      env->SetFloatField(o, f.hotword_power, h.hotword_power);
      env->SetFloatField(o, f.background_power, h.background_power);
      // The engine's phrase only decides whether to set one. The characters come from the text
      // converted at creation, since the raw bytes need not be valid for NewStringUTF.
      if (h.phrase != nullptr && h.phrase_length > 0 && instance->phrases[i].text != nullptr) {
        jstring phrase = env->NewStringUTF(instance->phrases[i].text);
        if (phrase == nullptr) {
          env->ExceptionClear();
          jni::throw_copy_failed(env, "Failed to create string for phrase");
          *failed = true;
          return;
        }
        env->SetObjectField(o, f.phrase, phrase);
        // Local references otherwise last until the native method returns, so without this a model
        // with many hotwords would pile up one per phrase.
        env->DeleteLocalRef(phrase);
      }
    } else {
      env->SetBooleanField(o, f.hotword_fired, JNI_FALSE);
      env->SetBooleanField(o, f.hotword_low_confidence, JNI_FALSE);
      env->SetFloatField(o, f.hotword_score, 0.0f);
      env->SetLongField(o, f.hotword_start_time, 0);
      env->SetLongField(o, f.hotword_end_time, 0);
      env->SetBooleanField(o, f.hotword_end_hint, JNI_FALSE);
      env->SetFloatField(o, f.hotword_power, 0.0f);
      env->SetFloatField(o, f.background_power, 0.0f);
    }
  }
}

// Publishes or hides the speaker result. Without speaker models, or without a verifier result for
// this call, the object is reset and the outer speakerResult field becomes null. Otherwise the
// field is set again, because an earlier call may have cleared it, and the values are copied.
void write_speaker_result(JNIEnv* env, RecognizerInstance* instance) {
  const SpeakerResultFields& f = instance->speaker_fields;
  jobject s = instance->speaker_result;
  const DeepVerifierResult* v = instance->last_result.verifier_result;
  if (instance->num_speaker_models == 0 || v == nullptr) {
    env->SetIntField(s, f.best_speaker, -1);
    env->SetBooleanField(s, f.speaker_detected, JNI_FALSE);
    env->SetBooleanField(s, f.should_adapt, JNI_FALSE);
    env->SetBooleanField(s, f.authenticated, JNI_FALSE);
    env->SetFloatField(s, f.threshold, 0.0f);
    env->SetFloatField(s, f.adaptation_threshold, 0.0f);
    env->SetFloatField(s, f.authentication_threshold, 0.0f);
    env->SetObjectField(instance->result, instance->result_fields.speaker_result, nullptr);
    return;
  }
  env->SetObjectField(instance->result, instance->result_fields.speaker_result, s);
  env->SetIntField(s, f.best_speaker, v->best_speaker);
  env->SetBooleanField(s, f.speaker_detected, v->speaker_detected != 0 ? JNI_TRUE : JNI_FALSE);
  env->SetBooleanField(s, f.should_adapt, v->should_adapt != 0 ? JNI_TRUE : JNI_FALSE);
  env->SetBooleanField(s, f.authenticated, v->authenticated != 0 ? JNI_TRUE : JNI_FALSE);
  env->SetFloatField(s, f.threshold, v->threshold);
  env->SetFloatField(s, f.adaptation_threshold, v->adaptation_threshold);
  env->SetFloatField(s, f.authentication_threshold, v->authentication_threshold);
  const ConfidenceIntervalFields& c = instance->interval_fields;
  // Bounded by both counts, so neither the Java objects nor the verifier's table is read past its
  // end.
  for (int32_t i = 0; i < instance->num_intervals && i < v->num_intervals; ++i) {
    jobject o = instance->confidence_intervals[i];
    const ConfidenceIntervalResult& interval = v->interval_fired[i];
    env->SetIntField(o, c.label, interval.label);
    env->SetBooleanField(o, c.fired, interval.fired != 0 ? JNI_TRUE : JNI_FALSE);
    env->SetFloatField(o, c.left, interval.left);
    env->SetFloatField(o, c.right, interval.right);
  }
  const int32_t n = instance->num_speaker_models;
  // Takes the smaller of the engine's speaker count and the Java array length, or 0 without
  // scores. With three models and two scored speakers, entries 0 and 1 are copied and entry 2 is
  // set to 0 by the loop below, so no old score remains.
  const int32_t scored = v->speaker_scores != nullptr ? (v->num_speakers < n ? v->num_speakers : n) : 0;
  if (scored > 0) env->SetFloatArrayRegion(instance->speaker_scores, 0, scored, v->speaker_scores);
  const jfloat zero = 0.0f;
  for (int32_t i = scored; i < n; ++i) env->SetFloatArrayRegion(instance->speaker_scores, i, 1, &zero);
}

// Feeds the checked byte range to the engine; returns the samples consumed
// per channel.
int32_t run_engine(RecognizerInstance* instance, const int16_t* samples, int32_t total_samples) {
  // Expects a whole number of frames, which nativeProcess has checked. Depending on channel count
  // and network it passes the samples on directly, extracts one channel, or splits the channels.
  // The caller must feed whatever was not consumed again, as no remainder is stored here. The
  // result is in frames, since one sample per channel equals one frame.
  const int32_t channels = instance->num_channels;
  const int32_t frames = total_samples / channels;
  int32_t consumed = 0;
  if (channels == 1) {
    micro_hotword_process(instance->state, samples, total_samples, &consumed,
                          &instance->last_result);
  } else if (instance->fine_input_channels < 2) {
    // The buffer has room for ideal x channels samples and one channel takes one sample per frame,
    // so that many frames fit: with 160 ideal samples and 2 channels, up to 320 frames. The
    // product is formed in 64 bits so that the comparison cannot overflow.
    const int64_t limit = int64_t{instance->ideal_samples} * channels;
    const int32_t n = frames < limit ? frames : static_cast<int32_t>(limit);
    const int16_t* from = samples + instance->channel_to_use;
    // Steps a whole frame at a time. With 3 channels and channel_to_use 1, the samples taken are
    // 1, 4, 7 and so on.
    for (int32_t i = 0; i < n; ++i) instance->channel_buffer[i] = from[i * channels];
    micro_hotword_process(instance->state, instance->channel_buffer, n, &consumed,
                          &instance->last_result);
  } else {
    // Each channel has just ideal_samples places in the buffer, so a longer copy would run into
    // the next channel's part.
    const int32_t n = frames < instance->ideal_samples ? frames : instance->ideal_samples;
    // Only the channels the engine processes are read.
    const int32_t used = instance->state->num_channels;
    for (int32_t c = 0; c < used; ++c) {
      int16_t* to = instance->channel_buffer + c * instance->ideal_samples;
      // Turns frame order into channel order: for stereo, channel 1 collects samples 1, 3, 5 and
      // writes them one after another from its own start.
      for (int32_t i = 0; i < n; ++i) to[i] = samples[i * channels + c];
    }
    micro_hotword_process_multichannel(instance->state, instance->channel_pointers, 0, n, &consumed,
                                       &instance->last_result);
  }
  return consumed;
}

}  // namespace
}  // namespace voxlet

using voxlet::RecognizerInstance;
namespace jni = voxlet::jni;

extern "C" {

// nativeNew is overloaded in Java, so the exported name carries the encoded argument types after
// the double underscore, where "_2" stands for ";". The VM finds the function by this name, so a
// changed Java signature needs a changed name.
JNIEXPORT jlong JNICALL
Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNew__Lcom_sorvek_voxlet_SorvekHotwordData_2(
    JNIEnv* env, jclass, jobject hotwordData) {
  return voxlet::to_handle(voxlet::create(env, hotwordData, 0));
}

// The suffix "_3_3B" encodes "[[B", an array of byte arrays. Element i of the array belongs to
// speaker slot i, so positions matter and null elements keep their place. If any model is refused,
// the whole recognizer is destroyed and 0 is returned with an exception pending.
JNIEXPORT jlong JNICALL
Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNew__Lcom_sorvek_voxlet_SorvekHotwordData_2_3_3B(
    JNIEnv* env, jclass, jobject hotwordData, jobjectArray speakerModels) {
  if (jni::is_null(env, speakerModels)) {
    jni::throw_null_pointer(env, "speakerModelBytes must not be null");
    return 0;
  }
  const jsize count = env->GetArrayLength(speakerModels);
  RecognizerInstance* instance = voxlet::create(env, hotwordData, count);
  if (instance == nullptr) return 0;
  for (jsize i = 0; i < count; ++i) {
    // Released at the end of each round, so the number of local references does not grow with the
    // number of models.
    voxlet::Local<jbyteArray> model(
        env, static_cast<jbyteArray>(env->GetObjectArrayElement(speakerModels, i)));
    if (model.get() == nullptr) continue;  // the slot stays empty
    const jsize size = env->GetArrayLength(model.get());
    int code = voxlet::kSpeakerInvalidModel;
    {
      // JNI_ABORT releases the bytes without copying them back, as loading only reads them. The
      // block ends before the result is tested, so the array is released before anything is
      // thrown.
      jni::PinnedBytes bytes(env, model.get(), JNI_ABORT);
      if (!bytes.ok()) {  // the VM has thrown OutOfMemoryError
        voxlet::destroy(env, instance);
        return 0;
      }
      code = voxlet::micro_hotword_load_speaker(instance->state, i,
                                                reinterpret_cast<const uint8_t*>(bytes.bytes()),
                                                static_cast<uint32_t>(size));
    }
    // An empty byte array is not skipped the way a null element is: it goes to the loader with
    // size 0, and the loader's code decides.
    if (code != voxlet::kSpeakerOk) {
      voxlet::destroy(env, instance);
      jni::throw_illegal_argument(env, "Invalid speaker model provided");
      return 0;
    }
  }
  return voxlet::to_handle(instance);
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeClose(JNIEnv* env,
                                                                                 jclass,
                                                                                 jlong handle) {
  // Closing a zero handle does nothing and throws nothing, unlike the other methods. For any other
  // value the memory is gone afterwards, so the Java side must not pass the same handle again.
  if (handle == 0) return;
  voxlet::destroy(env, voxlet::from_handle(handle));
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeSetEnrollmentMode(
    JNIEnv* env, jclass, jlong handle, jboolean enrollmentMode) {
  if (handle == 0) {
    jni::throw_illegal_state(env, voxlet::kClosed);
    return;
  }
  // Reduces the jboolean to exactly 0 or 1 before it reaches the engine.
  voxlet::micro_hotword_set_enrollment_mode(voxlet::from_handle(handle)->state,
                                            enrollmentMode ? 1 : 0);
}

// Feeds one stretch of audio and returns the shared result object. It may use less than it was
// given, so the caller advances by bytesConsumed and calls again with the rest. The order is
// fixed: check the range, run the engine while the array is held, then write the fields from
// last_result. Null is returned only with an exception pending.
JNIEXPORT jobject JNICALL Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeProcess(
    JNIEnv* env, jclass, jlong handle, jbyteArray audioBuffer, jint startByte, jint lengthBytes) {
  if (handle == 0) {
    jni::throw_illegal_state(env, voxlet::kClosed);
    return nullptr;
  }
  // Must pass before samples(startByte) is used below, since the engine reads from that address
  // without knowing the array's bounds.
  if (!jni::check_audio_range(env, audioBuffer, startByte, lengthBytes)) return nullptr;
  RecognizerInstance* instance = voxlet::from_handle(handle);
  const int32_t total_samples = lengthBytes / 2;
  // Only whole frames can be split into channels. Five samples of stereo audio leave a remainder
  // of 1 and are refused before the engine sees them.
  if (total_samples % instance->num_channels != 0) {
    jni::throw_illegal_argument(
        env, "Audio does not contain the correct number of samples given the number of channels");
    return nullptr;
  }
  int32_t consumed = 0;
  {
    jni::PinnedBytes audio(env, audioBuffer, JNI_ABORT);
    if (!audio.ok()) return nullptr;  // the VM has thrown OutOfMemoryError
    // The audio is held just for the engine run; the Java fields are written after the block has
    // released it.
    consumed = voxlet::run_engine(instance, audio.samples(startByte), total_samples);
  }
  const voxlet::ResultFields& f = instance->result_fields;
  // Converts frames back to bytes of interleaved audio: 160 frames of stereo are 2 x 160 x 2 = 640
  // bytes. This is relative to startByte.
  env->SetIntField(instance->result, f.bytes_consumed, instance->num_channels * consumed * 2);
  env->SetBooleanField(instance->result, f.speech_detected, JNI_TRUE);
  env->SetBooleanField(instance->result, f.hotword_detected,
                       instance->last_result.hotword_fired != 0 ? JNI_TRUE : JNI_FALSE);
  bool failed = false;
  voxlet::write_hotword_results(env, instance, &failed);
  if (failed) return nullptr;
  if (instance->speaker_result != nullptr) voxlet::write_speaker_result(env, instance);
  return instance->result;
}

JNIEXPORT jobject JNICALL Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeAdaptSpeakerModel(
    JNIEnv* env, jclass, jlong handle, jint speakerIndex) {
  if (handle == 0) {
    jni::throw_illegal_state(env, voxlet::kClosed);
    return nullptr;
  }
  RecognizerInstance* instance = voxlet::from_handle(handle);
  voxlet::MicroHotwordState* state = instance->state;
  // The limit comes from the engine's slots and not from num_speaker_models, which is 0 for a
  // recognizer made without models although create requests one slot for enrollment.
  if (speakerIndex < 0 || speakerIndex >= state->speaker_id_models_size) {
    jni::throw_array_index(env, "Invalid speaker model index");
    return nullptr;
  }
  float score = 0.0f;
  voxlet::micro_hotword_adapt_speaker(state, speakerIndex, &score);
  // The size depends on the model data alone, so the Java array can be allocated before the model
  // is written.
  const uint32_t size = voxlet::micro_hotword_speaker_model_bytes(instance->data);
  voxlet::Local<jbyteArray> model(env, env->NewByteArray(static_cast<jsize>(size)));
  if (model.get() == nullptr) {
    env->ExceptionClear();
    jni::throw_out_of_memory(env, "Failed to allocate buffer for speaker model");
    return nullptr;
  }
  int code = voxlet::kSpeakerBufferTooSmall;
  {
    // Mode 0 copies the bytes back to the Java array on release, which JNI_ABORT would not do. The
    // block has to end before the array is handed to Java.
    jni::PinnedBytes bytes(env, model.get(), 0);
    if (!bytes.ok()) return nullptr;  // the VM has thrown OutOfMemoryError
    code = voxlet::micro_hotword_save_speaker(state, speakerIndex,
                                              reinterpret_cast<uint8_t*>(bytes.bytes()), size);
  }
  if (code != voxlet::kSpeakerOk) {
    jni::throw_runtime(env, "Failed to extract adapted speaker model");
    return nullptr;
  }
  // A new object per call, so Java can keep several adapted models side by side.
  jobject result = env->NewObject(instance->adapt_result_class, instance->adapt_result_init);
  if (result == nullptr) {
    env->ExceptionClear();
    jni::throw_out_of_memory(env, "Failed to allocate adapt speaker result");
    return nullptr;
  }
  env->SetFloatField(result, instance->adapt_fields.model_score, score);
  // The field keeps the array alive once the local reference in `model` is gone.
  env->SetObjectField(result, instance->adapt_fields.speaker_model, model.get());
  return result;
}

JNIEXPORT jbyteArray JNICALL
Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNewSpeakerFromProcessedAudio(JNIEnv* env,
                                                                                 jclass,
                                                                                 jlong handle) {
  if (handle == 0) {
    jni::throw_illegal_state(env, "SorvekHotwordDataState has been closed");
    return nullptr;
  }
  RecognizerInstance* instance = voxlet::from_handle(handle);
  // Without a speaker network there is no slot 0 to borrow, so this has to be ruled out before any
  // of the slot calls below.
  if (!voxlet::micro_hotword_has_speaker_network(instance->data)) {
    jni::throw_unsupported(env, "Speaker verification is not supported with the given data");
    return nullptr;
  }
  // Slot 0 serves as workspace: save its model, clear it, adapt it to the processed audio, save
  // the outcome, then load the old model again. Clearing comes before adapting so that the new
  // model does not build on the speaker already stored there.
  voxlet::MicroHotwordState* state = instance->state;
  const uint32_t size = voxlet::micro_hotword_speaker_model_bytes(instance->data);
  auto* made = static_cast<uint8_t*>(malloc(size));
  auto* backup = static_cast<uint8_t*>(malloc(size));
  // Either allocation may have failed alone. free accepts null, so both can be passed to it
  // without further tests.
  if (made == nullptr || backup == nullptr) {
    free(made);
    free(backup);
    jni::throw_out_of_memory(env, "Failed to allocate native buffers for speaker data");
    return nullptr;
  }
  // Holds the first failure as text, and the throw waits until the slot has been dealt with. This
  // keeps a single way out, on which both buffers are freed.
  const char* failure = nullptr;
  bool backed_up = false;
  if (voxlet::micro_hotword_save_speaker(state, 0, backup, size) != voxlet::kSpeakerOk) {
    failure = "Failed to backup original speaker model";
  } else {
    backed_up = true;
    float score = 0.0f;
    if (voxlet::micro_hotword_clear_speaker(state, 0) != voxlet::kSpeakerOk ||
        voxlet::micro_hotword_adapt_speaker(state, 0, &score) != voxlet::kSpeakerOk) {
      failure = "Failed to adapt new speaker model";
    } else if (voxlet::micro_hotword_save_speaker(state, 0, made, size) != voxlet::kSpeakerOk) {
      failure = "Failed to generate new speaker model";
    }
  }
  // Slot 0 gets its previous model back on every path after the backup, so
  // that a failure leaves the recognizer as it was.
  if (backed_up &&
      voxlet::micro_hotword_load_speaker(state, 0, backup, size) != voxlet::kSpeakerOk &&
      failure == nullptr) {
    failure = "Failed to restore original speaker model";
  }
  jbyteArray out = nullptr;
  if (failure != nullptr) {
    jni::throw_runtime(env, failure);
  } else {
    out = env->NewByteArray(static_cast<jsize>(size));
    if (out == nullptr) {
      env->ExceptionClear();
      jni::throw_out_of_memory(env, "Failed to allocate return array");
    } else {
      // Copies the model into memory owned by Java, so the native buffer can be freed right after.
      env->SetByteArrayRegion(out, 0, static_cast<jsize>(size), reinterpret_cast<jbyte*>(made));
    }
  }
  free(made);
  free(backup);
  return out;
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeReset(JNIEnv* env,
                                                                                 jclass,
                                                                                 jlong handle) {
  if (handle == 0) {
    jni::throw_illegal_state(env, voxlet::kClosed);
    return;
  }
  // Touches the engine state alone. The Java result objects keep the values of the last
  // nativeProcess call until the next one overwrites them.
  voxlet::micro_hotword_state_reset(voxlet::from_handle(handle)->state);
}

}  // extern "C"
