/*
 * Prepares and runs the nodes of one model graph over the tensors it holds. Kernels call back
 * through a C context whose function pointers lead to static thunks, and these recover the object
 * from impl_. AllocateTensors prepares the nodes in order, lets them resize or add tensors, then
 * lays out one memory block and resets the variables; only then does invokable_ let Invoke run.
 * Giving an arena tensor a new shape withdraws that permission. While Invoke runs, invoking_ holds
 * off changes to the shapes and number of tensors, since the block is already laid out.
 */
#include "tensorflow/lite/interpreter.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "compat/tflite/runtime/tensor_size.h"

namespace tflite {

namespace {

constexpr size_t kTensorAlignment = 16;
// Bound on the tensors kernels may add (a handful per node in practice).
constexpr size_t kMaxTensors = size_t{1} << 20;

bool IsArenaTensor(const TfLiteTensor& t) {
  return t.allocation_type == kTfLiteArenaRw || t.allocation_type == kTfLiteArenaRwPersistent;
}

// Frees both arrays before the struct that holds them. Ending with null params makes a second call
// a no-op.
void FreeQuantization(TfLiteQuantization* q) {
  if (q->type == kTfLiteAffineQuantization && q->params != nullptr) {
    auto* affine = static_cast<TfLiteAffineQuantization*>(q->params);
    TfLiteFloatArrayFree(affine->scale);
    TfLiteIntArrayFree(affine->zero_point);
    free(affine);
  }
  q->type = kTfLiteNoQuantization;
  q->params = nullptr;
}

}  // namespace

Interpreter::Interpreter(ErrorReporter* error_reporter)
    : error_reporter_(error_reporter != nullptr ? error_reporter : DefaultErrorReporter()) {
  memset(&context_, 0, sizeof context_);
  context_.impl_ = this;
  context_.ResizeTensor = ResizeTensorThunk;
  context_.ReportError = ReportErrorThunk;
  context_.AddTensors = AddTensorsThunk;
  context_.GetTensor = GetTensorThunk;
  context_.recommended_num_threads = 1;
  SyncContext();
}

Interpreter::~Interpreter() {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    TfLiteNode& node = nodes_[i].first;
    const TfLiteRegistration& r = nodes_[i].second;
    // Kernels release their state first, while the tensors and the context are still whole. An
    // unresolved node is skipped because no kernel stands behind it.
    if (!node_unresolved_[i] && r.free != nullptr) r.free(&context_, node.user_data);
    TfLiteIntArrayFree(node.inputs);
    TfLiteIntArrayFree(node.outputs);
    TfLiteIntArrayFree(node.intermediates);
    TfLiteIntArrayFree(node.temporaries);
    free(node.builtin_data);
  }
  for (TfLiteTensor& t : tensors_) {
    TfLiteIntArrayFree(t.dims);
    FreeQuantization(&t.quantization);
  }
  free(arena_raw_);
}

// Kernels read tensors_ through the raw pointer and count in the context, so this must follow
// every change of the vector's size, which can also move its storage.
void Interpreter::SyncContext() {
  context_.tensors = tensors_.empty() ? nullptr : tensors_.data();
  context_.tensors_size = tensors_.size();
}

void Interpreter::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  error_reporter_->Report(format, args);
  va_end(args);
}

TfLiteStatus Interpreter::ResizeTensorThunk(TfLiteContext* context, TfLiteTensor* tensor,
                                            TfLiteIntArray* new_size) {
  return static_cast<Interpreter*>(context->impl_)->ResizeTensor(tensor, new_size);
}

void Interpreter::ReportErrorThunk(TfLiteContext* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  static_cast<Interpreter*>(context->impl_)->error_reporter_->Report(format, args);
  va_end(args);
}

TfLiteStatus Interpreter::AddTensorsThunk(TfLiteContext* context, int tensors_to_add,
                                          int* first_new_tensor_index) {
  return static_cast<Interpreter*>(context->impl_)->AddTensors(tensors_to_add,
                                                               first_new_tensor_index);
}

TfLiteTensor* Interpreter::GetTensorThunk(const TfLiteContext* context, int tensor_index) {
  return static_cast<Interpreter*>(context->impl_)->tensor(tensor_index);
}

// Appends zeroed tensors and hands back the index of the first: with 4 tensors and 2 to add it
// gives 4, and the new ones are 4 and 5. Growing the vector can move it, so a kernel must fetch
// its TfLiteTensor pointers again afterwards.
TfLiteStatus Interpreter::AddTensors(int tensors_to_add, int* first_new_tensor_index) {
  if (tensors_to_add < 0 || tensors_.size() + static_cast<size_t>(tensors_to_add) > kMaxTensors) {
    Report("Cannot add %d tensors.\n", tensors_to_add);
    return kTfLiteError;
  }
  if (invoking_) {
    Report("Tensors cannot be added while the model runs.\n");
    return kTfLiteError;
  }
  size_t first = tensors_.size();
  TfLiteTensor blank;
  memset(&blank, 0, sizeof blank);
  blank.buffer_handle = -1;
  tensors_.resize(first + static_cast<size_t>(tensors_to_add), blank);
  // Keeps plan_ at one entry per tensor. {0, 0} means no slice yet, so a later plan that places a
  // new tensor differs from it and leads to a new block.
  plan_.resize(tensors_.size(), {0, 0});
  SyncContext();
  if (first_new_tensor_index != nullptr) *first_new_tensor_index = static_cast<int>(first);
  return kTfLiteOk;
}

// Takes ownership of new_size on every path: it is either stored as dims or freed, so the caller
// must not free it after a failure.
TfLiteStatus Interpreter::ResizeTensor(TfLiteTensor* tensor, TfLiteIntArray* new_size) {
  if (tensor == nullptr || tensor < tensors_.data() || tensor >= tensors_.data() + tensors_.size()) {
    TfLiteIntArrayFree(new_size);
    Report("ResizeTensor on a tensor of another interpreter.\n");
    return kTfLiteError;
  }
  if (tensor->allocation_type == kTfLiteMmapRo || tensor->allocation_type == kTfLitePersistentRo) {
    TfLiteIntArrayFree(new_size);
    Report("Attempting to resize a fixed-size tensor.");
    return kTfLiteError;
  }
  size_t bytes = 0;
  if (!compat::ByteSize(tensor->type, new_size, &bytes)) {
    TfLiteIntArrayFree(new_size);
    Report("Cannot size a tensor of type %s to the requested shape.\n",
           TfLiteTypeGetName(tensor->type));
    return kTfLiteError;
  }
  // Asking for the shape the tensor already has is accepted even during Invoke, because this test
  // comes before the invoking_ one. The data pointer and the plan stay valid.
  if (TfLiteIntArrayEqual(tensor->dims, new_size) && tensor->bytes == bytes &&
      tensor->data.raw != nullptr) {
    TfLiteIntArrayFree(tensor->dims);
    tensor->dims = new_size;
    return kTfLiteOk;
  }
  if (invoking_) {
    // Memory is planned before Invoke; shapes are fixed while the model runs.
    TfLiteIntArrayFree(new_size);
    Report("Tensors cannot be resized while the model runs.\n");
    return kTfLiteError;
  }
  TfLiteIntArrayFree(tensor->dims);
  tensor->dims = new_size;
  tensor->bytes = bytes;
  // The old slice may be too small now. Dropping the address and clearing invokable_ forces an
  // AllocateTensors before the next run.
  if (IsArenaTensor(*tensor)) {
    tensor->data.raw = nullptr;
    invokable_ = false;
  }
  return kTfLiteOk;
}

// Gives arena tensors consecutive slices in index order, with no sharing between tensors. Sizes 12
// and 8 yield the entries {1, 12} and {17, 8} and a total of 32: each size rounds up to 16, and
// the stored offset is one higher so that 0 can mean no slice. The old block and plan_ are
// replaced only once the new block exists, so running out of memory leaves both as they were.
TfLiteStatus Interpreter::PlanMemory() {
  std::vector<std::pair<size_t, size_t>> plan(tensors_.size(), {0, 0});
  uint64_t total = 0;
  for (size_t i = 0; i < tensors_.size(); ++i) {
    const TfLiteTensor& t = tensors_[i];
    if (!IsArenaTensor(t)) continue;
    size_t bytes = 0;
    if (!compat::ByteSize(t.type, t.dims, &bytes)) continue;  // no fixed size: left unplaced
    plan[i] = {static_cast<size_t>(total) + 1, bytes};
    // Each slice at least one alignment unit, so that empty tensors get a
    // valid address of their own.
    uint64_t span = (static_cast<uint64_t>(bytes) + kTensorAlignment - 1) / kTensorAlignment;
    total += (span == 0 ? 1 : span) * kTensorAlignment;
    if (total > compat::kMaxArenaBytes) {
      Report("The model's tensors need more than %u bytes.\n",
             static_cast<unsigned>(compat::kMaxArenaBytes));
      return kTfLiteError;
    }
  }
  // An unchanged plan reuses the block with its contents, so slices stay where they were and
  // nothing is zeroed here.
  if (arena_ == nullptr || plan != plan_) {
    void* raw = calloc(1, static_cast<size_t>(total) + kTensorAlignment);
    if (raw == nullptr) {
      Report("Out of memory for %u bytes of tensors.\n", static_cast<unsigned>(total));
      return kTfLiteError;
    }
    uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    // Moves up to the next multiple of 16: an address with remainder 8 moves by 8, one with
    // remainder 0 by (16 - 0) % 16 = 0. The extra 16 bytes in the calloc leave room for this.
    char* arena = static_cast<char*>(raw) + (kTensorAlignment - base % kTensorAlignment) % kTensorAlignment;
    // Persistent contents survive a re-plan when the tensor kept its size.
    if (arena_ != nullptr) {
      for (size_t i = 0; i < tensors_.size() && i < plan_.size(); ++i) {
        if (tensors_[i].allocation_type != kTfLiteArenaRwPersistent) continue;
        // Both plans must hold a slice of the same size; otherwise the tensor starts from the
        // zeros of calloc. The copy reads the old block through the old plan_, so it must precede
        // the free.
        if (plan_[i].first == 0 || plan[i].first == 0 || plan_[i].second != plan[i].second) continue;
        memcpy(arena + plan[i].first - 1, arena_ + plan_[i].first - 1, plan[i].second);
      }
    }
    free(arena_raw_);
    arena_raw_ = raw;
    arena_ = arena;
    plan_ = plan;
  }
  // Runs even when the block was reused: ResizeTensor may have cleared an address although the
  // plan came out equal, for example when going from [2, 3] to [3, 2].
  for (size_t i = 0; i < tensors_.size(); ++i) {
    TfLiteTensor& t = tensors_[i];
    if (!IsArenaTensor(t)) continue;
    if (plan_[i].first == 0) {
      t.data.raw = nullptr;
      t.bytes = 0;
    } else {
      t.data.raw = arena_ + plan_[i].first - 1;
      t.bytes = plan_[i].second;
    }
  }
  return kTfLiteOk;
}

void Interpreter::ResetVariables() {
  for (int index : variables_) {
    TfLiteTensor& t = tensors_[static_cast<size_t>(index)];
    if (t.data.raw == nullptr) continue;
    // memset repeats one byte value, which suits INT8 because each element is one byte: zero point
    // 5 makes every element 5. Other types get zero bytes.
    int fill = t.type == kTfLiteInt8 ? t.params.zero_point : 0;
    memset(t.data.raw, fill, t.bytes);
  }
}

TfLiteStatus Interpreter::AllocateTensors() {
  if (invoking_) return kTfLiteError;
  invokable_ = false;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    TfLiteNode& node = nodes_[i].first;
    const TfLiteRegistration& r = nodes_[i].second;
    TfLiteStatus status = kTfLiteOk;
    if (node_unresolved_[i]) {
      Report("Encountered unresolved custom op: %s.\nSee instructions: "
             "https://www.tensorflow.org/lite/guide/ops_custom ",
             node_names_[i].c_str());
      status = kTfLiteUnresolvedOps;
    } else if (r.prepare != nullptr) {
      status = r.prepare(&context_, &node);
    }
    if (status != kTfLiteOk) {
      Report("Node number %d (%s) failed to prepare.", static_cast<int>(i),
             node_names_[i].c_str());
      return status;
    }
  }
  // Must follow every prepare, which may still resize or add tensors, and precede ResetVariables,
  // which needs the addresses and sizes set here.
  TfLiteStatus status = PlanMemory();
  if (status != kTfLiteOk) return status;
  ResetVariables();
  invokable_ = true;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::Invoke() {
  if (!invokable_) {
    Report("Invoke called on model that is not ready.");
    return kTfLiteError;
  }
  invoking_ = true;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    TfLiteNode& node = nodes_[i].first;
    const TfLiteRegistration& r = nodes_[i].second;
    TfLiteStatus status = r.invoke != nullptr ? r.invoke(&context_, &node) : kTfLiteError;
    if (status != kTfLiteOk) {
      Report("Node number %d (%s) failed to invoke.", static_cast<int>(i), node_names_[i].c_str());
      // Lowered on this exit too, or AllocateTensors would be refused from then on. invokable_
      // stays true, so Invoke can be called again.
      invoking_ = false;
      return status;
    }
  }
  invoking_ = false;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::ResetVariableTensors() {
  ResetVariables();
  return kTfLiteOk;
}

TfLiteStatus Interpreter::SetNumThreads(int num_threads) {
  if (num_threads < -1) {
    Report("num_threads should be >= 0 or just -1 to let TFLite runtime set the value.\n");
    return kTfLiteError;
  }
  return kTfLiteOk;
}

const char* Interpreter::GetInputName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= inputs_.size()) return nullptr;
  const TfLiteTensor* t = tensor(inputs_[static_cast<size_t>(index)]);
  return t != nullptr ? t->name : nullptr;
}

const char* Interpreter::GetOutputName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) return nullptr;
  const TfLiteTensor* t = tensor(outputs_[static_cast<size_t>(index)]);
  return t != nullptr ? t->name : nullptr;
}

TfLiteTensor* Interpreter::tensor(int tensor_index) {
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= tensors_.size()) return nullptr;
  return &tensors_[static_cast<size_t>(tensor_index)];
}

const TfLiteTensor* Interpreter::tensor(int tensor_index) const {
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= tensors_.size()) return nullptr;
  return &tensors_[static_cast<size_t>(tensor_index)];
}

TfLiteTensor* Interpreter::input_tensor(size_t index) {
  return index < inputs_.size() ? tensor(inputs_[index]) : nullptr;
}

TfLiteTensor* Interpreter::output_tensor(size_t index) {
  return index < outputs_.size() ? tensor(outputs_[index]) : nullptr;
}

const std::pair<TfLiteNode, TfLiteRegistration>* Interpreter::node_and_registration(
    int node_index) const {
  if (node_index < 0 || static_cast<size_t>(node_index) >= nodes_.size()) return nullptr;
  return &nodes_[static_cast<size_t>(node_index)];
}

}  // namespace tflite
