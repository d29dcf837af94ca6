// Turns one network's window needs into checked read geometry, then copies those windows of int16
// features out of the front end's ring buffer. The allocator settles contexts, steps and patch
// layout first; the extent function then merges several inputs, so that one front end can be
// created wide enough for them. For an evaluation, a view takes a snapshot of the ring's read
// position, and windows are copied from it by index. Copying leaves the ring itself unmoved, so
// views of different networks can read the same state in any order.
#define VOXLET_UNIT "voxlet/frontend/frontend_to_nn_input"

#include "voxlet/frontend/frontend_to_nn_input.h"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace {

// Logs only on failure. The allocator chains these calls with ||, so the first negative field ends
// the chain and one line is logged.
bool not_negative(const char* field, int32_t value) {
  if (value >= 0) return true;
  log_message("FrontendToNNInputStackerConfig.%s %d must not be negative.\n", field, value);
  return false;
}

// Returns false so that patch_layout can log and fail in one statement. It gets the caller's
// shape, so the message shows the configured numbers even after patch_layout has switched to
// columns.
bool patch_refused(const NNInputPatchShape* s, int32_t channels) {
  log_message("Input patch %dx%d (stride %dx%d) cannot be laid out over %d channels.\n", s->patch_rows,
              s->patch_cols, s->stride_rows, s->stride_cols, channels);
  return false;
}

bool fits_u8(int32_t v) { return v >= 0 && v <= 255; }

// Fills `patch` from the first layer's shape for a window of `frames` frames.
bool patch_layout(const NNInputPatchShape* shape, int32_t frames, int32_t channels,
                  FrontendToNNInputTwoDPatch* patch) {
  // Checked before the uint8_t casts below, which would turn a patch height of -2 into 254.
  if (!fits_u8(shape->patch_rows) || !fits_u8(shape->patch_cols) || !fits_u8(shape->stride_rows) ||
      !fits_u8(shape->stride_cols)) {
    return patch_refused(shape, channels);
  }
  int32_t rows = shape->patch_rows;
  int32_t cols = shape->patch_cols;
  int32_t stride_rows = shape->stride_rows;
  int32_t stride_cols = shape->stride_cols;
  // With 4 frames, a 4x8 patch with stride 4x1 becomes 4x1 columns, so 40 channels give 40
  // columns. Neighbouring columns can form a patch of any width at any column stride without
  // storing shared channels twice. Equal width and stride already tile the channels and keep their
  // shape.
  if (frames == rows && cols != stride_cols) {
    // As tall as the window but sliding along frequency: one-channel columns.
    rows = frames;
    stride_rows = frames;
    cols = 1;
    stride_cols = 1;
  }
  *patch = FrontendToNNInputTwoDPatch{};
  patch->patch_rows = static_cast<uint8_t>(rows);
  patch->patch_cols = static_cast<uint8_t>(cols);
  patch->stride_rows = static_cast<uint8_t>(stride_rows);
  patch->stride_cols = static_cast<uint8_t>(stride_cols);
  // Other shapes skip this block and keep the zero counts set above, which makes the copy loops
  // run zero times.
  if (frames == rows || (rows == stride_rows && cols == stride_cols)) {
    // The copy walks whole frames patch_cols channels at a time, so the
    // channels must divide into patches exactly.
    if (cols == 0 || channels % cols != 0) return patch_refused(shape, channels);
    // rows is nonzero here because the caller treats patch_rows 0 as having no patches. Frames
    // left over after the last full patch are not copied: 5 frames with 2-row patches give 2
    // patches along time.
    const int32_t num_y = frames / rows;
    const int32_t num_x = channels / cols;
    // Rounds the slot up to a multiple of 8 elements: 2x10 = 20 gives 24, and 4x1 = 4 gives 8.
    const int32_t stride = (((rows * cols + 3) & ~3) + 7) & ~7;
    const int32_t row_stride = stride * num_x;
    // Keeps the narrowing casts below lossless. One-channel columns over 256 channels are refused
    // here, since the count must fit uint8_t.
    if (num_y > 255 || num_x > 255 || row_stride > INT16_MAX) return patch_refused(shape, channels);
    patch->num_input_patch_y = static_cast<uint8_t>(num_y);
    patch->num_input_patch_x = static_cast<uint8_t>(num_x);
    patch->input_patch_stride = static_cast<int16_t>(stride);
    patch->input_patch_row_stride = static_cast<int16_t>(row_stride);
  }
  return true;
}

// (a mod m) in [0, m) for m >= 1.
int64_t wrap_index(int64_t a, int64_t m) {
  // C++ remainder takes the sign of a, so -40 % 200 is -40 and needs m added to give 160.
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Copies n elements of the ring starting at storage index `start` (already in
// [0, capacity)), wrapping as often as needed.
void ring_copy(const CircularBuffer<int16_t>* cb, int64_t start, int64_t n, int16_t* dst) {
  const int64_t capacity = cb->capacity;
  int64_t pos = start;
  // Needs capacity > 0: with 0, each run would be empty and n would never shrink.
  while (n > 0) {
    int64_t run = capacity - pos;
    if (run > n) run = n;
    memcpy(dst, cb->data + pos, sizeof(int16_t) * static_cast<size_t>(run));
    dst += run;
    n -= run;
    pos += run;
    if (pos == capacity) pos = 0;
  }
}

}  // namespace

FrontendToNNInputData* frontend_to_nn_input_alloc(const FrontendToNNInputConfig* config,
                                                  const FrontendConfig* frontend_config,
                                                  const NNInputPatchShape* patch_shape,
                                                  FrontendToNNInputData* target, Arena* arena) {
  // Value initialisation leaves patch null, which the copy functions take to mean a plain window.
  FrontendToNNInputData d{};
  if (config != nullptr) {
    const FrontendToNNInputStackerConfig* s = &config->stacker;
    if (!not_negative("stacked_frame_left_context", s->stacked_frame_left_context) ||
        !not_negative("stacked_frame_right_context", s->stacked_frame_right_context) ||
        !not_negative("stacked_frame_step", s->stacked_frame_step) ||
        !not_negative("rewind_steps", s->rewind_steps) || !not_negative("process_steps", s->process_steps)) {
      return nullptr;
    }
    d.stacked_frame_left_context = s->stacked_frame_left_context;
    d.stacked_frame_right_context = s->stacked_frame_right_context;
    d.stacked_frame_step = s->stacked_frame_step > 0 ? s->stacked_frame_step : 1;
    d.rewind_steps = s->rewind_steps;
    d.process_steps = s->process_steps;
    d.num_nn_input_channels = config->num_nn_input_channels;
  } else {
    // Without a configuration the network reads the front end's own window.
    const int32_t left = frontend_config->stacker_left_context;
    const int32_t right = frontend_config->stacker_right_context;
    // The front end holds its contexts as wider integers, so they are range checked before being
    // narrowed to int16_t.
    if (left < 0 || left > INT16_MAX || right < 0 || right > INT16_MAX) {
      log_message("Frontend stacker contexts %d and %d out of range [0, 32767].\n", left, right);
      return nullptr;
    }
    d.stacked_frame_left_context = static_cast<int16_t>(left);
    d.stacked_frame_right_context = static_cast<int16_t>(right);
    d.stacked_frame_step = 1;
    d.rewind_steps = 0;
    d.process_steps = 1;
    d.num_nn_input_channels = 1;
  }

  // Computed in 64 bits. The limit also keeps the int32_t product in stacker_view_copy_size from
  // overflowing for the same channel count.
  const int64_t window_values = (int64_t{d.stacked_frame_left_context} + d.stacked_frame_right_context + 1) *
                                frontend_config->filterbank_config.channels;
  if (window_values > INT32_MAX / 4) {
    log_message("Network input window of %lld values is too large.\n", static_cast<long long>(window_values));
    return nullptr;
  }

  // A caller's target replaces only this allocation; the patch record still comes from the arena
  // and must not outlive it.
  FrontendToNNInputData* data = target != nullptr ? target : arena_new<FrontendToNNInputData>(arena);
  if (data == nullptr) return nullptr;
  *data = d;
  if (patch_shape != nullptr && patch_shape->patch_rows != 0) {
    const int32_t frames = int32_t{d.stacked_frame_left_context} + d.stacked_frame_right_context + 1;
    FrontendToNNInputTwoDPatch patch{};
    if (!patch_layout(patch_shape, frames, frontend_config->filterbank_config.channels, &patch)) return nullptr;
    data->patch = arena_new<FrontendToNNInputTwoDPatch>(arena);
    if (data->patch == nullptr) return nullptr;
    *data->patch = patch;
  }
  return data;
}

void frontend_to_nn_input_extent(const FrontendToNNInputData* const* inputs, int32_t count, int32_t* left,
                                 int32_t* right) {
  // Starting at -1 gives the empty list its result. An allocated input needs at least 0 on both
  // sides, so the first one replaces it.
  int64_t l = -1;
  int64_t r = -1;
  for (int32_t k = 0; k < count; ++k) {
    const FrontendToNNInputData* in = inputs[k];
    const int64_t step = in->stacked_frame_step;
    // Left 10, right 3, step 2, rewind 2 and 5 windows need 10 + 2 * 2 = 14 on the left and 3 + (5
    // - 1 - 2) * 2 = 7 on the right.
    const int64_t need_left = in->stacked_frame_left_context + step * in->rewind_steps;
    int64_t need_right =
        in->stacked_frame_right_context + (int64_t{in->process_steps} - 1 - in->rewind_steps) * step;
    if (need_right < 0) need_right = 0;
    if (need_left > l) l = need_left;
    if (need_right > r) r = need_right;
  }
  *left = static_cast<int32_t>(clamp_i64(l, -1, INT32_MAX));
  *right = static_cast<int32_t>(clamp_i64(r, -1, INT32_MAX));
}

void stacker_view_init(StackerView* view, const FrontendToNNInputData* input, const FrontendData* data,
                       const FrontendState* state, int32_t lookback) {
  const int32_t channels = data->filterbank_data.num_channels;
  view->total_frames = input->process_steps;
  view->stacked_frame_left_context = input->stacked_frame_left_context;
  view->stacked_frame_right_context = input->stacked_frame_right_context;
  view->stacked_frame_step = input->stacked_frame_step;
  view->num_channels = channels;
  view->input_info = input;
  // Copies the descriptor, not the features: moving read_index below affects this view alone,
  // while data still points at the state's storage.
  view->stacker_cb = state->stacker_cb;
  const int64_t capacity = view->stacker_cb.capacity;
  // Offsets are only ever used modulo the ring's capacity; reducing them here
  // keeps them in int32 whatever the configuration.
  const int64_t offset =
      (int64_t{data->stacker_left_context} - input->stacked_frame_left_context -
       int64_t{input->stacked_frame_step} * input->rewind_steps) * channels;
  // If the front end holds 5 left vectors and the input needs 1 with no rewind, window 0 starts 4
  // vectors in, at element 160 with 40 channels.
  view->stacker_left_offset = capacity > 0 ? static_cast<int32_t>(wrap_index(offset, capacity)) : 0;
  if (capacity > 0) {
    view->stacker_cb.read_index = static_cast<int32_t>(
        wrap_index(int64_t{view->stacker_cb.read_index} - int64_t{lookback} * channels, capacity));
  }
  // Lookback can point at vectors the state has already consumed but still stores, so the state's
  // own flag does not apply to the view.
  view->stacker_cb.empty = 0;
}

void stacker_view_copy(const StackerView* view, int32_t i, int16_t* dst) {
  const CircularBuffer<int16_t>* cb = &view->stacker_cb;
  const int64_t capacity = cb->capacity;
  // Nothing is written to dst in this case; wrap_index and ring_copy both need a positive
  // capacity.
  if (capacity <= 0) return;
  const int64_t channels = view->num_channels;
  const int64_t start = wrap_index(int64_t{cb->read_index} + view->stacker_left_offset +
                                       int64_t{i} * view->stacked_frame_step * channels,
                                   capacity);
  const FrontendToNNInputTwoDPatch* patch = view->input_info->patch;
  if (patch == nullptr) {
    const int64_t frames = int64_t{view->stacked_frame_left_context} + view->stacked_frame_right_context + 1;
    ring_copy(cb, start, frames * channels, dst);
    return;
  }
  const int32_t cols = patch->patch_cols;
  const int32_t num_x = patch->num_input_patch_x;
  // pos stays at the start of a source frame. With 2x10 patches and 40 channels, y = 1, j = 1, x =
  // 2 reads channels 20 to 29 of frame 3 and writes them at 96 + 48 + 10 = 154.
  int64_t pos = start;
  for (int32_t y = 0; y < patch->num_input_patch_y; ++y) {
    for (int32_t j = 0; j < patch->patch_rows; ++j) {
      for (int32_t x = 0; x < num_x; ++x) {
        int16_t* out = dst + y * patch->input_patch_row_stride + x * patch->input_patch_stride + j * cols;
        ring_copy(cb, wrap_index(pos + int64_t{x} * cols, capacity), cols, out);
      }
      // cols * num_x equals the channel count, because patch_layout requires exact division, so
      // this moves on by one whole frame.
      pos = wrap_index(pos + int64_t{cols} * num_x, capacity);
    }
  }
}

int32_t stacker_view_copy_size(const FrontendToNNInputData* input, int32_t num_channels) {
  if (input->patch == nullptr) {
    return (int32_t{input->stacked_frame_left_context} + input->stacked_frame_right_context + 1) * num_channels;
  }
  // Counts the padding of the slots too, so a buffer of this size holds the last patch; zero patch
  // counts give 0.
  return int32_t{input->patch->num_input_patch_y} * input->patch->input_patch_row_stride;
}

}  // namespace voxlet
