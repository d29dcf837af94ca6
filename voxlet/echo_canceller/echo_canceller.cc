// The echo-cancelling stream's phases and buffers (see echo_canceller.h).
//
// Buffer sizes: the reference buffer holds max(max_reference_samples,
// max_reference_samples + history) samples, the mixed buffer
// max_reference_samples + history, where history =
// (sample_buffer_history_ms * sample_rate) / 1000. While aligning, the buffers
// hold the newest samples the aligner has taken, so that once it latches the
// pairing can start from samples it has seen.
#define VOXLET_UNIT "voxlet/echo_canceller/echo_canceller"

#include "voxlet/echo_canceller/echo_canceller.h"

#include <cstring>

#include "voxlet/base/log.h"

namespace voxlet {
namespace {

// Removes echo from a mixed signal in two stages: find its offset from the reference, then pass
// aligned pairs to the eraser. echo_canceller_process runs one phase function per call, chosen by
// the latched flag, the count of mixed samples still waiting, and precomputed_alignment. Until the
// latch, mixed samples reach the output unerased, through a ring in alignment_phase or copied
// directly in skip_phase. latched_phase first drains what the two rings hold and then works
// straight from the caller's input. The data record must be built before the state, because its
// sample counts size the rings, and echo_canceller_flush gets out the samples still held at the
// end.
int32_t min_i32(int32_t a, int32_t b) { return a < b ? a : b; }

// Samples of a plain ring readable without wrapping.
int32_t contiguous_run(const CircularBuffer<int16_t>* cb) {
  // The eraser takes a plain pointer and a count, so a run must stop at the end of the storage.
  // With capacity 10, read index 7 and 5 samples held, the run is 3; the other 2 start at index 0
  // and need a second call.
  return min_i32(circular_buffer_available(cb), cb->capacity - cb->read_index);
}

// Appends n reference samples, dropping the oldest held ones (and, when n
// exceeds the whole ring, the oldest of the new ones) to make room.
void push_dropping_oldest(CircularBuffer<int16_t>* cb, const int16_t* x, int32_t n) {
  if (n <= 0 || cb->capacity <= 0) return;
  // With capacity 10 and 12 new samples, the ring is emptied, the first 2 new samples are passed
  // over and the last 10 fill it.
  if (n >= cb->capacity) {
    circular_buffer_skip(cb, circular_buffer_available(cb));
    x += n - cb->capacity;
    n = cb->capacity;
  }
  const int32_t f = circular_buffer_free(cb);
  // With capacity 10, 8 held and 5 new samples, 2 places are free, so the 3 oldest go and the ring
  // ends up full.
  if (n > f) circular_buffer_skip(cb, n - f);
  circular_buffer_write(cb, x, n);
}

// Passes the first precomputed_alignment mixed samples through unchanged and takes no reference,
// so that the next mixed sample pairs with the first reference sample. The skip may spread over
// several calls: with 500 to skip, 160 offered and room for 100, this call copies 100 and leaves
// 400.
int32_t skip_phase(const int16_t* mixed, int32_t mixed_count, const EchoCancellerData* data,
                   EchoCancellerState* state, int32_t* reference_consumed,
                   int32_t* mixed_consumed, int16_t* output, int32_t output_capacity) {
  uint32_t k = state->mixed_samples_to_skip;
  if (static_cast<uint32_t>(mixed_count) < k) k = static_cast<uint32_t>(mixed_count);
  if (static_cast<uint32_t>(output_capacity) < k) k = static_cast<uint32_t>(output_capacity);
  // memcpy needs valid pointers even for a length of zero, so the test lets either pointer be null
  // when there is nothing to copy.
  if (k > 0) memcpy(output, mixed, sizeof(int16_t) * k);
  *mixed_consumed = static_cast<int32_t>(k);
  *reference_consumed = 0;
  state->mixed_samples_to_skip -= k;
  // An alignment of 0 latches on the first call, which then returns 0 and consumes nothing;
  // erasing starts with the call after it.
  if (state->mixed_samples_to_skip == 0) {
    state->aligner_result.latched = 1;
    // The aligner does not run in this mode, so its sample counts stay zero and
    // aligner_alignment_index returns just this value: -500 for a skip of 500.
    state->aligner_result.peak_correlation_index =
        static_cast<int32_t>(0u - static_cast<uint32_t>(data->precomputed_alignment));
  }
  return static_cast<int32_t>(k);
}

// Feeds the aligner and keeps what it took in the two rings. Old reference samples can be dropped
// to make room, but old mixed samples must go to the output, so a full output can stop the mixed
// side halfway. The rest is counted in aligner_mixed_samples_to_flush and not reported as
// consumed, so the caller has to offer it again.
int32_t alignment_phase(const int16_t* reference, int32_t reference_count, const int16_t* mixed,
                        int32_t mixed_count, const EchoCancellerData* data,
                        EchoCancellerState* state, int32_t* reference_consumed,
                        int32_t* mixed_consumed, int16_t* output, int32_t output_capacity) {
  // Without room for output a step could take samples that cannot be stored, so nothing is
  // consumed.
  if (output_capacity == 0) return 0;
  int32_t written = 0;
  do {
    uint32_t c = state->aligner_mixed_samples_to_flush;
    // Those samples wait at the front of the caller's mixed input; a caller
    // that no longer offers them has dropped them.
    const uint32_t mixed_left = static_cast<uint32_t>(mixed_count - *mixed_consumed);
    if (c > mixed_left) {
      c = mixed_left;
      state->aligner_mixed_samples_to_flush = c;
    }
    uint32_t d = 0;
    uint32_t e = 0;
    // Waiting samples are already in the aligner's bit window. They only need to be moved into the
    // ring, and running the aligner on them now would count them twice.
    if (c == 0) {
      aligner_process(reference + *reference_consumed,
                      static_cast<uint32_t>(reference_count - *reference_consumed),
                      mixed + *mixed_consumed, static_cast<uint32_t>(mixed_count - *mixed_consumed),
                      &data->aligner_data, &state->aligner_state, &state->aligner_result, &d, &e);
    }
    // No samples waited and the aligner took none, so another round would change nothing.
    if (c == 0 && d == 0 && e == 0) break;
    if (d > 0) {
      push_dropping_oldest(&state->reference_buffer, reference + *reference_consumed,
                           static_cast<int32_t>(d));
      *reference_consumed += static_cast<int32_t>(d);
    }
    // n <= the mixed buffer's capacity: creation refuses aligner steps that do
    // not fit, and c is never more than a step.
    int32_t n = static_cast<int32_t>(c > e ? c : e);
    // Only reference was taken. In a do-while loop, continue still tests the condition, so a latch
    // made by this step ends the loop.
    if (n == 0) continue;
    const int32_t f = circular_buffer_free(&state->mixed_buffer);
    // The oldest x held samples are written out to make room. With 100 to store, 20 places free
    // and room for 50 in the output, x would be 80; it is cut to 50, 70 samples are stored and 30
    // wait.
    if (n > f) {
      int32_t x = n - f;
      if (written + x > output_capacity) {
        state->aligner_mixed_samples_to_flush = static_cast<uint32_t>(written + x - output_capacity);
        x = output_capacity - written;
      } else {
        state->aligner_mixed_samples_to_flush = 0;
      }
      circular_buffer_read(&state->mixed_buffer, output + written, x);
      written += x;
      n = x + f;
    } else {
      // Everything the aligner took fits: nothing waits any more.
      state->aligner_mixed_samples_to_flush = 0;
    }
    circular_buffer_write(&state->mixed_buffer, mixed + *mixed_consumed, n);
    *mixed_consumed += n;
  } while (state->aligner_result.latched == 0 && written < output_capacity);
  return written;
}

// Pairs mixed with reference samples, oldest first, from whichever source is next: both rings, the
// reference ring with the caller's mixed input, or the caller's input for both. Nothing is added
// to the rings here, so caller samples are not touched while older ones are still held on their
// side.
int32_t latched_phase(const int16_t* reference, int32_t reference_count, const int16_t* mixed,
                      int32_t mixed_count, const EchoCancellerData* data,
                      EchoCancellerState* state, int32_t* reference_consumed,
                      int32_t* mixed_consumed, int16_t* output, int32_t output_capacity) {
  const EraserData* ed = &data->eraser_data;
  EraserState* es = &state->eraser_state;
  CircularBuffer<int16_t>* rb = &state->reference_buffer;
  CircularBuffer<int16_t>* mb = &state->mixed_buffer;
  const int32_t lag = state->aligner_result.estimated_lag;
  int32_t total = 0;
  for (;;) {
    const int32_t r = circular_buffer_available(rb);
    const int32_t m = circular_buffer_available(mb);
    const int32_t rc_before = *reference_consumed;
    const int32_t mc_before = *mixed_consumed;
    int32_t produced = 0;
    int32_t taken = 0;
    if (r == 0 && m == 0) {
      // Both inputs now advance in step, so only as many samples as both sides offer can be
      // paired.
      const int32_t n = min_i32(reference_count - *reference_consumed,
                                mixed_count - *mixed_consumed);
      produced = eraser_process(reference + *reference_consumed, mixed + *mixed_consumed, n, ed, es,
                                output + total, output_capacity - total, &taken);
      *reference_consumed += taken;
      *mixed_consumed += taken;
    } else if (m > 0) {
      // T = M + L in unsigned 32-bit arithmetic.
      const uint32_t t = static_cast<uint32_t>(m) + static_cast<uint32_t>(lag);
      // The newest lag reference samples belong to mixed input still to come, so m held mixed
      // samples need m + lag reference samples. With m = 900 and lag = 120 that is 1020: if r is
      // 1000, the 20 oldest mixed samples have no partner; if r is 1100, the 80 oldest reference
      // samples are surplus.
      if (static_cast<uint32_t>(r) < t) {
        // The oldest mixed samples pair with reference already gone: erase
        // them against silence.
        const uint32_t missing = t - static_cast<uint32_t>(r);
        int32_t n = contiguous_run(mb);
        if (static_cast<uint32_t>(n) > missing) n = static_cast<int32_t>(missing);
        produced = eraser_process(nullptr, mb->data + mb->read_index, n, ed, es, output + total,
                                  output_capacity - total, &taken);
        // Only what the eraser took leaves the ring. As m shrinks, so does the shortfall, until r
        // equals m + lag and normal pairing begins.
        circular_buffer_skip(mb, taken);
      } else {
        if (static_cast<uint32_t>(r) > t) {
          circular_buffer_skip(rb, static_cast<int32_t>(static_cast<uint32_t>(r) - t));
        }
        for (;;) {
          const int32_t n = min_i32(contiguous_run(rb), contiguous_run(mb));
          int32_t got = 0;
          const int32_t out = eraser_process(rb->data + rb->read_index, mb->data + mb->read_index,
                                             n, ed, es, output + total + produced,
                                             output_capacity - total - produced, &got);
          circular_buffer_skip(rb, got);
          circular_buffer_skip(mb, got);
          produced += out;
          // Goes on only while input is taken without output, for instance across the end of a
          // ring's storage. Both rings lose the same number of samples, so r == m + lag still
          // holds when the outer loop comes back.
          if (out > 0 || got == 0 || circular_buffer_available(rb) == 0 ||
              circular_buffer_available(mb) == 0) {
            break;
          }
        }
      }
    } else {
      // The mixed ring is empty and the reference ring holds the lag samples left over. They pair
      // with the caller's new mixed input, while the caller's reference waits its turn.
      const int32_t n = min_i32(contiguous_run(rb), mixed_count - *mixed_consumed);
      produced = eraser_process(rb->data + rb->read_index, mixed + *mixed_consumed, n, ed, es,
                                output + total, output_capacity - total, &taken);
      circular_buffer_skip(rb, taken);
      *mixed_consumed += taken;
    }
    total += produced;
    // The eraser may take input without output or the reverse, so the loop ends only when output,
    // both rings and both consumed counts have all stood still for a round.
    if (produced == 0 && r == circular_buffer_available(rb) &&
        m == circular_buffer_available(mb) && rc_before == *reference_consumed &&
        mc_before == *mixed_consumed) {
      break;
    }
  }
  return total;
}

}  // namespace

// Added in 64 bits so that a large window cannot wrap. A negative history makes the ring smaller
// than the window, and the result can be zero or less, which callers must refuse.
int64_t echo_canceller_mixed_buffer_capacity(const EchoCancellerData* data) {
  return int64_t{data->aligner_data.max_reference_samples} + data->sample_buffer_history_samples;
}

// A negative history does not shrink this ring. At 16 kHz a 1200 ms window is 19200 samples: 64 ms
// of history gives 20224, and -64 ms leaves 19200 here but 18176 for mixed.
int64_t echo_canceller_reference_buffer_capacity(const EchoCancellerData* data) {
  const int64_t window = data->aligner_data.max_reference_samples;
  const int64_t with_history = echo_canceller_mixed_buffer_capacity(data);
  return with_history > window ? with_history : window;
}

EchoCancellerData* echo_canceller_data_alloc(int32_t sample_rate, const EchoCancellerConfig* config,
                                             EchoCancellerData* target, Arena* arena) {
  EchoCancellerData* data = target != nullptr ? target : arena_new<EchoCancellerData>(arena);
  if (data == nullptr) return nullptr;
  const AlignerParams params = {sample_rate};
  if (aligner_data_alloc(&params, &config->aligner_config, &data->aligner_data, arena) == nullptr) {
    return nullptr;
  }
  if (eraser_data_alloc(sample_rate, &config->eraser_config, &data->eraser_data, arena) == nullptr) {
    return nullptr;
  }
  const int64_t history = int64_t{config->sample_buffer_history_ms} * sample_rate / 1000;
  data->precomputed_alignment = config->precomputed_alignment;
  // Checked before the cast, since a value outside 32 bits would not survive it.
  if (history < INT32_MIN || history > INT32_MAX) {
    log_message("sample_buffer_history_ms %d is out of range.\n",
                static_cast<int>(config->sample_buffer_history_ms));
    return nullptr;
  }
  data->sample_buffer_history_samples = static_cast<int32_t>(history);
  const int64_t mixed_capacity = echo_canceller_mixed_buffer_capacity(data);
  const int64_t reference_capacity = echo_canceller_reference_buffer_capacity(data);
  if (mixed_capacity <= 0) {
    log_message(
        "sample_buffer_history_ms %d leaves no room in the mixed sample buffer (capacity %lld).\n",
        static_cast<int>(config->sample_buffer_history_ms), static_cast<long long>(mixed_capacity));
    return nullptr;
  }
  // The reference capacity is never below the mixed one, so this limit covers both rings.
  if (reference_capacity > INT32_MAX) {
    log_message("The sample buffers of %lld samples are too large.\n",
                static_cast<long long>(reference_capacity));
    return nullptr;
  }
  if (data->precomputed_alignment < 0) {
    // Every step the aligner takes must enter the mixed buffer at once.
    const AlignerData& a = data->aligner_data;
    // Mirrors the first mixed request set in aligner_state_alloc; later requests are
    // signal_step_samples. alignment_phase relies on the larger of them fitting, because otherwise
    // it would have to read more samples from the mixed ring than it holds.
    uint32_t step = a.slide_reference_signal == 1 ? a.min_reference_samples : a.min_mixed_samples;
    if (a.signal_step_samples > step) step = a.signal_step_samples;
    if (int64_t{step} > mixed_capacity) {
      log_message(
          "An aligner step of %u mixed samples does not fit the mixed sample buffer of %lld "
          "samples.\n",
          static_cast<unsigned>(step), static_cast<long long>(mixed_capacity));
      return nullptr;
    }
  }
  return data;
}

EchoCancellerState* echo_canceller_state_alloc(const EchoCancellerData* data,
                                               EchoCancellerState* target, Arena* arena) {
  EchoCancellerState* state = target != nullptr ? target : arena_new<EchoCancellerState>(arena);
  if (state == nullptr) return nullptr;
  memset(state, 0, sizeof *state);
  if (aligner_state_alloc(&data->aligner_data, &state->aligner_state, arena) == nullptr ||
      eraser_state_alloc(&data->eraser_data, &state->eraser_state, arena) == nullptr) {
    return nullptr;
  }
  // A negative value becomes a huge count here, but echo_canceller_process then chooses
  // alignment_phase, which does not read it.
  state->mixed_samples_to_skip = static_cast<uint32_t>(data->precomputed_alignment);
  const int64_t reference_capacity = echo_canceller_reference_buffer_capacity(data);
  const int64_t mixed_capacity = echo_canceller_mixed_buffer_capacity(data);
  // Both capacities must lie in the positive int32 range before the casts below.
  if (reference_capacity <= 0 || reference_capacity > INT32_MAX || mixed_capacity <= 0 ||
      mixed_capacity > INT32_MAX) {
    return nullptr;
  }
  if (circular_buffer_alloc<int16_t>(static_cast<int32_t>(reference_capacity), false, 0,
                                     &state->reference_buffer, arena) == nullptr ||
      circular_buffer_alloc<int16_t>(static_cast<int32_t>(mixed_capacity), false, 0,
                                     &state->mixed_buffer, arena) == nullptr) {
    return nullptr;
  }
  echo_canceller_state_reset(state);
  return state;
}

// Clears the latch, so the next echo_canceller_process call chooses by precomputed_alignment
// again. Mixed samples still in the ring are discarded, so call echo_canceller_flush first if they
// are wanted. The rings keep their memory.
void echo_canceller_state_reset(EchoCancellerState* state) {
  aligner_state_reset(&state->aligner_state);
  aligner_result_init(&state->aligner_result);
  state->aligner_mixed_samples_to_flush = 0;
  eraser_state_reset(&state->eraser_state);
  circular_buffer_clear(&state->reference_buffer);
  circular_buffer_clear(&state->mixed_buffer);
}

// Returns the number of samples written and sets how many of each input were used; the caller
// offers the rest again. A phase change takes effect on the next call, so a return of 0 does not
// by itself mean the stream is stuck.
int32_t echo_canceller_process(const int16_t* reference, int32_t reference_count,
                               const int16_t* mixed, int32_t mixed_count,
                               const EchoCancellerData* data, EchoCancellerState* state,
                               int32_t* reference_consumed, int32_t* mixed_consumed,
                               int16_t* output, int32_t output_capacity) {
  *reference_consumed = 0;
  *mixed_consumed = 0;
  // A latch can come while part of that step is still waiting. Those samples must enter the mixed
  // ring first, or the pairing in latched_phase, which counts back from the newest samples, would
  // be off.
  if (state->aligner_mixed_samples_to_flush == 0 && state->aligner_result.latched) {
    return latched_phase(reference, reference_count, mixed, mixed_count, data, state,
                         reference_consumed, mixed_consumed, output, output_capacity);
  }
  if (data->precomputed_alignment < 0) {
    return alignment_phase(reference, reference_count, mixed, mixed_count, data, state,
                           reference_consumed, mixed_consumed, output, output_capacity);
  }
  return skip_phase(mixed, mixed_count, data, state, reference_consumed, mixed_consumed, output,
                    output_capacity);
}

int32_t echo_canceller_flush(const EchoCancellerData* data, EchoCancellerState* state,
                             int16_t* output, int32_t output_capacity) {
  const int32_t k = eraser_flush(&data->eraser_data, &state->eraser_state, output, output_capacity);
  // The eraser's samples are older than those in the ring, so the ring has to wait until the
  // eraser is empty. A caller with little output room calls again for the rest.
  if (eraser_holds_samples(&state->eraser_state)) return k;
  int32_t m = circular_buffer_available(&state->mixed_buffer);
  if (output_capacity - k < m) m = output_capacity - k;
  if (m <= 0) return k;
  // These samples were never paired with reference, so they go out as they came in.
  circular_buffer_read(&state->mixed_buffer, output + k, m);
  return k + m;
}

}  // namespace voxlet
