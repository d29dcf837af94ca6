// Endpointer state machine.
//
// States: 0 no speech -> 1 possible onset -> 2 speech <-> 3 possible offset
// -> 0; 1 falls back to 0 when the onset count drops to onset_detect_dur.
//
// Per step (I = the step's index):
//   1. from step 1 on, the decision enters the input buffer (oldest dropped
//      when full);
//   2. deferred trailing speech (R > 0) is committed up to the current step;
//   3. the state's rule runs; it counts speech decisions over the newest
//      entries of the buffer and commits non-speech or speech up to a step
//      derived from I, the margin and the counts;
//   4. I advances.
//
// Formats: indices and margins are int64 (the configuration's int32 values
// widened), except that speech_limit's sum of I with the window terms is taken
// on 32 bits with wrap-around, as the machine has always computed it; the
// result is sign-extended. A configuration is not validated beyond the size
// of the input buffer.
#include "voxlet/endpointer/ep_machine.h"

#define VOXLET_UNIT "voxlet/endpointer/ep_machine"
#include "voxlet/base/checks.h"
#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {

namespace {

int32_t max_i32(int32_t a, int32_t b) { return a > b ? a : b; }
int64_t max_i64(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t min_i64(int64_t a, int64_t b) { return a < b ? a : b; }

// The i-th newest input (i = 0 is the newest), i < number of inputs.
int32_t newest(const EndpointerMachineState* s, int32_t i) {
  const CircularBuffer<int16_t>* cb = &s->input_buffer;
  return circular_buffer_peek(cb, circular_buffer_available(cb) - 1 - i);
}

// Number of inputs to walk for a window of k: min(k, n), never negative.
int32_t walk_length(const EndpointerMachineState* s, int32_t k) {
  int32_t n = circular_buffer_available(&s->input_buffer);
  int32_t m = k < n ? k : n;
  return m > 0 ? m : 0;
}

// Sum of the newest min(k, n) inputs.
int64_t count(const EndpointerMachineState* s, int32_t k) {
  int32_t m = walk_length(s, k);
  int64_t sum = 0;
  for (int32_t i = 0; i < m; ++i) sum += newest(s, i);
  return sum;
}

// Commits steps L + 1 .. t as `value`; nothing when t <= L.
void commit(EndpointerMachineState* s, int64_t t, uint8_t value) {
  if (s->last_frame_index_output >= t) return;
  if (s->event != value) {
    s->event = value;
    s->event_frame_index = s->last_frame_index_output + 1;
  }
  s->last_frame_index_output = t;
}

// Where committed speech may reach at this step: the newest step whose
// window still holds enough speech, moved back by the trailing context and
// out by the margin.
int64_t speech_limit(const EndpointerMachineState* s) {
  // d: from the offset window, the distance back to where the running sum
  // of speech first exceeds OT.
  int32_t d = -1;
  {
    int32_t m = walk_length(s, s->offset_window);
    int64_t sum = 0;
    for (int32_t i = 0; i < m; ++i) {
      sum += newest(s, i);
      if (sum > s->offset_threshold) {
        d = s->offset_window - i;
        break;
      }
    }
  }
  // f: the same over the speech-on window against OM.
  int32_t f = 0;
  {
    int32_t m = walk_length(s, s->speech_on_window);
    int64_t sum = 0;
    for (int32_t i = 0; i < m; ++i) {
      sum += newest(s, i);
      if (sum > s->on_maintain_dur) {
        // i < m <= SW, so SW - i + 1 >= 2 does not overflow.
        f = s->speech_on_window - i + 1;
        break;
      }
    }
  }
  int32_t h = max_i32(d, f);
  // 32-bit wrap-around on the low word of I.
  int32_t low_i = static_cast<int32_t>(static_cast<uint32_t>(s->input_frame_index));
  int32_t x = wrapping_sub_i32(wrapping_sub_i32(wrapping_add_i32(low_i, h), s->offset_confirm_dur), 1);
  int32_t limit = x > 0 ? wrapping_add_i32(s->endpoint_margin, x) : s->endpoint_margin;
  return limit;
}

void commit_speech(EndpointerMachineState* s) {
  commit(s, min_i64(speech_limit(s), s->input_frame_index), 1);
}

}  // namespace

EndpointerMachineState* ep_machine_state_create(const EndpointerMachineConfig* config,
                                                Arena* arena) {
  EndpointerMachineState* s = arena_new<EndpointerMachineState>(arena);
  if (s == nullptr) return nullptr;
  s->endpoint_margin = config->endpoint_margin;
  s->onset_window = config->onset_window;
  s->speech_on_window = wrapping_sub_i32(config->speech_on_window, 1);
  s->offset_window = config->offset_window;
  s->onset_detect_dur = config->onset_detect_dur;
  s->onset_confirm_dur = config->onset_confirm_dur;
  s->on_maintain_dur = wrapping_sub_i32(config->on_maintain_dur, 1);
  s->offset_confirm_dur = config->offset_confirm_dur;
  s->offset_threshold =
      max_i64(0, int64_t{config->offset_window} - int64_t{config->offset_confirm_dur});

  int32_t capacity = max_i32(max_i32(s->onset_window, s->on_maintain_dur),
                             max_i32(s->offset_window, s->speech_on_window));
  if (capacity < 1 || capacity > kEpMachineMaxWindow) {
    log_message("Endpointer state machine window of %d frames is not in 1..%d.\n", capacity,
                kEpMachineMaxWindow);
    return nullptr;
  }
  if (circular_buffer_alloc<int16_t>(capacity, false, 0, &s->input_buffer, arena) == nullptr) {
    return nullptr;
  }
  ep_machine_state_reset(s);
  return s;
}

void ep_machine_state_reset(EndpointerMachineState* s) {
  s->ep_state = kEpNoSpeech;
  circular_buffer_clear(&s->input_buffer);
  s->input_frame_index = 0;
  s->last_frame_index_output = -1;
  s->possible_onset_frame = 0;
  s->remaining_speech_frames_to_output = 0;
  s->event_frame_index = 0;
  s->event = 0;
}

void ep_machine_process(int32_t is_speech, EndpointerMachineState* s) {
  const int64_t I = s->input_frame_index;
  const int64_t margin = s->endpoint_margin;

  // 1. Step 0's decision is never stored.
  if (I >= 1) {
    circular_buffer_push_dropping_oldest<int16_t>(&s->input_buffer, is_speech != 0 ? 1 : 0);
  }

  // 2. Deferred trailing speech, committed up to the current step.
  if (s->remaining_speech_frames_to_output > 0 && s->last_frame_index_output < I) {
    int64_t old_l = s->last_frame_index_output;
    int64_t t = min_i64(old_l + s->remaining_speech_frames_to_output, I);
    commit(s, t, 1);
    s->remaining_speech_frames_to_output = old_l + s->remaining_speech_frames_to_output - t;
  }

  // 3. The state's rule.
  switch (s->ep_state) {
    case kEpNoSpeech: {
      int64_t sum = count(s, s->onset_window);
      if (sum > s->onset_detect_dur) {
        s->ep_state = kEpPossibleOnset;
        int64_t p = I - s->onset_detect_dur;
        s->possible_onset_frame = p > 0 ? p : 0;
        commit(s, s->possible_onset_frame - margin - 1, 0);
      } else {
        commit(s, max_i64(0, I + 1 - sum - margin) - 1, 0);
      }
      break;
    }
    case kEpPossibleOnset: {
      int64_t sum = count(s, s->onset_window);
      if (sum >= s->onset_confirm_dur) {
        s->ep_state = kEpSpeech;
        int64_t before = s->possible_onset_frame - margin;
        commit(s, before > 0 ? before - 1 : -1, 0);
        commit_speech(s);
      } else if (sum <= s->onset_detect_dur) {
        s->ep_state = kEpNoSpeech;
      }
      break;
    }
    case kEpSpeech: {
      int64_t sum = count(s, s->speech_on_window);
      if (sum <= s->on_maintain_dur) s->ep_state = kEpPossibleOffset;
      if (s->remaining_speech_frames_to_output == 0 && I >= s->last_frame_index_output) {
        commit_speech(s);
      }
      break;
    }
    case kEpPossibleOffset: {
      int64_t sum = count(s, s->offset_window);
      if (sum <= s->offset_threshold) {
        // End of speech: the segment's last speech step is e - 1.
        s->ep_state = kEpNoSpeech;
        int64_t e = I - s->offset_confirm_dur > 0 ? margin + I - s->offset_confirm_dur : margin;
        if (e > I) {
          s->remaining_speech_frames_to_output = e - I;
          e = I;
        }
        commit(s, e - 1, 1);
      } else if (sum >= s->on_maintain_dur) {
        s->ep_state = kEpSpeech;
        commit_speech(s);
      }
      break;
    }
    default:
      VOXLET_FATAL("Unknown EP state\n");
  }

  // 4. Next step.
  s->input_frame_index = I + 1;
}

}  // namespace voxlet
