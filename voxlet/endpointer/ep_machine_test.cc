#include "voxlet/endpointer/ep_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/base/arena.h"

namespace voxlet {
namespace {

EndpointerMachineConfig default_config() { return {20, 15, 40, 15, 9, 8, 10, 12}; }

// What the owner sees after each step.
struct Step {
  uint8_t event;
  int64_t event_frame_index;
  int64_t last_committed;
  int32_t ep_state;
};

class Machine {
 public:
  explicit Machine(const EndpointerMachineConfig& config) {
    EXPECT_TRUE(arena_init_heap(&arena_));
    state_ = ep_machine_state_create(&config, &arena_);
  }
  ~Machine() { arena_release(&arena_); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  EndpointerMachineState* state() { return state_; }

  Step step(int is_speech) {
    ep_machine_process(is_speech, state_);
    return {state_->event, state_->event_frame_index, state_->last_frame_index_output,
            state_->ep_state};
  }
  std::vector<Step> run(const std::vector<int>& decisions) {
    std::vector<Step> out;
    for (int d : decisions) out.push_back(step(d));
    return out;
  }

 private:
  Arena arena_{};
  EndpointerMachineState* state_ = nullptr;
};

// `total` decisions, speech on [begin, end).
std::vector<int> burst(int total, int begin, int end) {
  std::vector<int> d(static_cast<size_t>(total), 0);
  for (int i = begin; i < end; ++i) d[static_cast<size_t>(i)] = 1;
  return d;
}

TEST(EpMachineTest, CreationDerivesTheStoredValues) {
  Machine m(default_config());
  EndpointerMachineState* s = m.state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->speech_on_window, 39);
  EXPECT_EQ(s->on_maintain_dur, 9);
  EXPECT_EQ(s->offset_threshold, 3);
  EXPECT_EQ(s->input_buffer.capacity, 39);
  EXPECT_EQ(s->last_frame_index_output, -1);
  EXPECT_EQ(s->input_frame_index, 0);
  EXPECT_EQ(s->event, 0);
  EXPECT_EQ(s->event_frame_index, 0);
  EXPECT_EQ(s->ep_state, kEpNoSpeech);
  // OT never goes below 0.
  EndpointerMachineConfig c = default_config();
  c.offset_confirm_dur = 30;
  Machine m2(c);
  EXPECT_EQ(m2.state()->offset_threshold, 0);
}

TEST(EpMachineTest, InputBufferWithoutRoomIsRefused) {
  for (int32_t window : {0, -5}) {
    EndpointerMachineConfig c{20, window, window + 1, window, 9, 8, window + 1, 12};
    android_log::ScopedCapture capture;
    Machine m(c);
    EXPECT_EQ(m.state(), nullptr);
    EXPECT_EQ(capture.text(), "Endpointer state machine window of " +
                                  std::to_string(window) + " frames is not in 1..65536.\n")
        << window;
  }
  // speech_on_window of INT32_MIN stored minus one wraps; the window is far
  // too large and refused all the same.
  EndpointerMachineConfig huge{20, 15, INT32_MIN, 15, 9, 8, 10, 12};
  android_log::ScopedCapture capture;
  Machine m(huge);
  EXPECT_EQ(m.state(), nullptr);
}

TEST(EpMachineTest, OneWindowOfOneStepWorks) {
  // The smallest buffer: every window 1 (SW and OM 0).
  EndpointerMachineConfig c{0, 1, 1, 1, 0, 1, 1, 0};
  Machine m(c);
  ASSERT_NE(m.state(), nullptr);
  EXPECT_EQ(m.state()->input_buffer.capacity, 1);
  for (int i = 0; i < 50; ++i) m.step(i % 3 == 0);
}

// Speech on steps 100..199 of 300 with the defaults, worked through by hand:
//  * onset possible at step 109 (S = 10 > 9), P = 100;
//  * confirmed at step 110: non-speech stays committed up to P - 21 = 79
//    and speech is committed from 80 = P - margin up to the current step;
//  * possible offset at step 229 (speech-on count 9); end of speech at 230
//    with e = 20 + 230 - 12 = 238 > 230: R = 8 deferred, committed one step
//    at a time up to 237 = e - 1 at step 237;
//  * state 0 commits non-speech up to I - 20, which passes 237 at step 258.
TEST(EpMachineTest, SegmentWithDefaults) {
  Machine m(default_config());
  std::vector<Step> steps = m.run(burst(300, 100, 200));
  for (int i = 0; i < 300; ++i) {
    const Step& s = steps[static_cast<size_t>(i)];
    SCOPED_TRACE(i);
    if (i < 110) {
      EXPECT_EQ(s.event, 0);
      EXPECT_EQ(s.event_frame_index, 0);
      EXPECT_EQ(s.last_committed, i < 20 ? -1 : (i < 100 ? i - 20 : 79));
    } else if (i < 258) {
      EXPECT_EQ(s.event, 1);
      EXPECT_EQ(s.event_frame_index, 80);
    } else {
      EXPECT_EQ(s.event, 0);
      EXPECT_EQ(s.event_frame_index, 238);
      EXPECT_EQ(s.last_committed, i - 20);
    }
    if (i == 230) {
      EXPECT_EQ(s.last_committed, 229);  // the tail starts being committed next step
    } else if (i >= 110 && i <= 237) {
      EXPECT_EQ(s.last_committed, i);
    } else if (i > 237 && i < 258) {
      EXPECT_EQ(s.last_committed, 237);
    }
  }
  EXPECT_EQ(steps[108].ep_state, kEpNoSpeech);
  EXPECT_EQ(steps[109].ep_state, kEpPossibleOnset);
  EXPECT_EQ(m.state()->possible_onset_frame, 100);
  EXPECT_EQ(steps[110].ep_state, kEpSpeech);
  EXPECT_EQ(steps[228].ep_state, kEpSpeech);
  EXPECT_EQ(steps[229].ep_state, kEpPossibleOffset);
  EXPECT_EQ(steps[230].ep_state, kEpNoSpeech);
  EXPECT_EQ(m.state()->remaining_speech_frames_to_output, 0);
}

// An onset needs more than onset_detect_dur (9) speech steps among the newest
// onset_window (15), however they are spread.
TEST(EpMachineTest, OnsetCountsSpeechInTheWindow) {
  struct Case {
    std::vector<int> speech_steps;  // after 60 steps of silence
    bool onset;
  };
  const Case cases[] = {
      {{60, 61, 62, 63, 64, 65, 66, 67, 68}, false},                    // 9 in a row
      {{60, 62, 64, 66, 68, 70, 72, 74, 76, 78}, false},                // 10 over 19 steps
      {{60, 61, 62, 63, 64, 65, 66, 67, 68, 69}, true},                 // 10 in a row
      {{60, 61, 63, 64, 66, 67, 69, 70, 72, 74}, true},                 // 10 within 15
  };
  for (const Case& c : cases) {
    Machine m(default_config());
    std::vector<int> d(100, 0);
    for (int i : c.speech_steps) d[static_cast<size_t>(i)] = 1;
    bool left_no_speech = false;
    for (int x : d) left_no_speech |= m.step(x).ep_state != kEpNoSpeech;
    EXPECT_EQ(left_no_speech, c.onset) << c.speech_steps.size();
  }
}

TEST(EpMachineTest, FirstStepIsNeverStored) {
  // onset_detect_dur 0: a single stored speech decision makes an onset possible.
  EndpointerMachineConfig c{2, 5, 6, 5, 0, 3, 2, 1};
  {
    Machine m(c);
    m.step(1);
    EXPECT_EQ(circular_buffer_available(&m.state()->input_buffer), 0);
    EXPECT_EQ(m.step(0).ep_state, kEpNoSpeech);
    EXPECT_EQ(m.step(0).ep_state, kEpNoSpeech);
  }
  {
    Machine m(c);
    m.step(0);
    EXPECT_EQ(m.step(1).ep_state, kEpPossibleOnset);
    EXPECT_EQ(circular_buffer_available(&m.state()->input_buffer), 1);
  }
}

TEST(EpMachineTest, PossibleOnsetHoldsBetweenTheTwoCounts) {
  // Onset possible above 2 speech steps in 10, confirmed by 5 or more.
  EndpointerMachineConfig c{3, 10, 10, 10, 2, 5, 2, 4};
  struct Case {
    std::vector<int> decisions;  // steps 0.. (step 0 not stored)
    std::vector<int32_t> states;
  };
  const Case cases[] = {
      // 3 speech: possible; 3, 4 hold; 5 confirms.
      {{0, 1, 1, 1, 0, 1, 1}, {0, 0, 0, 1, 1, 1, 2}},
      // 3 speech, then silence: holds while the count is 3, back to 0 when
      // the first speech step leaves the window (step 11 keeps steps 2..11).
      {{0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
  };
  for (const Case& k : cases) {
    Machine m(c);
    std::vector<int32_t> states;
    for (int d : k.decisions) states.push_back(m.step(d).ep_state);
    EXPECT_EQ(states, k.states);
  }
}

// Speech that ends while I <= offset_confirm_dur: e = endpoint_margin, so the
// last speech step is margin - 1, committed at once when e <= I and over the
// following steps when e > I.
TEST(EpMachineTest, EarlyEndOfSpeechUsesTheMarginAlone) {
  for (int32_t margin : {5, 8}) {
    SCOPED_TRACE(margin);
    EndpointerMachineConfig c{margin, 3, 3, 3, 1, 1, 2, 10};
    Machine m(c);
    std::vector<Step> s = m.run(burst(40, 1, 3));
    // Speech confirmed at step 3 (from step 0), possible offset at 4, end at 5.
    EXPECT_EQ(s[3].ep_state, kEpSpeech);
    EXPECT_EQ(s[3].event, 1);
    EXPECT_EQ(s[3].event_frame_index, 0);
    EXPECT_EQ(s[4].ep_state, kEpPossibleOffset);
    EXPECT_EQ(s[5].ep_state, kEpNoSpeech);
    if (margin <= 5) {
      EXPECT_EQ(s[5].last_committed, margin - 1);
    } else {
      EXPECT_EQ(m.state()->ep_state, kEpNoSpeech);
      EXPECT_EQ(s[5].last_committed, 4);
      EXPECT_EQ(s[6].last_committed, 6);
      EXPECT_EQ(s[7].last_committed, margin - 1);
    }
    // The committed speech ends there: non-speech starts at the margin,
    // reported once state 0's commits (up to I - margin) pass it.
    for (int i = 5; i < 40; ++i) {
      SCOPED_TRACE(i);
      if (i < 2 * margin) {
        EXPECT_EQ(s[static_cast<size_t>(i)].event, 1);
      } else {
        EXPECT_EQ(s[static_cast<size_t>(i)].event, 0);
        EXPECT_EQ(s[static_cast<size_t>(i)].event_frame_index, margin);
      }
    }
  }
}

// With the deferred tail pending, the tail is committed before a new onset's
// non-speech, so the segment is kept whole and the pointer only moves forward.
TEST(EpMachineTest, CommittedPointerOnlyMovesForward) {
  Machine m(default_config());
  std::vector<int> d = burst(400, 50, 120);
  for (int i = 140; i < 200; ++i) d[static_cast<size_t>(i)] = 1;  // second burst during the tail
  for (int i = 260; i < 263; ++i) d[static_cast<size_t>(i)] = 1;  // too short for an onset
  int64_t last = -1;
  int changes = 0;
  uint8_t event = 0;
  int64_t event_start = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    Step s = m.step(d[i]);
    EXPECT_GE(s.last_committed, last);
    EXPECT_LE(s.last_committed, static_cast<int64_t>(i));
    if (s.event != event) {
      ++changes;
      // A change starts right after what was committed before it.
      EXPECT_GT(s.event_frame_index, event_start);
      EXPECT_LE(s.event_frame_index, s.last_committed);
      event = s.event;
      event_start = s.event_frame_index;
    } else {
      EXPECT_EQ(s.event_frame_index, event_start);
    }
    last = s.last_committed;
  }
  EXPECT_EQ(event, 0);
  EXPECT_GE(changes, 2);
}

TEST(EpMachineTest, ResetRestoresTheStartingValues) {
  Machine m(default_config());
  std::vector<int> d = burst(250, 100, 200);
  std::vector<Step> first = m.run(d);
  ep_machine_state_reset(m.state());
  EndpointerMachineState* s = m.state();
  EXPECT_EQ(s->ep_state, kEpNoSpeech);
  EXPECT_EQ(s->input_frame_index, 0);
  EXPECT_EQ(s->last_frame_index_output, -1);
  EXPECT_EQ(s->possible_onset_frame, 0);
  EXPECT_EQ(s->remaining_speech_frames_to_output, 0);
  EXPECT_EQ(s->event_frame_index, 0);
  EXPECT_EQ(s->event, 0);
  EXPECT_EQ(s->offset_threshold, 3);
  EXPECT_EQ(circular_buffer_available(&s->input_buffer), 0);
  std::vector<Step> second = m.run(d);
  for (size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(first[i].event, second[i].event) << i;
    EXPECT_EQ(first[i].event_frame_index, second[i].event_frame_index) << i;
    EXPECT_EQ(first[i].last_committed, second[i].last_committed) << i;
  }
}

TEST(EpMachineDeathTest, UnknownStateAborts) {
  Machine m(default_config());
  m.state()->ep_state = 4;
  EXPECT_DEATH(ep_machine_process(1, m.state()), "Voxlet: Unknown EP state\n");
}

}  // namespace
}  // namespace voxlet
