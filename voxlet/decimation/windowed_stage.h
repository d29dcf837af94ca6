// The streaming skeleton shared by the stateful FIR filters of the decimator
// (modes 1 and 3, and the rational and 2:1 stages of mode 4).
//
// Each of these filters maps its whole input stream to an output stream: output
// k is a fixed-tap filter over a window of the stream that starts where the
// previous window started plus a step. A history buffer holds the stream from
// the next window start on, so that the stream a call sees is "history, then
// the caller's input". One call:
//
//  1. moves up to room - len new samples into the history (fewer if the
//     kernel's move limit for the output room left says so), and filters the
//     windows that lie wholly in the history;
//  2. if the next window starts in the samples that came from the caller, it
//     continues directly on the caller's input, then keeps the tail: when the
//     output room ran out while a further window was available, at most
//     `keep_max` samples from the next window start go to the history and those
//     and everything before them count as consumed (the rest stays with the
//     caller); otherwise the history takes the remaining (fewer than a window)
//     samples and all input is consumed;
//  3. if the next window starts in the old history and reaches past what was
//     moved, it drops the history before that start and goes back to 1.
//
// So the pair (history, unconsumed input) always equals the stream from the
// next window start on, whatever the sizes of the calls: the output stream does
// not depend on the split.
//
// In-place use: the output may alias the input at 8 samples below it (mode 4
// runs its stages in one staging buffer). That is safe when the history holds
// at most 8 samples at entry: output k is written after its window was read,
// and every window still to come starts at input index >= k + 1 - len, above
// the write position.
//
// A kernel provides, for its current phase:
//   int32_t window() const                  taps of the next window
//   int16_t filter(const int16_t* w) const  the output for the window starting at w
//   int32_t advance()                       steps to the next window; returns the step
//   int32_t move_limit(int32_t room) const  most new samples worth moving into the
//                                           history when `room` outputs can still be made
// A window is never shorter than its step, and the history room is at least
// one window.
#ifndef VOXLET_DECIMATION_WINDOWED_STAGE_H_
#define VOXLET_DECIMATION_WINDOWED_STAGE_H_

#include <cstdint>
#include <cstring>

namespace voxlet {
namespace decimation_internal {

inline int32_t min_i32(int32_t a, int32_t b) { return a < b ? a : b; }

inline void copy_samples(int16_t* to, const int16_t* from, int32_t count) {
  if (count > 0) memcpy(to, from, static_cast<size_t>(count) * sizeof(int16_t));
}

inline void drop_front(int16_t* history, int32_t* len, int32_t count) {
  if (count <= 0) return;
  memmove(history, history + count, static_cast<size_t>(*len - count) * sizeof(int16_t));
  *len -= count;
}

// `history` holds *history_len samples (the stream from the next window start on)
// and has room for `room`. All counts are >= 0.
template <typename Kernel>
inline void run_windowed_stage(Kernel& kernel, int16_t* history, int32_t* history_len,
                               int32_t room, int32_t keep_max, const int16_t* input,
                               int32_t input_count, int16_t* output, int32_t capacity,
                               int32_t* consumed, int32_t* produced) {
  int32_t len = *history_len;
  int32_t base = len;  // history index of input[0]
  int32_t moved = 0;
  int32_t made = 0;
  int32_t r = 0;
  for (;;) {
    const int32_t m = min_i32(min_i32(room - len, input_count - moved),
                              kernel.move_limit(capacity - made));
    if (m > 0) {
      copy_samples(history + len, input + moved, m);
      len += m;
      moved += m;
    }
    r = 0;
    while (made < capacity && len - r >= kernel.window()) {
      output[made++] = kernel.filter(history + r);
      r += kernel.advance();
    }
    if (made < capacity && moved < input_count && r >= base) break;
    // Keep the history from the next window start on.
    drop_front(history, &len, r);
    base -= r;
    if (made == capacity || moved == input_count || r == 0) {
      *history_len = len;
      *consumed = moved;
      *produced = made;
      return;
    }
    // The next window starts in the old history: refill and go on there.
  }

  // The next window starts at input[j]; the history is not needed any more.
  int32_t j = r - base;
  while (made < capacity && input_count - j >= kernel.window()) {
    output[made++] = kernel.filter(input + j);
    j += kernel.advance();
  }
  const int32_t avail = input_count - j;
  const int32_t keep = avail >= kernel.window() ? min_i32(keep_max, avail) : avail;
  copy_samples(history, input + j, keep);
  *history_len = keep;
  *consumed = j + keep;
  *produced = made;
}

// Move limit of kernels that take as much input as the history has room for.
constexpr int32_t kNoMoveLimit = INT32_MAX;

}  // namespace decimation_internal
}  // namespace voxlet

#endif  // VOXLET_DECIMATION_WINDOWED_STAGE_H_
