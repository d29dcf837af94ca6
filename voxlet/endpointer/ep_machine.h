// The endpointer state machine: per-step speech/non-speech decisions in,
// speech segments out.
//
// Each processing step the owner feeds one decision (1 speech, 0 non-speech).
// The machine counts speech decisions over short windows of the most recent
// steps to decide when speech starts (an onset is possible after more than
// onset_detect_dur speech steps in onset_window, and confirmed by at least
// onset_confirm_dur at a later step) and when it ends (no more than
// offset_window - offset_confirm_dur speech steps in offset_window). Around
// every segment it adds endpoint_margin steps of context.
//
// The machine classifies steps after the fact: last_frame_index_output (L) is
// the last step whose classification is committed. A commit of step t with
// value v moves L forward to t; when v differs from the current `event`, the
// event changes and event_frame_index becomes the first newly committed step
// (L + 1 before the move). The owner reports `event` and event_frame_index
// after every step. Trailing speech that the end-of-speech margin places
// beyond the current step is remembered in remaining_speech_frames_to_output
// (R) and committed as later steps arrive.
//
// Steps are the owner's processing steps; the machine does not know their
// duration. All indices are int64; all counts are numbers of speech steps.
// The decision of step 0 is never stored (the window starts with step 1).
// Creation takes everything from an arena; processing allocates nothing and
// costs O(window) per step.
#ifndef VOXLET_ENDPOINTER_EP_MACHINE_H_
#define VOXLET_ENDPOINTER_EP_MACHINE_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/endpointer/config.h"
#include "voxlet/frontend/circular_buffer.h"

namespace voxlet {

// Values of EndpointerMachineState::ep_state.
enum EpState : int32_t {
  kEpNoSpeech = 0,
  kEpPossibleOnset = 1,
  kEpSpeech = 2,
  kEpPossibleOffset = 3,
};

// Largest input buffer the machine accepts (steps): about 11 minutes of
// 10 ms steps. Larger windows would make every step walk a huge buffer.
constexpr int32_t kEpMachineMaxWindow = 65536;

struct EndpointerMachineState {
  int32_t ep_state;  // EpState
  // The configuration; speech_on_window and on_maintain_dur stored minus one
  // (SW and OM below).
  int32_t endpoint_margin;
  int32_t onset_window;
  int32_t speech_on_window;  // SW = configured speech_on_window - 1
  int32_t offset_window;
  int32_t onset_detect_dur;
  int32_t onset_confirm_dur;
  int32_t on_maintain_dur;   // OM = configured on_maintain_dur - 1
  int32_t offset_confirm_dur;
  // The most recent decisions (0 or 1), oldest first; capacity
  // max(onset_window, OM, offset_window, SW).
  CircularBuffer<int16_t> input_buffer;
  int64_t input_frame_index;                  // I: the step being processed
  int64_t last_frame_index_output;            // L: last committed step, -1 at start
  int64_t possible_onset_frame;               // P
  int64_t remaining_speech_frames_to_output;  // R: deferred trailing speech
  int64_t offset_threshold;                   // OT = max(0, offset_window - offset_confirm_dur)
  int64_t event_frame_index;                  // first step of the current event
  uint8_t event;                              // 0 non-speech, 1 speech
};

// Creates a reset state from `config` in `arena`. Returns null when the arena
// is exhausted, or (after logging one line) when the input buffer would have
// no room (every window below 1) or exceed kEpMachineMaxWindow.
EndpointerMachineState* ep_machine_state_create(const EndpointerMachineConfig* config,
                                                Arena* arena);

// Back to the starting values (configuration and OT kept): no speech, empty
// buffer, I = 0, L = -1, P = R = 0, event 0 at step 0.
void ep_machine_state_reset(EndpointerMachineState* state);

// One step with decision `is_speech` (0 or 1). Afterwards the caller reads
// state->event and state->event_frame_index. An ep_state outside 0..3 (which
// no sequence of steps produces) logs "Unknown EP state\n" and aborts.
void ep_machine_process(int32_t is_speech, EndpointerMachineState* state);

}  // namespace voxlet

#endif  // VOXLET_ENDPOINTER_EP_MACHINE_H_
