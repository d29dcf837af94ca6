// The hotword entry points driven through the fake VM: every lookup failure
// and every allocation failure of nativeNew releases what it made, the
// failure paths of processing and enrollment, and a create/process/close
// loop that leaves no global reference, pinned array or native block behind
// (the sanitizer build checks the last).
#include <jni.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/api/sorvek_hotword_data.h"
#include "voxlet/api/testing/fake_jni.h"
#include "voxlet/hotword/testing/tone_audio.h"

extern "C" {
// These prototypes are written by hand and must match the definitions exactly: C linkage leaves
// the parameter types out of the symbol, so a wrong type would still link.
jlong Java_com_sorvek_voxlet_SorvekHotwordData_nativeNew(JNIEnv*, jclass, jbyteArray, jint, jint,
                                                         jint, jboolean);
void Java_com_sorvek_voxlet_SorvekHotwordData_nativeClose(JNIEnv*, jclass, jlong);
// Overloaded natives carry their argument signature after the double underscore, with _2 standing
// for ';' and _3 for '['. This suffix therefore reads Lcom/sorvek/voxlet/SorvekHotwordData; and
// the longer one below, ending in _2_3_3B, adds [[B, an array of byte arrays.
jlong Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNew__Lcom_sorvek_voxlet_SorvekHotwordData_2(
    JNIEnv*, jclass, jobject);
jlong Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNew__Lcom_sorvek_voxlet_SorvekHotwordData_2_3_3B(
    JNIEnv*, jclass, jobject, jobjectArray);
void Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeClose(JNIEnv*, jclass, jlong);
jobject Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeProcess(JNIEnv*, jclass, jlong,
                                                                     jbyteArray, jint, jint);
jobject Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeAdaptSpeakerModel(JNIEnv*, jclass,
                                                                               jlong, jint);
jbyteArray Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNewSpeakerFromProcessedAudio(
    JNIEnv*, jclass, jlong);
void Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeReset(JNIEnv*, jclass, jlong);
}

namespace voxlet {
namespace {

using testing::FakeJvm;

// Class names in JNI form, with slashes between packages and $ before a nested class. The same
// spelling is expected back as the message of NoClassDefFoundError.
constexpr const char* kData = "com/sorvek/voxlet/SorvekHotwordData";
constexpr const char* kResult = "com/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult";
constexpr const char* kHotword =
    "com/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$HotwordResult";
constexpr const char* kSpeaker =
    "com/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$SpeakerResult";
constexpr const char* kInterval =
    "com/sorvek/voxlet/SorvekHotwordRecognizer$SorvekHotwordResult$ConfidenceInterval";
constexpr const char* kAdapt = "com/sorvek/voxlet/SorvekHotwordRecognizer$AdaptSpeakerModelResult";

// Pairs of field name and JNI type descriptor. These tables serve twice: HotwordVm defines the
// fake classes from them, and the missing-field test builds its expected messages from them, so a
// field changed here changes both.
const FakeJvm::Fields kResultFields = {
    {"bytesConsumed", "I"},
    {"speechDetected", "Z"},
    {"hotwordDetected", "Z"},
    {"hotwordResults", std::string("[L") + kHotword + ";"},
    {"speakerResult", std::string("L") + kSpeaker + ";"}};
const FakeJvm::Fields kHotwordFields = {
    {"hotwordFired", "Z"},     {"hotwordLowConfidence", "Z"}, {"hotwordScore", "F"},
    {"hotwordStartTime", "J"}, {"hotwordEndTime", "J"},       {"hotwordEndHint", "Z"},
    {"hotwordPower", "F"},     {"backgroundPower", "F"},      {"phrase", "Ljava/lang/String;"}};
const FakeJvm::Fields kSpeakerFields = {
    {"bestSpeaker", "I"},
    {"speakerDetected", "Z"},
    {"shouldAdapt", "Z"},
    {"authenticated", "Z"},
    {"speakerScores", "[F"},
    {"confidenceIntervals", std::string("[L") + kInterval + ";"},
    {"threshold", "F"},
    {"adaptationThreshold", "F"},
    {"authenticationThreshold", "F"}};
const FakeJvm::Fields kIntervalFields = {{"label", "I"}, {"fired", "Z"}, {"left", "F"}, {"right", "F"}};
const FakeJvm::Fields kAdaptFields = {{"speakerModel", "[B"}, {"modelScore", "F"}};

std::vector<uint8_t> read_file(const std::string& path) {
  // A file that cannot be opened gives an empty vector here, not an error; the failure shows up
  // later, when a test finds no model handle. The stream buffer iterators copy bytes unchanged,
  // without skipping whitespace.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The name may contain a subdirectory, as in "java/tone_no_speaker"; the .bin suffix is added
// here.
std::vector<uint8_t> tone_model(const char* name = "tone_model") {
  return read_file(std::string(VOXLET_SOURCE_DIR) + "/testdata/hotword/" + name + ".bin");
}

// Lays 16-bit samples out low byte first, two bytes each. The sample -2, or 0xFFFE, becomes FE FF.
std::vector<uint8_t> as_bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(samples[i]);
    // The cast to unsigned comes before the shift, so the high byte of a negative sample is taken
    // from its plain bit pattern instead of relying on a signed right shift.
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
  }
  return bytes;
}

// 0.6 s: the hotword of the demo model in the high voice.
std::vector<uint8_t> utterance() {
  testing::ToneAudio a;
  a.silence(50).hotword(testing::kVoiceHigh).silence(50);
  return as_bytes(a.samples);
}

// A VM with the Java classes the hotword entry points use, and a loaded model
// behind a SorvekHotwordData object.
class HotwordVm {
 public:
  // The classes are defined before the first native call, and the model handle is stored in the
  // Java object last. Creating a recognizer passes that object and not the handle, so the native
  // side has to find the handle through the nativeHotwordData field.
  explicit HotwordVm(const std::vector<uint8_t>& model = tone_model()) {
    vm.define_class(kData, {{"nativeHotwordData", "J"}}, false);
    vm.define_class(kResult, kResultFields);
    vm.define_class(kHotword, kHotwordFields);
    vm.define_class(kSpeaker, kSpeakerFields);
    vm.define_class(kInterval, kIntervalFields);
    vm.define_class(kAdapt, kAdaptFields);
    data_handle = Java_com_sorvek_voxlet_SorvekHotwordData_nativeNew(env(), nullptr, vm.new_bytes(model),
                                                                     16000, 1, 0, JNI_FALSE);
    vm.end_call();
    data = vm.new_object(kData);
    vm.set_long(data, "nativeHotwordData", data_handle);
  }
  // The destructor body runs before the members are destroyed, so vm and its env are still alive
  // for this call. Tests close their recognizers before the fixture goes out of scope.
  ~HotwordVm() { Java_com_sorvek_voxlet_SorvekHotwordData_nativeClose(env(), nullptr, data_handle); }

  JNIEnv* env() { return vm.env(); }

  // Returns 0 on failure and leaves the Java exception pending, to be collected with thrown().
  jlong create() {
    jlong h = Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNew__Lcom_sorvek_voxlet_SorvekHotwordData_2(
        env(), nullptr, data);
    vm.end_call();
    return h;
  }
  // The two vectors run in parallel, one entry for each speaker slot. Passing {model, {}} with
  // {true, false} gives a model for slot 0 and none for slot 1.
  jlong create(const std::vector<std::vector<uint8_t>>& models, const std::vector<bool>& present) {
    jlong h =
        Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNew__Lcom_sorvek_voxlet_SorvekHotwordData_2_3_3B(
            env(), nullptr, data, vm.new_byte_arrays(models, present));
    vm.end_call();
    return h;
  }
  // Hands over the whole buffer from offset 0, with the length in bytes, not samples. A null
  // result means that an exception is pending.
  jobject process(jlong h, const std::vector<uint8_t>& audio) {
    jobject r = Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeProcess(
        env(), nullptr, h, vm.new_bytes(audio), 0, static_cast<jint>(audio.size()));
    vm.end_call();
    return r;
  }
  void close(jlong h) {
    Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeClose(env(), nullptr, h);
    vm.end_call();
  }
  // A speaker model made from one detection of the utterance.
  std::vector<uint8_t> speaker_model() {
    // The new model is derived from audio the recognizer has already processed, so the utterance
    // must go through the same handle first. This temporary recognizer is closed before returning
    // and adds nothing to the reference counts a test checks afterwards.
    jlong h = create();
    process(h, utterance());
    jbyteArray made = Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNewSpeakerFromProcessedAudio(
        env(), nullptr, h);
    vm.end_call();
    close(h);
    return vm.bytes(made);
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  FakeJvm vm;
  jlong data_handle = 0;
  jobject data = nullptr;
};

// Reads the pending exception as "class: message" and clears it, so that the next call starts
// without one. Where it is streamed into an assertion, it runs only if that assertion fails.
std::string thrown(FakeJvm& vm) {
  std::string s = vm.exception_class() + ": " + vm.exception_message();
  vm.clear_exception();
  return s;
}

TEST(SorvekHotwordRecognizerJniTest, CreatesTheResultObjectsOnce) {
  HotwordVm t;
  ASSERT_NE(t.data_handle, 0);
  jlong h = t.create({t.speaker_model()}, {true});
  ASSERT_NE(h, 0) << thrown(t.vm);
  // The result, the two classes, one HotwordResult, the SpeakerResult, its
  // scores and two ConfidenceIntervals.
  EXPECT_EQ(t.vm.global_refs(), 8);
  // JNI guarantees room for 16 local references in a native call unless more are requested, so
  // creation has to stay within that number.
  EXPECT_LE(t.vm.peak_local_refs(), 16);
  jobject r = t.process(h, utterance());
  ASSERT_NE(r, nullptr) << thrown(t.vm);
  EXPECT_TRUE(t.vm.get_boolean(r, "hotwordDetected"));
  jobject hotword = t.vm.element(t.vm.get_object(r, "hotwordResults"), 0);
  EXPECT_TRUE(t.vm.get_boolean(hotword, "hotwordFired"));
  EXPECT_EQ(t.vm.text(t.vm.get_object(hotword, "phrase")), "low high");
  EXPECT_GT(t.vm.get_long(hotword, "hotwordEndTime"), t.vm.get_long(hotword, "hotwordStartTime"));
  jobject speaker = t.vm.get_object(r, "speakerResult");
  ASSERT_NE(speaker, nullptr);
  EXPECT_EQ(t.vm.class_of(speaker), kSpeaker);
  EXPECT_EQ(t.vm.get_int(speaker, "bestSpeaker"), 0);
  EXPECT_TRUE(t.vm.get_boolean(speaker, "speakerDetected"));
  EXPECT_EQ(t.vm.floats(t.vm.get_object(speaker, "speakerScores")).size(), 1u);
  jobject intervals = t.vm.get_object(speaker, "confidenceIntervals");
  ASSERT_EQ(t.vm.length(intervals), 2);
  // The label is not the array index: element 1 carries label 2.
  EXPECT_EQ(t.vm.get_int(t.vm.element(intervals, 1), "label"), 2);
  // Results are reused between calls, so a second call writes into the object returned by the
  // first. The fields above are therefore read before this line.
  EXPECT_EQ(t.process(h, utterance()), r);  // the same object again
  t.close(h);
  EXPECT_EQ(t.vm.global_refs(), 0);
  EXPECT_EQ(t.vm.pinned_arrays(), 0);
  EXPECT_EQ(t.vm.misuse(), std::vector<std::string>());
}

// One removal to try: the class, the field taken out of it, and the text expected after
// "java/lang/NoSuchFieldError: ".
struct MissingField {
  std::string cls;
  std::string field;
  std::string message;
};

TEST(SorvekHotwordRecognizerJniTest, EveryMissingFieldIsReported) {
  // The handle field is listed apart from the tables because its message has no type. The others
  // do, for example "SpeakerResult.threshold with type F".
  std::vector<MissingField> cases = {{kData, "nativeHotwordData", "SorvekHotwordData.nativeHotwordData"}};
  auto add = [&](const char* cls, const char* short_name, const FakeJvm::Fields& fields) {
    for (const auto& f : fields) {
      cases.push_back({cls, f.first, std::string(short_name) + "." + f.first + " with type " + f.second});
    }
  };
  add(kResult, "SorvekHotwordResult", kResultFields);
  add(kHotword, "HotwordResult", kHotwordFields);
  add(kSpeaker, "SpeakerResult", kSpeakerFields);
  add(kInterval, "ConfidenceInterval", kIntervalFields);
  add(kAdapt, "AdaptSpeakerModelResult", kAdaptFields);
  // 30 cases in all. The count is spelled out for each class so that a field added to or dropped
  // from a table has to be acknowledged here too.
  ASSERT_EQ(cases.size(), 1u + 5 + 9 + 9 + 4 + 2);
  for (const MissingField& c : cases) {
    // Each case needs its own VM, because a removed field stays removed. No speaker model is
    // passed, yet the speaker and adaptation fields must be found at creation as well.
    HotwordVm t;
    t.vm.remove_field(c.cls, c.field);
    EXPECT_EQ(t.create(), 0);
    EXPECT_EQ(thrown(t.vm), "java/lang/NoSuchFieldError: " + c.message);
    EXPECT_EQ(t.vm.global_refs(), 0) << c.message;
    EXPECT_EQ(t.vm.misuse(), std::vector<std::string>()) << c.message;
  }
}

TEST(SorvekHotwordRecognizerJniTest, EveryMissingConstructorAndClassIsReported) {
  // SorvekHotwordData has no entry because the recognizer receives that object ready-made and
  // never constructs one.
  const std::pair<const char*, const char*> constructors[] = {
      {kHotword, "void constructor for SorvekHotwordResult.HotwordResult"},
      {kInterval, "void constructor for SorvekHotwordResult.ConfidenceInterval"},
      {kAdapt, "void constructor for AdaptSpeakerModelResult"},
      {kResult, "void constructor for SorvekHotwordResult"},
      {kSpeaker, "void constructor for SpeakerResult"}};
  for (const auto& c : constructors) {
    HotwordVm t;
    t.vm.remove_constructor(c.first);
    EXPECT_EQ(t.create(), 0);
    EXPECT_EQ(thrown(t.vm), std::string("java/lang/NoSuchMethodError: ") + c.second);
    EXPECT_EQ(t.vm.global_refs(), 0);
    EXPECT_EQ(t.vm.misuse(), std::vector<std::string>());
  }
  for (const char* cls : {kData, kResult, kHotword, kSpeaker, kInterval, kAdapt}) {
    HotwordVm t;
    // Removed only after the fixture has loaded the model and built its data object, so the
    // failure falls into create() and not into the setup.
    t.vm.remove_class(cls);
    EXPECT_EQ(t.create(), 0);
    EXPECT_EQ(thrown(t.vm), std::string("java/lang/NoClassDefFoundError: ") + cls);
    EXPECT_EQ(t.vm.global_refs(), 0);
    EXPECT_EQ(t.vm.misuse(), std::vector<std::string>());
  }
  // Without a speaker network the SpeakerResult constructor is not needed.
  HotwordVm plain(tone_model("java/tone_no_speaker"));
  // The same removal makes creation fail in the loop above; here it must go unnoticed. The 4
  // references are the 8 of a speaker model less the SpeakerResult, its scores and two
  // ConfidenceIntervals.
  plain.vm.remove_constructor(kSpeaker);
  jlong h = plain.create();
  EXPECT_NE(h, 0) << thrown(plain.vm);
  EXPECT_EQ(plain.vm.global_refs(), 4);  // result, two classes, one HotwordResult
  plain.close(h);
}

TEST(SorvekHotwordRecognizerJniTest, EveryAllocationFailureOfCreationReleasesEverything) {
  HotwordVm t;
  const std::vector<uint8_t> model = t.speaker_model();
  const std::string oom = "java/lang/OutOfMemoryError: ";
  // Entry k - 1 belongs to the k-th allocation of nativeNew, so the list also fixes their order.
  // Its 17 entries are the 8 global references, 8 new objects and arrays, and the pinning of the
  // speaker model. Reordering the allocations in nativeNew means reordering this list.
  const std::vector<std::string> expected = {
      oom + "Failed to allocate native hotword recognizer",  // HotwordResult class
      oom + "Failed to allocate native hotword recognizer",  // AdaptSpeakerModelResult class
      oom + "Failed to allocate native SorvekHotwordResult",
      oom + "Failed to allocate native SpeakerResult",
      oom + "Failed to allocate native SpeakerResult",
      oom + "Failed to allocate speaker scores buffer",
      oom + "Failed to allocate speaker scores buffer",
      oom + "Failed to allocate array for confidence interval results",
      oom + "Failed to allocate ConfidenceInterval",
      oom + "Failed to allocate ConfidenceInterval",
      oom + "Failed to allocate ConfidenceInterval",
      oom + "Failed to allocate ConfidenceInterval",
      oom + "Failed to allocate array for hotword results",
      oom + "Failed to allocate HotwordResult",
      oom + "Failed to allocate HotwordResult",
      oom + "Failed to allocate native SorvekHotwordResult",  // its global reference
      oom + "(injected)",                                     // pinning the speaker model
  };
  std::vector<std::string> seen;
  // Moves the failure one allocation further each round until creation succeeds, which the list
  // above puts at k = 18. The bound of 100 ends the loop even if creation never succeeds, and the
  // comparison of seen with expected then fails.
  for (int32_t k = 1; k < 100; ++k) {
    t.vm.fail_allocation(k);
    jlong h = t.create({model}, {true});
    // Switches the injection off. In the successful round it has not fired yet and could otherwise
    // hit a later call.
    t.vm.fail_allocation(0);
    if (h != 0) {
      t.close(h);
      break;
    }
    seen.push_back(thrown(t.vm));
    EXPECT_EQ(t.vm.global_refs(), 0) << seen.back();
    EXPECT_EQ(t.vm.pinned_arrays(), 0) << seen.back();
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(t.vm.misuse(), std::vector<std::string>());
}

TEST(SorvekHotwordRecognizerJniTest, FailuresWhileProcessingAndEnrolling) {
  HotwordVm t;
  jlong h = t.create();
  ASSERT_NE(h, 0);
  const std::vector<uint8_t> audio = utterance();
  // The phrase string of the detection.
  t.vm.fail_allocation(2);  // 1: pinning the audio
  EXPECT_EQ(t.process(h, audio), nullptr);
  EXPECT_EQ(thrown(t.vm), "java/lang/OutOfMemoryError: Failed to create string for phrase");
  // The failed call had already got as far as a detection, so the recognizer is reset before the
  // same utterance is played again.
  Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeReset(t.env(), nullptr, h);
  t.vm.fail_allocation(1);
  EXPECT_EQ(t.process(h, audio), nullptr);
  EXPECT_EQ(thrown(t.vm), "java/lang/OutOfMemoryError: (injected)");
  Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeReset(t.env(), nullptr, h);
  // Succeeds without switching the injection off, since it fires only once. This detection is also
  // what the adaptation and enrollment calls below work from.
  ASSERT_NE(t.process(h, audio), nullptr);

  auto adapt = [&]() {
    jobject r = Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeAdaptSpeakerModel(t.env(), nullptr, h, 0);
    t.vm.end_call();
    return r;
  };
  // Which allocation of the adaptation call fails, and the message expected for it. "(injected)"
  // is the fake VM's own exception passed through; the other two texts come from the native code.
  const std::pair<int32_t, const char*> adapt_failures[] = {
      {1, "java/lang/OutOfMemoryError: Failed to allocate buffer for speaker model"},
      {2, "java/lang/OutOfMemoryError: (injected)"},
      {3, "java/lang/OutOfMemoryError: Failed to allocate adapt speaker result"}};
  for (const auto& f : adapt_failures) {
    t.vm.fail_allocation(f.first);
    EXPECT_EQ(adapt(), nullptr);
    EXPECT_EQ(thrown(t.vm), f.second);
  }
  t.vm.fail_allocation(1);
  EXPECT_EQ(Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNewSpeakerFromProcessedAudio(t.env(), nullptr, h),
            nullptr);
  t.vm.end_call();
  EXPECT_EQ(thrown(t.vm), "java/lang/OutOfMemoryError: Failed to allocate return array");
  // Each failed adaptation still folded the detection into slot 0 (three
  // times); the failed new speaker model left it as it was.
  jobject adapted = adapt();
  ASSERT_NE(adapted, nullptr) << thrown(t.vm);
  // The score after four folds: three from the calls that failed and one from this call.
  EXPECT_FLOAT_EQ(t.vm.get_float(adapted, "modelScore"), 0.8f);
  t.close(h);
  EXPECT_EQ(t.vm.global_refs(), 0);
  EXPECT_EQ(t.vm.pinned_arrays(), 0);
  EXPECT_EQ(t.vm.misuse(), std::vector<std::string>());
}

TEST(SorvekHotwordRecognizerJniTest, CreateProcessCloseLoopLeavesNothing) {
  HotwordVm t;
  const std::vector<uint8_t> model = t.speaker_model();
  const std::vector<uint8_t> audio = utterance();
  for (int i = 0; i < 2000; ++i) {
    // Alternates between the two overloads, 1000 rounds each; the odd rounds also cover a speaker
    // slot without a model.
    jlong h = i % 2 == 0 ? t.create() : t.create({model, {}}, {true, false});
    ASSERT_NE(h, 0) << thrown(t.vm);
    jobject r = t.process(h, audio);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(t.vm.get_boolean(r, "hotwordDetected")) << i;
    // True in 40 of the 2000 rounds. Multiples of 50 are even, so adaptation and enrollment run
    // here only on recognizers created without speaker models.
    if (i % 50 == 0) {
      Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeAdaptSpeakerModel(t.env(), nullptr, h, 0);
      Java_com_sorvek_voxlet_SorvekHotwordRecognizer_nativeNewSpeakerFromProcessedAudio(t.env(), nullptr, h);
      t.vm.end_call();
    }
    t.close(h);
    // Checked in each round and fatal, so a leak is reported with the first round that shows it.
    ASSERT_EQ(t.vm.global_refs(), 0) << i;
  }
  EXPECT_EQ(t.vm.pinned_arrays(), 0);
  EXPECT_EQ(t.vm.misuse(), std::vector<std::string>());
}

TEST(SorvekHotwordRecognizerJniTest, PhrasesBecomeModifiedUtf8) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
  };
  // Each byte that belongs to no valid sequence becomes one '?', so the cut-off E2 82 gives two.
  // Four-byte sequences do not exist in modified UTF-8 and are split: 0x1F642 - 0x10000 = 0xF642,
  // whose upper bits 0x3D and lower ten bits 0x242 give D83D and DE42, written as ED A0 BD and ED
  // B9 82.
  const std::vector<Case> cases = {
      {{'o', 'k'}, "ok"},
      {{'o', 'k', 0, 'x'}, "ok"},                                // up to the first zero
      {{0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},      // two-byte sequences stay
      {{0xE2, 0x82, 0xAC}, "\xE2\x82\xAC"},                      // three-byte
      {{0xF0, 0x9F, 0x99, 0x82}, "\xED\xA0\xBD\xED\xB9\x82"},    // U+1F642 as a surrogate pair
      {{0xC3}, "?"},                                             // cut short
      {{0xE2, 0x82}, "??"},
      {{0xFF, 'a', 0x80}, "?a?"},                                // no sequences
      {{0xC0, 0x80}, "??"},                                      // overlong
      {{0xE0, 0x80, 0x80}, "???"},
      {{0xF4, 0x90, 0x80, 0x80}, "????"},                        // beyond U+10FFFF
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Filled with 'X' so that a forgotten terminator is not hidden by zeros already in the buffer.
    // The empty phrase still needs room for its terminator.
    std::vector<char> out(jni_text_capacity(static_cast<uint32_t>(c.bytes.size())), 'X');
    jni_text(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), out.data());
    EXPECT_EQ(std::string(out.data()), c.text);
  }
  // The worst case fills the capacity exactly.
  std::vector<uint8_t> emoji;
  // Eight four-byte characters make 32 input bytes. Each grows to six bytes, so the output is 48
  // bytes plus the terminator, and the capacity for 32 bytes must be 49.
  for (int i = 0; i < 8; ++i) emoji.insert(emoji.end(), {0xF0, 0x9F, 0x99, 0x82});
  std::vector<char> out(jni_text_capacity(static_cast<uint32_t>(emoji.size())));
  jni_text(emoji.data(), static_cast<uint32_t>(emoji.size()), out.data());
  EXPECT_EQ(std::string(out.data()).size() + 1, out.size());
}

}  // namespace
}  // namespace voxlet
