// Fuzz target of the front end: configurations and network-input geometry
// from the fuzz bytes, then audio through every processing call.
//
// Input layout: byte 0 picks the sample rate; then edits of 5 bytes each (a
// field selector and a raw 32-bit value, floats as their bit pattern) applied
// to the representative configuration and to a network input configuration;
// whatever follows seeds the audio and the call sequence. The harness bounds
// only what would exhaust memory on a 64-bit host (long AGC buffers, huge
// windows); every other value reaches the library unfiltered.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/frontend.h"
#include "voxlet/frontend/frontend_to_nn_input.h"
#include "voxlet/frontend/representative_config.h"

namespace {

using voxlet::FrontendConfig;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
float as_float(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

void edit(FrontendConfig* c, voxlet::FrontendToNNInputConfig* in, voxlet::NNInputPatchShape* patch,
          uint8_t selector, uint32_t v) {
  const int32_t i = static_cast<int32_t>(v);
  switch (selector % 34) {
    case 0: c->frame_step_ms = i; break;
    case 1: c->frame_size_ms = i; break;
    case 2: c->window_preemp = as_float(v); break;
    case 3: c->stacker_left_context = i; break;
    case 4: c->stacker_right_context = i; break;
    case 5: c->OBSOLETE_stacker_step = i; break;
    case 6: c->filterbank_config.channels = i; break;
    case 7: c->filterbank_config.upper_band_limit = as_float(v); break;
    case 8: c->filterbank_config.lower_band_limit = as_float(v); break;
    case 9: c->filterbank_config.output_scale = i; break;
    case 10: c->spectral_subtraction_config.smoothing = as_float(v); break;
    case 11: c->spectral_subtraction_config.min_signal_remaining = as_float(v); break;
    case 12: c->spectral_subtraction_config.clamping = i; break;
    case 13: c->spectral_subtraction_config.smoothing_bits = i; break;
    case 14: c->spectral_subtraction_config.alternate_smoothing = as_float(v); break;
    case 15: c->auto_gain_control_config.enabled = i; break;
    case 16: c->auto_gain_control_config.max_signal_gain = as_float(v); break;
    case 17: c->auto_gain_control_config.max_noise_gain = as_float(v); break;
    case 18: c->auto_gain_control_config.max_snr = i; break;
    case 19: c->auto_gain_control_config.buffer_ms = as_float(v); break;
    case 20: c->auto_gain_control_config.ramp_step_ms = i; break;
    case 21: c->auto_scale_fft_input = i; break;
    case 22: c->pcan_auto_gain_control_config.mode = i % 4; break;
    case 23: c->pcan_auto_gain_control_config.strength = as_float(v); break;
    case 24: c->pcan_auto_gain_control_config.offset = as_float(v); break;
    case 25: c->pcan_auto_gain_control_config.gain_bits = static_cast<int16_t>(v); break;
    case 26: c->apply_log_to_filterbank_output = i; break;
    case 27: in->stacker.stacked_frame_left_context = static_cast<int16_t>(v); break;
    case 28: in->stacker.stacked_frame_right_context = static_cast<int16_t>(v); break;
    case 29: in->stacker.stacked_frame_step = i; break;
    case 30: in->stacker.rewind_steps = i; break;
    case 31: in->stacker.process_steps = i; break;
    case 32: patch->patch_rows = i % 300; patch->stride_rows = static_cast<int32_t>((v >> 16) % 300); break;
    default: patch->patch_cols = i % 300; patch->stride_cols = static_cast<int32_t>((v >> 16) % 300); break;
  }
}

// What would need gigabytes on a 64-bit host (a 32-bit device simply fails
// the allocation).
bool affordable(const FrontendConfig& c, int32_t rate) {
  const auto& agc = c.auto_gain_control_config;
  // The lookahead is rounded up to whole ramp steps: both bound its size.
  if (agc.enabled && (!(agc.buffer_ms <= 4000.0f) || agc.ramp_step_ms > 4000)) return false;
  if (int64_t{c.frame_step_ms} * rate > int64_t{1} << 27) return false;
  return c.filterbank_config.channels <= 1024 && c.stacker_left_context <= 64 && c.stacker_right_context <= 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int32_t kRates[8] = {16000, 8000, 44100, 48000, 11025, 1000, 0, -16000};
  const int32_t rate = kRates[data[0] % 8];
  FrontendConfig config = voxlet::representative_frontend_config();
  voxlet::FrontendToNNInputConfig input{};
  input.stacker = voxlet::FrontendToNNInputStackerConfig{2, 1, 1, 0, 1};
  input.num_nn_input_channels = 1;
  voxlet::NNInputPatchShape patch{};
  size_t pos = 1;
  const size_t edits = size > 1 ? data[pos++] % 8 : 0;
  for (size_t e = 0; e < edits && pos + 5 <= size; ++e, pos += 5) {
    edit(&config, &input, &patch, data[pos], le32(data + pos + 1));
  }
  if (!affordable(config, rate)) return 0;

  voxlet::Arena arena;
  if (!voxlet::arena_init_heap(&arena)) return 0;
  const voxlet::FrontendToNNInputData* in =
      voxlet::frontend_to_nn_input_alloc(&input, &config, &patch, nullptr, &arena);
  int32_t left = -1, right = -1;
  if (in != nullptr) {
    voxlet::frontend_to_nn_input_extent(&in, 1, &left, &right);
    if (left > 64 || right > 64) in = nullptr, left = right = -1;
  }
  voxlet::FrontendParams params{rate};
  const voxlet::FrontendData* fe = voxlet::frontend_data_alloc(&config, &params, left, right, nullptr, &arena);
  voxlet::FrontendState* state =
      fe != nullptr ? voxlet::frontend_state_alloc(static_cast<int32_t>(size % 5), fe, nullptr, &arena) : nullptr;
  if (state == nullptr) {
    voxlet::arena_release(&arena);
    return 0;
  }

  // Audio: the remaining bytes as samples, repeated with a drifting level,
  // up to 0.5 s at most; chunk sizes and calls from the same bytes.
  uint32_t lcg = static_cast<uint32_t>(size) * 2654435761u;
  const int32_t total = 8000;
  std::vector<int16_t> audio(static_cast<size_t>(total));
  for (int32_t n = 0; n < total; ++n) {
    lcg = lcg * 1664525u + 1013904223u;
    const uint8_t b = pos < size ? data[pos + static_cast<size_t>(n) % (size - pos)] : static_cast<uint8_t>(lcg >> 24);
    audio[static_cast<size_t>(n)] = static_cast<int16_t>((b << 8) | (lcg >> 24));
  }
  std::vector<int16_t> dst;
  if (in != nullptr) dst.resize(static_cast<size_t>(voxlet::stacker_view_copy_size(in, fe->filterbank_data.num_channels)));
  int32_t fed = 0;
  for (int round = 0; round < 400 && fed < total; ++round) {
    lcg = lcg * 1664525u + 1013904223u;
    const int32_t offer = std::min(static_cast<int32_t>((lcg >> 20) % 700), total - fed);
    fed += voxlet::frontend_feed(audio.data() + fed, offer, fe, state);
    while (voxlet::frontend_compute(fe, state) == 1) {
      if (in != nullptr) {
        voxlet::StackerView view;
        voxlet::stacker_view_init(&view, in, fe, state, static_cast<int32_t>(lcg % 3));
        for (int32_t i = 0; i < view.total_frames && i < 4; ++i) voxlet::stacker_view_copy(&view, i, dst.data());
      }
      lcg = lcg * 1664525u + 1013904223u;
      if ((lcg >> 28) == 0) {
        voxlet::frontend_rewind(fe, state);
        voxlet::frontend_advance(fe, state);
      } else {
        voxlet::frontend_advance(fe, state);
      }
      if ((lcg >> 24) == 7) voxlet::frontend_state_reset(fe, state);
    }
    float hotword = 0, background = 0;
    voxlet::frontend_signal_power(static_cast<int32_t>(lcg % 300) - 20, fe, state, &hotword, &background);
  }
  voxlet::arena_release(&arena);
  return 0;
}
