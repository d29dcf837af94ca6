// Any bytes as an EchoCancellerConfig (after one byte that picks the sample
// rate): the reader fails cleanly or decodes; creation fails cleanly or builds
// a stream; a few processing calls with audio and output sizes taken from the
// input, then a flush to the end, never crash and never report more than they
// were given.
//
// Input layout: [rate selector][config length][config bytes][audio bytes...].
// Low rates keep the transforms small; configurations whose buffers would
// exceed kMaxSamples are skipped (they are valid, merely slow to fuzz).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/echo_canceller/echo_canceller.h"
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/reader.h"

namespace {

constexpr int64_t kMaxSamples = 1 << 16;

int64_t samples_of(int32_t rate, int32_t ms) {
  return static_cast<int64_t>(static_cast<uint32_t>(rate) * static_cast<uint32_t>(ms) / 1000u);
}

bool small_enough(const voxlet::EchoCancellerConfig& c, int32_t rate) {
  const voxlet::AlignerConfig& a = c.aligner_config;
  const int64_t window = samples_of(rate, a.max_reference_signal_ms) +
                         samples_of(rate, a.max_mixed_signal_ms);
  const int64_t history = int64_t{c.sample_buffer_history_ms} * rate / 1000;
  const int64_t eraser = int64_t{c.eraser_config.support_ms} * rate / 1000;
  return window <= kMaxSamples && history <= kMaxSamples && history >= -kMaxSamples &&
         eraser <= kMaxSamples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int32_t kRates[] = {800, 1000, 2000, 4000, 8000, 0, -16000, 3};
  const int32_t rate = kRates[data[0] & 7];
  size_t config_length = data[1];
  if (config_length > size - 2) config_length = size - 2;
  const uint8_t* config_bytes = data + 2;
  const uint8_t* audio = config_bytes + config_length;
  const size_t audio_bytes = size - 2 - config_length;

  voxlet::Arena arena;
  if (!voxlet::arena_init_heap(&arena)) return 0;
  // The record may point into the bytes it was decoded from: keep a copy.
  std::vector<uint8_t> copy(config_bytes, config_bytes + config_length);
  voxlet::ByteSource source =
      voxlet::byte_source(copy.data(), static_cast<uint32_t>(copy.size()));
  voxlet::EchoCancellerConfig config;
  int ok = 0;
  voxlet::EchoCancellerData ec_data;
  voxlet::EchoCancellerState state;
  if (voxlet::read_struct(&source, &config, &ok, &arena) == nullptr || ok != 1 ||
      !small_enough(config, rate) ||
      voxlet::echo_canceller_data_alloc(rate, &config, &ec_data, &arena) == nullptr ||
      voxlet::echo_canceller_state_alloc(&ec_data, &state, &arena) == nullptr) {
    voxlet::arena_release(&arena);
    return 0;
  }

  // Audio: the rest of the input, repeated into 6000 samples; reference and
  // mixed from different offsets.
  std::vector<int16_t> samples(6000);
  for (size_t i = 0; i < samples.size(); ++i) {
    if (audio_bytes >= 2) {
      const size_t j = (2 * i) % (audio_bytes - 1);
      samples[i] = static_cast<int16_t>(static_cast<uint16_t>(audio[j] | (audio[j + 1] << 8)));
    } else {
      samples[i] = static_cast<int16_t>((i * 7919u) & 0xffff);
    }
  }
  const int16_t* reference = samples.data();
  const int16_t* mixed = samples.data() + 1000;
  int32_t reference_left = 5000, mixed_left = 5000;
  std::vector<int16_t> output(4096);
  for (int call = 0; call < 12; ++call) {
    const uint8_t pick = audio_bytes > 0 ? audio[call % audio_bytes] : static_cast<uint8_t>(call);
    const int32_t room = (pick & 3) == 0 ? 0 : static_cast<int32_t>(pick) * 16;
    int32_t rc = -1, mc = -1;
    const int32_t written = voxlet::echo_canceller_process(
        reference, reference_left, mixed, mixed_left, &ec_data, &state, &rc, &mc, output.data(),
        room);
    if (written < 0 || written > room || rc < 0 || rc > reference_left || mc < 0 ||
        mc > mixed_left) {
      abort();
    }
    reference += rc;
    reference_left -= rc;
    mixed += mc;
    mixed_left -= mc;
  }
  for (int call = 0; call < 200; ++call) {
    const int32_t written =
        voxlet::echo_canceller_flush(&ec_data, &state, output.data(), static_cast<int32_t>(output.size()));
    if (written < 0 || written > static_cast<int32_t>(output.size())) abort();
    if (written == 0) break;
  }
  voxlet::arena_release(&arena);
  return 0;
}
