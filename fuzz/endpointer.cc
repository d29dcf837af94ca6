// Fuzz target: arbitrary bytes as an endpointer model file, through the
// library's own loader (decoding, checksum, front end, network, target
// class); a model that loads gets an endpointer state and a few processing
// calls on pseudo-random audio of varying lengths, a reset and more calls.
// A load either fails having released everything (LeakSanitizer checks) or
// gives an endpointer that processes without fault.
//
// The harness decodes the file first and skips the few configurations whose
// sizes alone would exhaust memory on a 64-bit host (huge stacker contexts,
// channel counts, gain-control buffers or layer dimensions); every other
// value reaches the library unfiltered.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "voxlet/base/arena.h"
#include "voxlet/endpointer/dnn_endpointer.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/reader.h"

namespace {

using namespace voxlet;

bool affordable(const uint8_t* copy, uint32_t size) {
  Arena arena;
  if (!arena_init_heap(&arena)) return false;
  ByteSource source = byte_source(copy, size);
  int ok = 0;
  const DnnEndpointerDataFile* f = read_struct<DnnEndpointerDataFile>(&source, nullptr, &ok, &arena);
  bool fine = true;
  if (f != nullptr && ok) {
    const FrontendConfig& fc = f->config.frontend_config;
    fine = fc.stacker_left_context <= 64 && fc.stacker_right_context <= 64 &&
           fc.filterbank_config.channels <= 512 && fc.auto_gain_control_config.buffer_ms <= 10000.0f &&
           fc.frame_size_ms <= 1000;
    if (f->ep_nn_config != nullptr && f->ep_nn_config->layers != nullptr) {
      for (int32_t i = 0; i < f->ep_nn_config->num_layers; ++i) {
        const LayerConfig& l = f->ep_nn_config->layers[i];
        if (l.input_dimension > (1 << 16) || l.output_dimension > (1 << 16)) fine = false;
      }
    }
  }
  arena_release(&arena);
  return fine;
}

uint32_t g_random = 1;
int16_t next_sample() {
  g_random = g_random * 1664525u + 1013904223u;
  return static_cast<int16_t>(g_random >> 16);
}

void run(const DnnEndpointerData* data) {
  Arena arena;
  if (!arena_init_heap(&arena)) return;
  DnnEndpointerState* state = dnn_endpointer_state_create(data, &arena);
  if (state != nullptr) {
    std::vector<int16_t> audio(4000);
    for (int round = 0; round < 2; ++round) {
      for (int call = 0; call < 6; ++call) {
        int32_t n = static_cast<int32_t>(g_random % audio.size());
        for (int32_t i = 0; i < n; ++i) audio[static_cast<size_t>(i)] = next_sample();
        int32_t offset = 0;
        for (int guard = 0; guard < 64; ++guard) {
          int32_t consumed = 0;
          int64_t timestamp = 0;
          int32_t event = 0;
          int stepped = dnn_endpointer_process(state, audio.data() + offset, n - offset, &consumed,
                                               &timestamp, &event);
          if (consumed < 0 || consumed > n - offset) abort();
          offset += consumed;
          if (!stepped) {
            if (offset != n) abort();  // a call without a step takes everything
            break;
          }
          if (event != 0 && event != 1) abort();
        }
      }
      dnn_endpointer_state_reset(state);
    }
  }
  dnn_endpointer_state_release(state);
  arena_release(&arena);
}

void load_and_run(const uint8_t* copy, uint32_t n) {
  // The sample rate follows the input's length: mostly 16 kHz.
  const int32_t rates[7] = {8000, 32000, 16000, 16000, 16000, 16000, 16000};
  LoadedModel* model = load_endpointer_model(copy, n, rates[n % 7]);
  if (model == nullptr) return;
  auto* data = static_cast<DnnEndpointerData*>(model->data);
  if (data == nullptr) abort();
  run(data);
  dnn_endpointer_data_release(data);
  loaded_model_release(model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // Resealed, mutated models reach the front end, the network and the state
  // machine.
  voxlet::fuzz::run_model_file_target(bytes, size, &g_random, affordable, load_and_run);
  return 0;
}
