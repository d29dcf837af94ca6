// The native layer kernels, one per filter_type, and the extent of what each
// reads and writes.
//
// Layer 0 reads the caller's int16 features, later layers their int8 input
// window; the last layer writes int32 scores, the others int8 values into the
// next layer's window. Every kernel forms int32 sums (wrap-around, written in
// uint32), adds the bias when the layer has biases, applies the activation and
// then either stores the sum (last layer) or divides it by output_scale
// (truncating toward zero; 0 reads as the limit scale -> 0+, so only the sign
// survives) and clamps it to [-128, 127].
//
// Dot products read R(n) inputs: exactly n on layer 0 (the caller's buffer is
// not padded; the main loop takes 16 values at a time, the tail groups of 4
// and single values), n rounded up to a multiple of 8 on later layers (their
// windows are zero-padded to 8; 16 at a time, then one group of 8). A weight
// row holds at least R(n) weights.
//
// pitch = weights_stride / bytes_per_weight (bytes between weight rows; 0, with
// a log line per evaluation, when bytes_per_weight is not 1, 2, 4 or 8).
// S = the distance between input patches: padded_input_patch_stride on layer
// 0, patch_size rounded up to a multiple of 16 on later layers.
//
//  0 fully connected   unit k = x . row k, over input_dimension.
//  1 locally connected num_patches patches S apart; patch n has its own
//                      patch_node_depth weight rows and biases (row and bias
//                      n * depth + d); output n * depth + d.
//  2 convolution       input_rows = 0: num_patches patches S apart, every patch
//                      times the same patch_node_depth rows; output
//                      n * depth + d, bias d.
//                      input_rows > 0: an image of patch_cols columns, each
//                      input_rows rows of patch_node_depth values (value
//                      (c * input_rows + y) * depth + d). For output row r,
//                      rows y = r * stride_rows - padding + j (j <
//                      patch_rows) of every column are gathered into scratch
//                      (column after column, zeros outside the image) and
//                      multiplied by each of the num_patches weight rows;
//                      output r * num_patches + k, bias k.
//  3 max pooling       later layers only. input_rows > 0: the element-wise
//                      maximum over the patch_cols column blocks (into
//                      scratch), then for output row r the maximum over its
//                      patch_rows rows clipped to the image; output
//                      r * depth + d. input_rows = 0: output n * depth + d is
//                      the maximum over c < patch_cols of input
//                      (n * stride_cols + c) * depth + d. Bias d. An empty
//                      window gives 0.
//  4 streaming conv    layer 0 only. Outputs unit-major (j * num_patches + n);
//                      each run first moves every unit's outputs toward its
//                      start by stride_patches positions, then computes the
//                      last stride_patches positions from input patches
//                      num_patches - stride_patches .. num_patches - 1 (S
//                      apart) with weight row j and bias j.
//  5 strided           unit m = sum over t < T of x[m + t * out] * w[m + t * out],
//                      T = weights_stride, out = output_dimension.
// A layer without inputs (input_dimension, patch_size or T equal to 0) gives
// its biases (or 0) through the activation and scaling.
#ifndef VOXLET_NN_LAYERS_H_
#define VOXLET_NN_LAYERS_H_

#include <cstdint>

#include "voxlet/nn/neural_net.h"

namespace voxlet {

// What one run of a layer touches, each counted from the start of its array.
// Values are exact (no overflow) for layers whose dimensions passed creation's
// range checks (dimensions and strides below 2^24, patch fields 16-bit).
struct LayerExtent {
  int64_t weight_bytes;   // bytes of `weights` read
  int64_t bias_values;    // int32 biases read (when the layer has biases)
  int64_t input_values;   // values of the layer's input read
  int64_t output_values;  // values written to its output
  int64_t scratch_bytes;  // scratch used
  bool uses_pitch;        // reads weight rows weights_stride / bytes_per_weight apart
};

// The row pitch in bytes, or -1 when bytes_per_weight is not 1, 2, 4 or 8
// (the kernels then read every row at offset 0).
int64_t layer_weight_pitch(const LayerData& layer);

// The extent of `layer` (is_first: it reads the network's int16 input).
LayerExtent layer_extent(const LayerData& layer, bool is_first, int32_t padded_input_patch_stride);

// One run of a layer: the input and output its position uses (the others
// are ignored and may be null).
struct LayerIo {
  bool is_first;           // reads input16, else input8
  bool is_last;            // writes output32, else output8
  const int16_t* input16;  // layer 0: the network's input
  const int8_t* input8;    // later layers: the layer's window
  int8_t* output8;         // layers below the last: the next layer's window
  int32_t* output32;       // last layer: the scores
};
void layer_evaluate(const LayerData& layer, const LayerIo& io, int32_t padded_input_patch_stride,
                    uint8_t* scratch);

}  // namespace voxlet

#endif  // VOXLET_NN_LAYERS_H_
