// Fuzz target: arbitrary bytes as a hotword model file, through the
// library's own loader (decoding, checksum, networks, scorers, verifier,
// network inputs, front end and every relation between them). A model that
// loads gets a recognizer with a few speaker slots, processing calls on
// pseudo-random audio and on a burst of tones in blocks of varying lengths
// (one and several channels), speaker adaptation, saving and reloading of a
// slot, a reset and more calls. A load either fails having released
// everything (LeakSanitizer checks) or gives a recognizer that processes
// without fault.
//
// The harness decodes the file first and skips the few configurations whose
// sizes alone would exhaust memory or time on a 64-bit host (huge contexts,
// histories, channel counts, layer dimensions or target counts); every other
// value reaches the library unfiltered.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "voxlet/base/arena.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/reader.h"

namespace {

using namespace voxlet;

bool small_input(const FrontendToNNInputConfig* c) {
  if (c == nullptr) return true;
  const FrontendToNNInputStackerConfig& s = c->stacker;
  const int64_t step = s.stacked_frame_step > 0 ? s.stacked_frame_step : 1;
  return s.stacked_frame_left_context <= 256 && s.stacked_frame_right_context <= 256 &&
         s.rewind_steps <= 1024 && s.process_steps <= 1024 && step <= 64;
}

bool small_scorer(const DeepHotwordConfig* c) {
  if (c == nullptr) return true;
  if (c->num_hotwords > 64 || c->num_targets > 1024) return false;
  for (int32_t h = 0; c->hotwords != nullptr && h < c->num_hotwords; ++h) {
    if (c->hotwords[h].hotword_score_history_size > (1 << 16)) return false;
  }
  return true;
}

bool small_network(const NeuralNetConfig* n) {
  if (n == nullptr || n->layers == nullptr) return true;
  for (int32_t i = 0; i < n->num_layers; ++i) {
    const LayerConfig& l = n->layers[i];
    if (l.input_dimension > (1 << 16) || l.output_dimension > (1 << 16)) return false;
  }
  return true;
}

bool affordable(const uint8_t* copy, uint32_t size) {
  Arena arena;
  if (!arena_init_heap(&arena)) return false;
  ByteSource source = byte_source(copy, size);
  int ok = 0;
  const MicroHotwordDataFile* f = read_struct<MicroHotwordDataFile>(&source, nullptr, &ok, &arena);
  bool fine = true;
  if (f != nullptr && ok) {
    const MicroHotwordConfig& c = f->config;
    const FrontendConfig& fc = c.frontend_config;
    const DeepVerifierConfig* v = c.speaker_id_config;
    fine = fc.stacker_left_context <= 256 && fc.stacker_right_context <= 256 &&
           fc.filterbank_config.channels <= 512 &&
           fc.auto_gain_control_config.buffer_ms <= 10000.0f && fc.frame_size_ms <= 1000 &&
           fc.OBSOLETE_stacker_step <= 64 && c.rewind_frames <= 4096 &&
           small_input(c.hotword_frontend_to_nn_input) &&
           small_input(c.speaker_id_frontend_to_nn_input) &&
           small_input(c.coarse_hotword_frontend_to_nn_input) && small_scorer(&c.hotword_config) &&
           small_scorer(c.coarse_hotword_config) && small_network(f->hotword_nn_config) &&
           small_network(f->coarse_hotword_nn_config) && small_network(f->speaker_id_nn_config) &&
           (v == nullptr || (v->num_intervals <= 1024 && v->OBSOLETE_rewind_frames <= 1024 &&
                             v->OBSOLETE_unstacked_rewind_frames <= 1024));
  }
  arena_release(&arena);
  return fine;
}

uint32_t g_random = 1;
uint32_t next_random() {
  g_random = g_random * 1664525u + 1013904223u;
  return g_random >> 8;
}

// Pseudo-random audio, with a burst of the two demo tones in the middle.
void fill_audio(std::vector<int16_t>* audio) {
  const size_t n = audio->size();
  for (size_t i = 0; i < n; ++i) {
    double x = static_cast<double>(static_cast<int32_t>(next_random() & 0xFFFF) - 32768) / 16.0;
    const double t = static_cast<double>(i) / 16000.0;
    if (i > n / 4 && i < n / 2) x += 8000.0 * std::sin(2.0 * M_PI * 800.0 * t);
    if (i >= n / 2 && i < 3 * n / 4) x += 8000.0 * std::sin(2.0 * M_PI * 1600.0 * t);
    (*audio)[i] = static_cast<int16_t>(x);
  }
}

void check_result(const MicroHotwordState* state, const MicroHotwordResult& r, int32_t consumed,
                  int32_t n) {
  if (consumed < 0 || consumed > n) abort();
  if (r.hotword_fired && r.hotword_results == nullptr) abort();
  if (r.num_hotword_results != 0 && r.num_hotword_results != state->hotword_state->num_hotwords) {
    abort();
  }
}

void process_audio(MicroHotwordState* state, int32_t channels, const std::vector<int16_t>& audio) {
  const int32_t total = static_cast<int32_t>(audio.size());
  std::vector<const int16_t*> pointers(static_cast<size_t>(channels), audio.data());
  int32_t pos = 0;
  for (int guard = 0; guard < 4096 && pos < total; ++guard) {
    const int32_t n = 1 + static_cast<int32_t>(next_random() % 700u);
    const int32_t m = n < total - pos ? n : total - pos;
    int32_t consumed = 0;
    MicroHotwordResult result;
    if (channels == 1) {
      micro_hotword_process(state, audio.data() + pos, m, &consumed, &result);
    } else {
      micro_hotword_process_multichannel(state, pointers.data(), pos, m, &consumed, &result);
    }
    check_result(state, result, consumed, m);
    if (consumed == 0 && !result.hotword_fired) break;
    pos += consumed;
  }
}

void run(const MicroHotwordData* data, uint32_t salt) {
  Arena arena;
  if (!arena_init_heap(&arena)) return;
  const int32_t slots = static_cast<int32_t>(salt % 3);
  MicroHotwordState* state = micro_hotword_state_create(data, slots, &arena);
  if (state != nullptr) {
    std::vector<int16_t> audio(8000 + next_random() % 8000);
    for (int round = 0; round < 2; ++round) {
      fill_audio(&audio);
      micro_hotword_set_enrollment_mode(state, static_cast<int32_t>(salt >> 3) & 1);
      process_audio(state, state->num_channels, audio);
      float score = 0.0f;
      for (int32_t i = -1; i <= state->speaker_id_models_size; ++i) {
        const int code = micro_hotword_adapt_speaker(state, i, &score);
        const bool valid = i >= 0 && i < state->speaker_id_models_size;
        if (code != (valid ? kSpeakerOk : kSpeakerBadIndex)) abort();
      }
      const uint32_t size = micro_hotword_speaker_model_bytes(data);
      if (state->speaker_id_models_size > 0 && size > 0) {
        std::vector<uint8_t> bytes(size);
        if (micro_hotword_save_speaker(state, 0, bytes.data(), size) != kSpeakerOk) abort();
        if (!micro_hotword_speaker_model_compatible(data, bytes.data(), size)) abort();
        if (micro_hotword_load_speaker(state, state->speaker_id_models_size - 1, bytes.data(),
                                       size) != kSpeakerOk) {
          abort();
        }
        if (micro_hotword_save_speaker(state, 0, bytes.data(), size - 1) !=
            kSpeakerBufferTooSmall) {
          abort();
        }
      }
      micro_hotword_state_reset(state);
    }
  }
  micro_hotword_state_release(state);
  arena_release(&arena);
}

void load_and_run(const uint8_t* copy, uint32_t n) {
  const int32_t rates[7] = {8000, 32000, 16000, 16000, 16000, 16000, 16000};
  const int32_t channels = n % 5 == 0 ? 2 : 1;
  LoadedModel* model = load_hotword_model(copy, n, rates[n % 7], channels);
  if (model == nullptr) return;
  auto* data = static_cast<MicroHotwordData*>(model->data);
  if (data == nullptr || data->hotword_data == nullptr) abort();
  run(data, n);
  if (n % 3 == 0) {
    micro_hotword_disable_coarse(data);
    run(data, n + 1);
  }
  micro_hotword_data_release(data);
  loaded_model_release(model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // Resealed, mutated models reach the networks, the scorers and the cascade.
  voxlet::fuzz::run_model_file_target(bytes, size, &g_random, affordable, load_and_run);
  return 0;
}
