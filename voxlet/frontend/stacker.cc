// The stacker: a ring of feature vectors written by the front end and read
// by the network inputs.
//
// Positions are whole vectors (num_channels elements; the ring's capacity is a
// multiple of num_channels, so no vector straddles its end). The ring holds
// U unread vectors ahead of the read position and, behind it, the vectors read
// most recently; pending drops are frames an advance has consumed before they
// were computed. Invariant: frame_index = consumed vectors + pending drops,
// where "consumed" counts the vectors the read position has passed.
#define VOXLET_UNIT "voxlet/frontend/stacker"

#include "voxlet/frontend/stacker.h"

#include <cstring>

namespace voxlet {

int16_t* stacker_claim_vector(const FrontendData*, FrontendState* state) {
  return circular_buffer_write_pointer(&state->stacker_cb);
}

void stacker_commit_vector(const FrontendData* data, FrontendState* state) {
  CircularBuffer<int16_t>* cb = &state->stacker_cb;
  const int32_t channels = data->filterbank_data.num_channels;
  const int16_t* vector = circular_buffer_write_pointer(cb);
  circular_buffer_commit_write(cb, channels);
  if (state->stacker_pending_drops > 0) {
    // Only happens with an empty ring: the advance that created the drops
    // read everything there was.
    state->stacker_pending_drops -= 1;
    circular_buffer_skip(cb, channels);
    return;
  }
  if (state->stacker_has_first_frame == 0) {
    for (int32_t i = 0; i < data->stacker_left_context; ++i) {
      memcpy(circular_buffer_write_pointer(cb), vector, sizeof(int16_t) * static_cast<size_t>(channels));
      circular_buffer_commit_write(cb, channels);
    }
    state->stacker_has_first_frame = 1;
  }
}

void frontend_advance(const FrontendData* data, FrontendState* state) {
  CircularBuffer<int16_t>* cb = &state->stacker_cb;
  const int32_t channels = data->filterbank_data.num_channels;
  const int32_t unread = circular_buffer_available(cb) / channels;
  const int32_t step = data->stacker_step;
  const int32_t consumed = step < unread ? step : unread;
  circular_buffer_skip(cb, consumed * channels);
  state->stacker_pending_drops += step - consumed;
  state->frame_index += step;
}

void frontend_rewind(const FrontendData* data, FrontendState* state) {
  CircularBuffer<int16_t>* cb = &state->stacker_cb;
  const int32_t channels = data->filterbank_data.num_channels;
  const int64_t behind = circular_buffer_free(cb) / channels;
  int64_t w = behind + state->stacker_pending_drops;
  if (w > state->frame_index) w = state->frame_index;
  const int64_t d = w - w % data->stacker_step;
  if (d <= 0) return;
  if (d >= state->stacker_pending_drops) {
    circular_buffer_unread(cb, static_cast<int32_t>(d - state->stacker_pending_drops) * channels);
    state->stacker_pending_drops = 0;
  } else {
    state->stacker_pending_drops -= d;
  }
  state->frame_index -= d;
}

}  // namespace voxlet
