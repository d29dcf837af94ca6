// The native layer kernels (see layers.h for the layouts and formats).
//
// Every kernel is a template over its input element (int16 on layer 0, int8
// later) and its output element (int8 into the next window, int32 scores on
// the last layer). Creation has checked every extent against the arrays, so
// the loops carry no bounds checks; indices are formed in 32 bits, which the
// extents (each below 2^31, checked) make exact.
#define VOXLET_UNIT "voxlet/nn/layers"
#include "voxlet/nn/layers.h"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/nn/dot.h"

namespace voxlet {

namespace {

// For v >= 0 and m > 0, the smallest multiple of m not below v: 40 with m = 16 gives 55 / 16 * 16
// = 48.
int64_t round_up(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

// Other widths are refused before anything is divided by them, so zero and negative widths never
// reach the division.
bool is_nice_power_of_two(int32_t v) { return v == 1 || v == 2 || v == 4 || v == 8; }

// --- finishing one sum ---

int32_t activate(int32_t sum, uint8_t activation_type) {
  // The leaky branch divides with truncation toward zero, so -7 becomes -1 and -4 becomes 0.
  if (activation_type == kActivationRelu) return sum < 0 ? 0 : sum;
  if (activation_type == kActivationLeaky) return sum <= 0 ? sum / 5 : sum;
  return sum;
}

// sum / scale truncated toward zero, clamped to int8. Scale 0 is read as the
// limit scale -> 0+ (only the sign survives); scale -1 cannot overflow here
// because the negation is formed in 64 bits.
int8_t scale_to_i8(int32_t sum, int32_t scale) {
  if (scale == 0) return static_cast<int8_t>(sum > 0 ? INT8_MAX : (sum < 0 ? INT8_MIN : 0));
  if (scale == -1) return static_cast<int8_t>(clamp_i64(-int64_t{sum}, INT8_MIN, INT8_MAX));
  // Truncation comes before the clamp: -7 / 2 gives -3, and 1000 / 3 = 333 is clamped to 127.
  return saturate_i8(sum / scale);
}

// Carries what turns a raw sum into an output value. The kernels call put with an output pointer,
// and its type selects the overload, so the same loops serve hidden and last layers.
struct Finish {
  const int32_t* biases;  // null: no biases
  uint8_t activation_type;
  int32_t output_scale;

  int32_t bias(int32_t index) const {
    if (biases == nullptr) return 0;
    int32_t b;
    // Copying the bytes puts no alignment demand on the bias address.
    memcpy(&b, reinterpret_cast<const uint8_t*>(biases) + 4 * static_cast<uint32_t>(index), 4);
    return b;
  }
  // The order matters: bias, activation, then scale. With sum 100, bias -400, leaky activation and
  // scale 7 the steps give -300, -60 and -8.
  void put(int8_t* out, int32_t sum, int32_t bias_index) const {
    *out = scale_to_i8(activate(wrapping_add_i32(sum, bias(bias_index)), activation_type),
                       output_scale);
  }
  // Last-layer scores keep their full int32 range; output_scale is not applied here.
  void put(int32_t* out, int32_t sum, int32_t bias_index) const {
    *out = activate(wrapping_add_i32(sum, bias(bias_index)), activation_type);
  }
};

// Values the dot products read for n inputs (see layers.h).
template <typename In>
int32_t read_length(int32_t n);
// The int16 dot products handle any length, so no padding is read.
template <>
int32_t read_length<int16_t>(int32_t n) {
  return n;
}
// dot_i8_i8 finishes with a full group of eight, so 13 inputs are read as 16. The extra input
// positions must be readable, and zeros in either operand keep them out of the sum.
template <>
int32_t read_length<int8_t>(int32_t n) {
  return static_cast<int32_t>(round_up(n, 8));
}

// The 64-bit twin of the templates above, used for extents. The two must agree, or the checked
// extents would no longer match what the kernels read.
int64_t read_length(bool is_first, int64_t n) { return is_first ? n : round_up(n, 8); }

// x . weight row `row`; no pointer is formed for an empty row (a layer without
// inputs may have no weights at all).
template <typename In>
int32_t row_dot(const In* x, const int8_t* weights, uint32_t row, uint32_t pitch, int32_t n) {
  // row * pitch is unsigned 32-bit arithmetic, exact for the extents accepted at creation.
  return n > 0 ? dot(x, weights + row * pitch, n) : 0;
}

// Calls emit(r, sum) for the sums of x with weight rows first .. first +
// rows - 1, four rows at a time where it can.
template <typename In, typename Emit>
void for_rows(const In* x, const int8_t* weights, uint32_t first, uint32_t rows, uint32_t pitch,
              int32_t n, Emit emit) {
  // With ten rows, 0..7 go through dot4 and 8..9 one by one. With n = 0 the first loop is skipped,
  // yet a zero sum is still emitted per row, so biases reach the output.
  uint32_t r = 0;
  if (n > 0) {
    for (; r + 4 <= rows; r += 4) {
      int32_t sums[4];
      dot4(x, weights + (first + r) * pitch, pitch, n, sums);
      for (uint32_t k = 0; k < 4; ++k) emit(r + k, sums[k]);
    }
  }
  for (; r < rows; ++r) emit(r, row_dot(x, weights, first + r, pitch, n));
}

// Patch `index`, patch_stride apart. A layer that reads nothing of its patches
// (length 0) may have an empty input, so no pointer is formed into it then.
template <typename In>
const In* patch_at(const In* x, uint32_t index, uint32_t patch_stride, int32_t length) {
  // The stride may exceed the patch length; the gap is padding that no dot product needs.
  return length > 0 ? x + index * patch_stride : x;
}

// memcpy / memset that accept an empty range with any pointer.
void copy_bytes(void* dst, const void* src, uint32_t n) {
  // memcpy requires valid pointers even for zero bytes, so the length is tested first.
  if (n > 0) memcpy(dst, src, n);
}
void zero_bytes(void* dst, uint32_t n) {
  if (n > 0) memset(dst, 0, n);
}

// --- kernels ---

template <typename In, typename Out>
void fully_connected(const LayerData& l, const In* x, Out* out, uint32_t pitch, const Finish& f) {
  // One weight row, one bias and one output per unit, all indexed by k.
  const int32_t n = read_length<In>(l.input_dimension);
  for_rows(x, l.weights, 0, static_cast<uint32_t>(l.output_dimension), pitch, n,
           [&](uint32_t k, int32_t sum) { f.put(out + k, sum, static_cast<int32_t>(k)); });
}

// Patches do not share weights: patch 2 with depth 3 uses weight rows, biases and outputs 6..8.
template <typename In, typename Out>
void locally_connected(const LayerData& l, const In* x, Out* out, uint32_t pitch,
                       uint32_t patch_stride, const Finish& f) {
  const TwoDPatchData& p = l.patch_info;
  if (p.patch_node_depth == 0) return;  // no units: nothing read or written
  const int32_t n = read_length<In>(p.patch_size);
  for (uint32_t patch = 0; patch < p.num_patches; ++patch) {
    const In* xp = patch_at(x, patch, patch_stride, n);
    const uint32_t first = patch * p.patch_node_depth;
    for_rows(xp, l.weights, first, p.patch_node_depth, pitch, n, [&](uint32_t d, int32_t sum) {
      f.put(out + first + d, sum, static_cast<int32_t>(first + d));
    });
  }
}

// The same patch_node_depth weight rows and biases serve the patches in turn, so only the output
// position moves with the patch: depth 3 puts patch 2 at outputs 6..8, computed from rows 0..2.
template <typename In, typename Out>
void convolution_patches(const LayerData& l, const In* x, Out* out, uint32_t pitch,
                         uint32_t patch_stride, const Finish& f) {
  const TwoDPatchData& p = l.patch_info;
  if (p.patch_node_depth == 0) return;  // no units: nothing read or written
  const int32_t n = read_length<In>(p.patch_size);
  for (uint32_t patch = 0; patch < p.num_patches; ++patch) {
    const In* xp = patch_at(x, patch, patch_stride, n);
    Out* op = out + patch * p.patch_node_depth;
    for_rows(xp, l.weights, 0, p.patch_node_depth, pitch, n,
             [&](uint32_t d, int32_t sum) { f.put(op + d, sum, static_cast<int32_t>(d)); });
  }
}

// Gathers rows y0 .. y0 + patch_rows - 1 of every column of the image into
// `patch` (zeros outside the image), then zero-pads to the read length.
template <typename In>
void gather_rows(const TwoDPatchData& p, const In* image, int32_t y0, In* patch, int32_t length) {
  // The image is stored column by column, with input_rows rows of depth values in each, so column
  // c starts at c * input_rows * depth.
  const int32_t depth = p.patch_node_depth;
  In* dst = patch;
  for (int32_t c = 0; c < p.patch_cols; ++c) {
    const In* column = image + c * p.input_rows * depth;
    for (int32_t j = 0; j < p.patch_rows; ++j, dst += depth) {
      const int32_t y = y0 + j;
      // A patch may hang over either edge: with y0 = -1 and three rows, the first is zeros and the
      // others are image rows 0 and 1.
      if (y >= 0 && y < p.input_rows) {
        copy_bytes(dst, column + y * depth, sizeof(In) * static_cast<uint32_t>(depth));
      } else {
        zero_bytes(dst, sizeof(In) * static_cast<uint32_t>(depth));
      }
    }
  }
  const int32_t gathered = static_cast<int32_t>(dst - patch);
  // Needed for int8, where a 3 x 3 patch of depth 1 gathers 9 values but 16 are read. Scratch is
  // reused between row steps, so stale bytes would otherwise enter the sum.
  if (length > gathered) zero_bytes(dst, sizeof(In) * static_cast<uint32_t>(length - gathered));
}

// Here patch_node_depth is the depth of the input, and num_patches is the number of weight rows,
// hence of outputs per row step.
template <typename In, typename Out>
void convolution_image(const LayerData& l, const In* x, Out* out, uint32_t pitch, uint8_t* scratch,
                       const Finish& f) {
  const TwoDPatchData& p = l.patch_info;
  const int32_t gathered = p.patch_cols * p.patch_rows * p.patch_node_depth;
  const int32_t n = read_length<In>(gathered);
  // Scratch must be aligned for In and hold n elements; layer_extent reports that size in bytes.
  In* patch = reinterpret_cast<In*>(scratch);
  for (int32_t r = 0; r < p.row_steps; ++r) {
    // Padding moves the first window up: stride 2 with padding 1 places windows at rows -1, 1, 3
    // and so on.
    gather_rows(p, x, r * p.stride_rows - p.padding, patch, n);
    Out* op = out + r * p.num_patches;
    for_rows(patch, l.weights, 0, p.num_patches, pitch, n,
             [&](uint32_t k, int32_t sum) { f.put(op + k, sum, static_cast<int32_t>(k)); });
  }
}

// Takes the maximum across columns once, into scratch, and then pools that single column over
// rows. The result equals a scan of the whole window, without visiting the columns again for each
// row step.
template <typename Out>
void max_pool_image(const LayerData& l, const int8_t* x, Out* out, uint8_t* scratch,
                    const Finish& f) {
  const TwoDPatchData& p = l.patch_info;
  const int32_t depth = p.patch_node_depth;
  const int32_t block = p.input_rows * depth;
  int8_t* column_max = reinterpret_cast<int8_t*>(scratch);
  if (p.patch_cols == 0) {
    zero_bytes(column_max, static_cast<uint32_t>(block));
  } else {
    // Seeding from the first column rather than from zero lets a window of negative values keep a
    // negative maximum.
    copy_bytes(column_max, x, static_cast<uint32_t>(block));
    for (int32_t c = 1; c < p.patch_cols; ++c) {
      const int8_t* column = x + c * block;
      for (int32_t i = 0; i < block; ++i) {
        if (column[i] > column_max[i]) column_max[i] = column[i];
      }
    }
  }
  for (int32_t r = 0; r < p.row_steps; ++r) {
    const int32_t y0 = r * p.stride_rows - p.padding;
    // The window is clipped to the image, so padding rows do not compete as zeros: y0 = -1 with
    // three rows scans rows 0 and 1. A window wholly outside yields 0.
    const int32_t lo = y0 < 0 ? 0 : y0;
    const int32_t hi = y0 + p.patch_rows < p.input_rows ? y0 + p.patch_rows : p.input_rows;
    Out* op = out + r * depth;
    for (int32_t d = 0; d < depth; ++d) {
      int32_t m = 0;
      if (lo < hi) {
        m = column_max[lo * depth + d];
        for (int32_t y = lo + 1; y < hi; ++y) {
          if (column_max[y * depth + d] > m) m = column_max[y * depth + d];
        }
      }
      // Pooling still goes through bias, activation and scale. The bias index is the depth
      // position, shared by the row steps.
      f.put(op + d, m, d);
    }
  }
}

// Pools patch_cols consecutive vectors per output vector, separately for each depth position. With
// stride_cols 2 and depth 4, window 2 starts at value 16. An empty window gives 0 before the bias.
template <typename Out>
void max_pool_vectors(const LayerData& l, const int8_t* x, Out* out, const Finish& f) {
  const TwoDPatchData& p = l.patch_info;
  const int32_t depth = p.patch_node_depth;
  for (int32_t n = 0; n < p.num_patches; ++n) {
    // Only a pooling window of at least one vector reads (and so points into)
    // the input.
    const int8_t* first = p.patch_cols > 0 ? x + n * p.stride_cols * depth : x;
    Out* op = out + n * depth;
    for (int32_t d = 0; d < depth; ++d) {
      int32_t m = 0;
      if (p.patch_cols > 0) {
        m = first[d];
        for (int32_t c = 1; c < p.patch_cols; ++c) {
          if (first[c * depth + d] > m) m = first[c * depth + d];
        }
      }
      f.put(op + d, m, d);
    }
  }
}

// Outputs are kept between evaluations: the older positions slide down and only the newest are
// computed. The caller must leave the previous contents of out in place. Unlike
// convolution_patches, the layout is unit by unit, with unit j filling positions consecutive
// values.
template <typename In, typename Out>
void streaming_convolution(const LayerData& l, const In* x, Out* out, uint32_t pitch,
                           uint32_t patch_stride, const Finish& f) {
  const TwoDPatchData& p = l.patch_info;
  const uint32_t positions = p.num_patches;
  // A stride beyond the window cannot renew more than the positions there are. When the two are
  // equal, nothing is moved and the whole output is recomputed.
  const uint32_t step = p.stride_patches < positions ? p.stride_patches : positions;
  const uint32_t units = p.patch_node_depth;
  const int32_t n = read_length<In>(p.patch_size);
  if (positions > step) {
    for (uint32_t j = 0; j < units; ++j) {
      Out* unit = out + j * positions;
      // The ranges can overlap, hence memmove: with 10 positions and step 2, values 2..9 move to
      // 0..7, leaving 8 and 9 for the loop below.
      memmove(unit, unit + step, sizeof(Out) * (positions - step));
    }
  }
  if (units == 0) return;
  for (uint32_t pos = positions - step; pos < positions; ++pos) {
    const In* xp = patch_at(x, pos, patch_stride, n);
    for_rows(xp, l.weights, 0, units, pitch, n, [&](uint32_t j, int32_t sum) {
      f.put(out + j * positions + pos, sum, static_cast<int32_t>(j));
    });
  }
}

// Weights and inputs share one index, so a unit sees only its own values across the taps: with 3
// units and 2 taps, unit 1 uses elements 1 and 4. In this layer weights_stride is the number of
// taps, not a row pitch.
template <typename In, typename Out>
void strided_elementwise(const LayerData& l, const In* x, Out* out, const Finish& f) {
  const int32_t units = l.output_dimension;
  const int32_t taps = l.weights_stride;
  for (int32_t m = 0; m < units; ++m) {
    // Unsigned, so a long sum wraps in a defined way, as in the dot products.
    uint32_t acc = 0;
    for (int32_t t = 0; t < taps; ++t) {
      const int32_t i = m + t * units;
      acc += static_cast<uint32_t>(int32_t{x[i]} * int32_t{l.weights[i]});
    }
    f.put(out + m, static_cast<int32_t>(acc), m);
  }
}

template <typename In, typename Out>
void run(const LayerData& l, const In* x, Out* out, uint32_t pitch, uint32_t patch_stride,
         uint8_t* scratch) {
  // Built once per evaluation; it borrows the bias pointer, so the layer's arrays must outlive the
  // call.
  const Finish f{l.biases, l.activation_type, l.output_scale};
  switch (l.filter_type) {
    case kFilterFullyConnected:
      fully_connected(l, x, out, pitch, f);
      break;
    case kFilterLocallyConnected:
      locally_connected(l, x, out, pitch, patch_stride, f);
      break;
    case kFilterConvolution:
      // Zero input_rows marks patches already laid out in the input; otherwise patches are
      // gathered from an image through scratch.
      if (l.patch_info.input_rows == 0) {
        convolution_patches(l, x, out, pitch, patch_stride, f);
      } else {
        convolution_image(l, x, out, pitch, scratch, f);
      }
      break;
    case kFilterMaxPool:
      // The pooling kernels take int8 input, so their calls are compiled out of the int16 version,
      // where the pointer types would not match.
      if constexpr (sizeof(In) == 1) {
        if (l.patch_info.input_rows == 0) {
          max_pool_vectors(l, x, out, f);
        } else {
          max_pool_image(l, x, out, scratch, f);
        }
      }
      break;
    case kFilterStreamingConvolution:
      streaming_convolution(l, x, out, pitch, patch_stride, f);
      break;
    case kFilterStridedElementwise:
      strided_elementwise(l, x, out, f);
      break;
    default:
      break;  // refused at creation
  }
}

}  // namespace

// Converts the stride in bytes to the row step used by the kernels; -1 marks a width that cannot
// be used. A stride of 64 with two-byte weights gives 32.
int64_t layer_weight_pitch(const LayerData& layer) {
  if (!is_nice_power_of_two(layer.bytes_per_weight)) return -1;
  return layer.weights_stride / layer.bytes_per_weight;
}

// Computes how far the kernel of the layer's type reaches into its arrays, in 64 bits so that the
// products do not wrap as 32-bit ones could. Its cases mirror the kernels above: a change to what
// a kernel reads or writes needs the matching change here. Weights and scratch are counted in
// bytes, the rest in values.
LayerExtent layer_extent(const LayerData& l, bool is_first, int32_t padded_input_patch_stride) {
  const TwoDPatchData& p = l.patch_info;
  const int64_t in = l.input_dimension;
  const int64_t out = l.output_dimension;
  const int64_t depth = p.patch_node_depth;
  const int64_t patches = p.num_patches;
  // Later layers keep patches at multiples of 16 values, so a patch of 20 takes 32. layer_evaluate
  // derives the same stride.
  const int64_t patch_stride = is_first ? padded_input_patch_stride : round_up(p.patch_size, 16);
  int64_t pitch = layer_weight_pitch(l);
  if (pitch < 0) pitch = 0;

  LayerExtent e{0, 0, 0, 0, 0, false};
  // Weight rows of `row_length` values each, `rows` of them, `pitch` apart.
  auto rows_of = [&](int64_t rows, int64_t row_length) {
    // Set even when the layer has no rows, since layer_evaluate uses it to decide whether a bad
    // weight width is worth a message.
    e.uses_pitch = true;
    // The last row needs its length, not a full pitch: 4 rows of 40 at pitch 48 take 3 * 48 + 40 =
    // 184 bytes.
    e.weight_bytes = (rows > 0 && row_length > 0) ? (rows - 1) * pitch + row_length : 0;
  };
  // `count` patches of `length` values, patch_stride apart.
  auto patches_of = [&](int64_t count, int64_t length) {
    return (count > 0 && length > 0) ? (count - 1) * patch_stride + length : 0;
  };

  switch (l.filter_type) {
    case kFilterFullyConnected: {
      const int64_t n = read_length(is_first, in);
      rows_of(out, n);
      // Without outputs no row is evaluated, so the input is not read.
      e.input_values = out > 0 ? n : 0;
      e.bias_values = out;
      e.output_values = out;
      break;
    }
    case kFilterLocallyConnected: {
      const int64_t n = read_length(is_first, p.patch_size);
      // Rows grow with the number of patches here, while the convolution below shares depth rows
      // among its patches.
      rows_of(patches * depth, n);
      e.input_values = depth > 0 ? patches_of(patches, n) : 0;
      e.bias_values = patches * depth;
      e.output_values = patches * depth;
      break;
    }
    case kFilterConvolution:
      if (p.input_rows == 0) {
        const int64_t n = read_length(is_first, p.patch_size);
        rows_of(depth, n);
        e.input_values = depth > 0 ? patches_of(patches, n) : 0;
        e.bias_values = depth;
        e.output_values = patches * depth;
      } else {
        const int64_t gathered = int64_t{p.patch_cols} * p.patch_rows * depth;
        const int64_t n = read_length(is_first, gathered);
        rows_of(patches, n);
        // Counts the full columns, an upper bound on what the gathered windows touch.
        e.input_values = p.row_steps > 0 ? int64_t{p.patch_cols} * p.input_rows * depth : 0;
        e.bias_values = patches;
        e.output_values = int64_t{p.row_steps} * patches;
        // The scratch holds one patch of n elements, two bytes each on the first layer.
        e.scratch_bytes = p.row_steps > 0 ? n * (is_first ? 2 : 1) : 0;
      }
      break;
    case kFilterMaxPool:
      if (p.input_rows == 0) {
        // Windows may overlap, so the reach is counted to the end of the last one: 3 windows of 4
        // vectors at stride 2 span 2 * 2 + 4 = 8 vectors.
        e.input_values = (patches > 0 && p.patch_cols > 0)
                             ? ((patches - 1) * p.stride_cols + p.patch_cols) * depth
                             : 0;
        e.output_values = patches * depth;
      } else {
        e.input_values = p.patch_cols > 0 ? int64_t{p.patch_cols} * p.input_rows * depth : 0;
        e.output_values = int64_t{p.row_steps} * depth;
        // Room for the column of maxima, one int8 per row and depth position.
        e.scratch_bytes = int64_t{p.input_rows} * depth;
      }
      e.bias_values = depth;
      break;
    case kFilterStreamingConvolution: {
      const int64_t n = read_length(is_first, p.patch_size);
      rows_of(depth, n);
      // Only positions num_patches - stride_patches .. num_patches - 1 are
      // read, but the last one is always among them.
      e.input_values = (depth > 0 && p.stride_patches > 0) ? patches_of(patches, n) : 0;
      e.bias_values = depth;
      e.output_values = depth * patches;
      break;
    }
    case kFilterStridedElementwise: {
      const int64_t taps = l.weights_stride;
      // No rounding to 8 here, because the kernel indexes its elements one by one.
      e.weight_bytes = taps > 0 ? taps * out : 0;
      e.input_values = e.weight_bytes;
      e.bias_values = out;
      e.output_values = out;
      break;
    }
    default:
      break;
  }
  return e;
}

// Selects one of four kernel versions from the layer's place in the network: the first layer reads
// int16, others int8; the last writes int32, others int8.
void layer_evaluate(const LayerData& layer, const LayerIo& io, int32_t padded_input_patch_stride,
                    uint8_t* scratch) {
  int64_t pitch = layer_weight_pitch(layer);
  if (pitch < 0) {
    const LayerExtent e = layer_extent(layer, io.is_first, padded_input_patch_stride);
    // The message is limited to layers that step through weight rows. Evaluation then goes on with
    // pitch 0, so every output row uses the weights of row 0.
    if (e.uses_pitch) {
      log_message("Invalid bytes_per_weight: %d is not a nice power of two.\n",
                  layer.bytes_per_weight);
    }
    pitch = 0;
  }
  const uint32_t row_pitch = static_cast<uint32_t>(pitch);
  if (io.is_first) {
    const uint32_t patch_stride = static_cast<uint32_t>(padded_input_patch_stride);
    if (io.is_last) {
      run(layer, io.input16, io.output32, row_pitch, patch_stride, scratch);
    } else {
      run(layer, io.input16, io.output8, row_pitch, patch_stride, scratch);
    }
  } else {
    // Must stay equal to the stride in layer_extent, or patches would be read from places other
    // than those counted there.
    const uint32_t patch_stride = static_cast<uint32_t>(round_up(layer.patch_info.patch_size, 16));
    if (io.is_last) {
      run(layer, io.input8, io.output32, row_pitch, patch_stride, scratch);
    } else {
      run(layer, io.input8, io.output8, row_pitch, patch_stride, scratch);
    }
  }
}

}  // namespace voxlet
