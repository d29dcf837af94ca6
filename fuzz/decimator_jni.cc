// Fuzz target of the decimator's JNI entry points with the arguments Java
// may pass them: the bytes choose the two rates and the buffer size of
// nativeNew, then up to 24 nativeProcess calls whose arrays, lengths and
// offsets are mostly consistent (as DecimatingInputStream makes them, the
// unconsumed input staying at the front of the input array) and sometimes
// hostile (null, odd, negative, past the end of the array), then close.
//
// Under the fake VM (voxlet/api/testing/fake_jni.h), which records every JNI
// misuse: every refused call throws and returns 0 with nothing else changed;
// every accepted call produces at most the output room, reports an even
// inputBufferWritePos no larger than the input offered, and leaves the last
// bytes offered at the front of the input array; nothing stays pinned and no
// global reference is left.
//
// Input layout: [input rate][output rate][buffer size][calls...], each value
// either a pick from a table of interesting values or raw bytes. Buffer
// sizes whose memory alone would exhaust a 64-bit host (above 2^20 samples in
// the general mode; the other modes clamp or ignore it) are skipped.
//
// The seeds in fuzz/corpus/decimator_jni, one per kind of rate pair (named
// after it), are three table selectors (input rate, output rate, buffer size)
// and 24 call records of five bytes: fresh input (x 16 bytes), padding of the
// input array, output array (x 8 bytes), output offset, and the byte that may
// make an argument hostile.
#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "voxlet/api/testing/fake_jni.h"
#include "voxlet/decimation/decimator.h"

extern "C" {
JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_DecimatingInputStream_nativeNew(
    JNIEnv* env, jclass clazz, jint inputSampleRate, jint outputSampleRate, jint idealBufferSize);
JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_DecimatingInputStream_nativeGetExtraSamplesNeededInInput(
    JNIEnv* env, jobject thiz, jlong handle);
JNIEXPORT void JNICALL Java_com_sorvek_voxlet_DecimatingInputStream_nativeClose(JNIEnv* env,
                                                                               jobject thiz,
                                                                               jlong handle);
JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_DecimatingInputStream_nativeProcess(
    JNIEnv* env, jobject thiz, jlong handle, jbyteArray input, jint inputLength,
    jbyteArray output, jint outputOffset, jint outputLength);
}

namespace {

constexpr char kClass[] = "com/sorvek/voxlet/DecimatingInputStream";

// The fuzz bytes, read front to back; zeros once they run out.
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  bool more() const { return pos < size; }
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{u8()} << (8 * i);
    return static_cast<int32_t>(v);
  }
  // A table entry (selector below the table size) or raw bytes.
  int32_t pick(const int32_t* table, size_t n) {
    const uint8_t selector = u8();
    return selector < n ? table[selector] : i32();
  }
};

constexpr int32_t kRates[] = {16000, 8000,  32000, 24000,     44100,     48000, 22050,
                              8001,  11025, 96000, 3,         2,         1,     0,
                              -1,    3000,  44099, INT32_MAX, INT32_MIN, 192000};
constexpr int32_t kSizes[] = {1, 2, 5, 6, 7, 15, 64, 256, 4096, 0, -1, INT32_MAX, INT32_MIN};

void require(bool condition) {
  if (!condition) abort();
}

// Whether nativeNew accepts the rates (its checks, in order).
bool rates_accepted(int32_t in, int32_t out) { return in > 0 && out < in && out > 0; }

bool affordable(int32_t in, int32_t out, int32_t ideal) {
  if (!rates_accepted(in, out) || ideal <= (1 << 20)) return true;
  voxlet::DecimationParams params;
  voxlet::decimation_params_from_rates(in, out, 4, &params);
  return params.mode != 4;
}

// One nativeProcess call's arguments.
struct Call {
  bool input_null = false, output_null = false;
  int32_t input_array = 0, input_length = 0;
  int32_t output_array = 0, output_offset = 0, output_length = 0;

  bool accepted() const {
    return !input_null && input_length % 2 == 0 && input_length >= 0 &&
           input_length <= input_array && !output_null && output_offset % 2 == 0 &&
           output_offset >= 0 && output_length % 2 == 0 && output_length >= 0 &&
           int64_t{output_offset} + output_length <= output_array;
  }
};

// Mostly what DecimatingInputStream passes; one byte in eight makes an
// argument hostile.
Call next_call(Bytes* b, int32_t pending_bytes) {
  Call c;
  const int32_t fresh = 2 * (b->u8() * 8);
  c.input_array = pending_bytes + fresh + 2 * (b->u8() % 4);
  c.input_length = pending_bytes + fresh;
  c.output_array = 2 * (b->u8() * 4);
  c.output_offset = 2 * (b->u8() % 8);
  if (c.output_offset > c.output_array) c.output_offset = c.output_array;
  c.output_length = c.output_array - c.output_offset;
  const uint8_t hostile = b->u8();
  switch (hostile % 64) {
    case 0: c.input_null = true; break;
    case 1: c.output_null = true; break;
    case 2: c.input_length += 1; break;
    case 3: c.input_length = -2 * (1 + b->u8()); break;
    case 4: c.input_length = c.input_array + 2; break;
    case 5: c.output_offset += 1; break;
    case 6: c.output_length = -2; break;
    case 7: c.output_offset = INT32_MAX - 1; break;
    case 8: c.output_length += 2; break;
    case 9: c.output_length = 0; break;  // no room: accepted
    default: break;
  }
  return c;
}

uint32_t g_random = 1;
uint8_t next_byte() {
  g_random = g_random * 1664525u + 1013904223u;
  return static_cast<uint8_t>(g_random >> 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Bytes b{data, size};
  const int32_t in_rate = b.pick(kRates, sizeof kRates / sizeof kRates[0]);
  const int32_t out_rate = b.pick(kRates, sizeof kRates / sizeof kRates[0]);
  const int32_t ideal = b.pick(kSizes, sizeof kSizes / sizeof kSizes[0]);
  if (!affordable(in_rate, out_rate, ideal)) return 0;
  g_random = static_cast<uint32_t>(size) * 2654435761u + 1;

  voxlet::testing::FakeJvm vm;
  vm.define_class(kClass, {{"inputBufferWritePos", "I"}});
  JNIEnv* env = vm.env();
  jobject stream = vm.new_object(kClass);
  jclass clazz = env->FindClass(kClass);
  const jlong handle =
      Java_com_sorvek_voxlet_DecimatingInputStream_nativeNew(env, clazz, in_rate, out_rate, ideal);
  vm.end_call();
  const bool created = handle != 0;
  require(created == (rates_accepted(in_rate, out_rate) && ideal > 0));
  require(created == vm.exception_class().empty());
  vm.clear_exception();

  if (created) {
    const jlong extra =
        Java_com_sorvek_voxlet_DecimatingInputStream_nativeGetExtraSamplesNeededInInput(env, stream,
                                                                                        handle);
    vm.end_call();
    require(vm.exception_class().empty());
    require(extra == 0 || extra == 6 || extra == 7 || extra == 15);

    // What Java keeps at the front of its input array between calls.
    std::vector<uint8_t> pending;
    for (int call = 0; call < 24 && b.more(); ++call) {
      const Call c = next_call(&b, static_cast<int32_t>(pending.size()));
      std::vector<uint8_t> in_bytes(static_cast<size_t>(c.input_array));
      std::copy(pending.begin(), pending.end(), in_bytes.begin());
      for (size_t i = pending.size(); i < in_bytes.size(); ++i) in_bytes[i] = next_byte();
      jbyteArray in = c.input_null ? nullptr : vm.new_bytes(in_bytes);
      jbyteArray out =
          c.output_null ? nullptr : vm.new_bytes(std::vector<uint8_t>(static_cast<size_t>(c.output_array)));
      const int32_t before = vm.get_int(stream, "inputBufferWritePos");
      const jlong produced = Java_com_sorvek_voxlet_DecimatingInputStream_nativeProcess(
          env, stream, handle, in, c.input_length, out, c.output_offset, c.output_length);
      vm.end_call();
      if (!c.accepted()) {
        require(!vm.exception_class().empty() && produced == 0);
        require(vm.get_int(stream, "inputBufferWritePos") == before);
        vm.clear_exception();
        continue;
      }
      require(vm.exception_class().empty());
      require(produced >= 0 && produced <= c.output_length && produced % 2 == 0);
      const int32_t left = vm.get_int(stream, "inputBufferWritePos");
      require(left >= 0 && left <= c.input_length && left % 2 == 0);
      const std::vector<uint8_t> after = vm.bytes(in);
      require(left == 0 || memcmp(after.data(), in_bytes.data() + (c.input_length - left),
                                  static_cast<size_t>(left)) == 0);
      pending.assign(after.begin(), after.begin() + left);
    }
    Java_com_sorvek_voxlet_DecimatingInputStream_nativeClose(env, stream, handle);
    vm.end_call();
  }
  Java_com_sorvek_voxlet_DecimatingInputStream_nativeClose(env, stream, 0);
  vm.end_call();
  require(vm.exception_class().empty());
  require(vm.misuse().empty());
  require(vm.pinned_arrays() == 0 && vm.global_refs() == 0);
  return 0;
}
