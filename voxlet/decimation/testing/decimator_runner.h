// Test driver that uses `decimate` the way the JNI layer does: the caller's
// input buffer holds the unconsumed samples at its front, followed by the new
// ones; decimate is called on the input not yet consumed and the output room
// left until one call consumes and produces nothing; the unconsumed tail then
// moves to the front. Input and output are exact-size heap buffers, so that a
// sanitizer sees any access beyond the counts passed.
#ifndef VOXLET_DECIMATION_TESTING_DECIMATOR_RUNNER_H_
#define VOXLET_DECIMATION_TESTING_DECIMATOR_RUNNER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/decimation/decimator.h"

namespace voxlet {
namespace testing {

class DecimatorRunner {
 public:
  DecimatorRunner(int32_t input_sample_rate, int32_t output_sample_rate,
                  int32_t ideal_buffer_size) {
    arena_init_heap(&arena_);
    decimation_params_from_rates(input_sample_rate, output_sample_rate, 4, &params_);
    ok_ = decimation_data_alloc(&params_, &data_, &arena_) != nullptr &&
          decimation_state_alloc(&data_, ideal_buffer_size, &state_, &arena_) != nullptr;
  }
  ~DecimatorRunner() { arena_release(&arena_); }
  DecimatorRunner(const DecimatorRunner&) = delete;
  DecimatorRunner& operator=(const DecimatorRunner&) = delete;

  bool ok() const { return ok_; }
  const DecimationParams& params() const { return params_; }
  const DecimationData& data() const { return data_; }
  DecimationState& state() { return state_; }

  // Appends `count` samples to the pending input and runs the loop with room
  // for `capacity` output samples. Returns the number of samples produced,
  // which are appended to output().
  int32_t process(const int16_t* samples, size_t count, int32_t capacity) {
    const size_t n = pending_.size() + count;
    std::unique_ptr<int16_t[]> input(new int16_t[n > 0 ? n : 1]);
    for (size_t i = 0; i < pending_.size(); ++i) input[i] = pending_[i];
    for (size_t i = 0; i < count; ++i) input[pending_.size() + i] = samples[i];
    std::unique_ptr<int16_t[]> out(new int16_t[capacity > 0 ? capacity : 1]);
    int32_t total_consumed = 0;
    int32_t total_produced = 0;
    for (;;) {
      int32_t consumed = -1;
      int32_t produced = -1;
      decimate(input.get() + total_consumed, static_cast<int32_t>(n) - total_consumed, &data_,
               &state_, &consumed, out.get() + total_produced, capacity - total_produced,
               &produced);
      if (consumed < 0 || consumed > static_cast<int32_t>(n) - total_consumed || produced < 0 ||
          produced > capacity - total_produced) {
        ADD_FAILURE() << "decimate reported consumed " << consumed << " of "
                      << static_cast<int32_t>(n) - total_consumed << ", produced " << produced
                      << " of " << capacity - total_produced;
        break;
      }
      total_consumed += consumed;
      total_produced += produced;
      ++decimate_calls_;
      if (consumed == 0 && produced == 0) break;
    }
    pending_.assign(input.get() + total_consumed, input.get() + n);
    output_.insert(output_.end(), out.get(), out.get() + total_produced);
    return total_produced;
  }

  int32_t process(const std::vector<int16_t>& samples, int32_t capacity) {
    return process(samples.data(), samples.size(), capacity);
  }

  // Calls process without new input until a call with room produces nothing.
  void drain(int32_t capacity) {
    while (process(nullptr, 0, capacity) != 0) {
    }
  }

  // Starts a new stream: resets the state and drops pending input and output.
  void reset() {
    decimation_state_reset(&data_, &state_);
    pending_.clear();
    output_.clear();
  }

  const std::vector<int16_t>& output() const { return output_; }
  const std::vector<int16_t>& pending() const { return pending_; }
  long decimate_calls() const { return decimate_calls_; }

 private:
  Arena arena_;
  DecimationParams params_;
  DecimationData data_;
  DecimationState state_;
  bool ok_ = false;
  std::vector<int16_t> pending_;
  std::vector<int16_t> output_;
  long decimate_calls_ = 0;
};

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_DECIMATION_TESTING_DECIMATOR_RUNNER_H_
