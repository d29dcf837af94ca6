// Network inputs cut from the front end's stacker.
//
// A network reads windows of consecutive feature vectors: stacked_frame_left_context
// vectors, the centre vector, stacked_frame_right_context vectors (each vector
// num_channels int16 features, oldest first). One evaluation reads
// process_steps windows, stacked_frame_step vectors apart, of which
// rewind_steps lie before the front end's current centre frame. Several
// networks with different needs can share one front end: the front end is
// created with the largest contexts any of them needs
// (frontend_to_nn_input_extent), and each network's StackerView starts at its
// own offset inside the front end's stacked window.
//
// Window i of an evaluation centres on vector
//   stacker_left_context - stacked_frame_step * rewind_steps + i * stacked_frame_step
// of the front end's stacked window (counted from its oldest vector, read
// position minus lookback).
//
// Destination layouts written by stacker_view_copy(view, i, dst):
//  * without patches: the window as it is, (left + right + 1) * num_channels
//    int16 values, frame after frame;
//  * with two-dimensional patches (a convolutional first layer): the window is
//    cut into num_input_patch_y x num_input_patch_x patches of patch_rows
//    frames x patch_cols channels; patch (y, x) starts at
//    y * input_patch_row_stride + x * input_patch_stride and holds its rows
//    one after another (row j at + j * patch_cols). Each patch slot has
//    input_patch_stride elements (patch_rows * patch_cols rounded up to a
//    multiple of 8); the elements beyond patch_rows * patch_cols are not
//    written.
#ifndef VOXLET_FRONTEND_FRONTEND_TO_NN_INPUT_H_
#define VOXLET_FRONTEND_FRONTEND_TO_NN_INPUT_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/circular_buffer.h"
#include "voxlet/frontend/config.h"
#include "voxlet/frontend/frontend.h"

namespace voxlet {

struct FrontendToNNInputTwoDPatch {
  uint8_t num_input_patch_y;       // patches along time: window frames / patch_rows
  uint8_t num_input_patch_x;       // patches along frequency: num_channels / patch_cols
  int16_t input_patch_stride;      // elements reserved per patch
  int16_t input_patch_row_stride;  // input_patch_stride * num_input_patch_x
  uint8_t patch_rows;              // frames per patch
  uint8_t patch_cols;              // channels per patch
  uint8_t stride_rows;
  uint8_t stride_cols;
  int32_t reserved;                // 0
};

struct FrontendToNNInputData {
  FrontendToNNInputTwoDPatch* patch;   // null without patches
  int16_t stacked_frame_left_context;
  int16_t stacked_frame_right_context;
  int32_t stacked_frame_step;          // >= 1
  int32_t rewind_steps;
  int32_t process_steps;
  int32_t num_nn_input_channels;       // audio channels side by side in one network input
};

// The first layer's patch geometry (all 0 when it has none).
struct NNInputPatchShape {
  int32_t patch_rows;
  int32_t patch_cols;
  int32_t stride_rows;
  int32_t stride_cols;
};

// A read cursor over the stacker for one evaluation; holds no storage.
struct StackerView {
  int32_t total_frames;                // windows to copy: process_steps
  int16_t stacked_frame_left_context;
  int16_t stacked_frame_right_context;
  int32_t stacked_frame_step;
  int32_t stacker_left_offset;         // element offset of window 0 inside the stacked window
  int32_t num_channels;
  const FrontendToNNInputData* input_info;
  CircularBuffer<int16_t> stacker_cb;  // the state's ring descriptor, read position moved back
};

// Derives a network input's data from its configuration (null: the front
// end's own contexts, step 1, no rewind, one window, one channel), the front
// end's configuration and the first layer's patch shape. Patch geometry: with
// W = left + right + 1 frames, a patch as tall as the window whose column
// stride differs from its width becomes one-channel columns (W x 1); patches
// as tall as the window, or patches that do not overlap, are laid out as
// described above; any other shape gets a patch record with zero counts (the
// copy then writes nothing).
// Returns null when the arena is exhausted, or (logging one line) when a
// context, stacked_frame_step, rewind_steps or process_steps is negative, or
// the patch geometry cannot be laid out: a patch dimension outside 0..255,
// patch_cols 0, num_channels not a multiple of patch_cols, more than 255
// patches along an axis, or a stride beyond int16; or when one window would
// hold more than INT32_MAX / 4 values.
FrontendToNNInputData* frontend_to_nn_input_alloc(const FrontendToNNInputConfig* config,
                                                  const FrontendConfig* frontend_config,
                                                  const NNInputPatchShape* patch_shape,
                                                  FrontendToNNInputData* target, Arena* arena);

// The contexts a front end must provide for all `count` inputs: the largest
// left = stacked_frame_left_context + stacked_frame_step * rewind_steps and
// right = max(0, stacked_frame_right_context + (process_steps - 1 -
// rewind_steps) * stacked_frame_step); both -1 for an empty list (so that
// frontend_data_alloc keeps the configured contexts). Saturates at INT32_MAX.
void frontend_to_nn_input_extent(const FrontendToNNInputData* const* inputs, int32_t count, int32_t* left,
                                 int32_t* right);

// Sets `view` up to read the current stacked window of `state` for `input`,
// `lookback` vectors further back (usually 0).
void stacker_view_init(StackerView* view, const FrontendToNNInputData* input, const FrontendData* data,
                       const FrontendState* state, int32_t lookback);

// Copies window i (0 <= i < total_frames) to dst, in the layout above.
void stacker_view_copy(const StackerView* view, int32_t i, int16_t* dst);

// Values one stacker_view_copy writes into (the span of dst it touches):
// window values without patches, num_input_patch_y * input_patch_row_stride
// with them.
int32_t stacker_view_copy_size(const FrontendToNNInputData* input, int32_t num_channels);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_FRONTEND_TO_NN_INPUT_H_
