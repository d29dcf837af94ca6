// The network-driven endpointer: data, state and the processing step.
//
// Formats: samples int16; features int16 (front end); posteriors uint16 Q15
// (32768 = 1.0), of which the target class is read as int16, so a posterior
// of exactly 32768 reads as -32768; the threshold is a float fraction of 1,
// scaled by 32768 and compared in floating point (exact for every int16).
// Times are int64 milliseconds.
#include "voxlet/endpointer/dnn_endpointer.h"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {

namespace {

int32_t round_up_4(int32_t v) { return static_cast<int32_t>((static_cast<uint32_t>(v) + 3u) & ~3u); }

}  // namespace

DnnEndpointerData* dnn_endpointer_data_init(const DnnEndpointerDataFile* file,
                                            const DnnEndpointerParams* params, Arena* arena) {
  DnnEndpointerData* d = arena_new<DnnEndpointerData>(arena);
  if (d == nullptr) return nullptr;
  d->config = file->config;
  d->threshold = file->config.threshold;
  d->num_targets = file->config.num_targets;
  d->target_class = file->config.target_class;
  if (frontend_data_alloc(&file->config.frontend_config, &params->frontend_params, -1, -1,
                          &d->frontend_data, arena) == nullptr) {
    return nullptr;
  }
  // Each step reads one window of the front end's own contexts (int16 in the
  // network input description).
  const FrontendData* fd = &d->frontend_data;
  if (fd->stacker_left_context > INT16_MAX || fd->stacker_right_context > INT16_MAX) {
    log_message("Endpointer stacker context %d/%d is too large.\n", fd->stacker_left_context,
                fd->stacker_right_context);
    return nullptr;
  }
  d->ep_machine_config = file->config.ep_machine_config;
  if (file->ep_nn_config == nullptr) {
    log_message("Endpointer model has no network.\n");
    return nullptr;
  }
  d->ep_nn_data = neural_net_data_alloc(0, file->ep_nn_config, nullptr, arena);
  if (d->ep_nn_data == nullptr) return nullptr;
  // The posterior read each step must lie inside the network's outputs.
  int32_t outputs = neural_net_num_outputs(d->ep_nn_data);
  if (d->target_class < 0 || d->target_class >= outputs) {
    log_message("Endpointer target_class %d is not one of the network's %d outputs.\n",
                d->target_class, outputs);
    neural_net_data_release(d->ep_nn_data);
    return nullptr;
  }
  return d;
}

void dnn_endpointer_data_release(DnnEndpointerData* data) {
  if (data != nullptr && data->ep_nn_data != nullptr) neural_net_data_release(data->ep_nn_data);
}

DnnEndpointerState* dnn_endpointer_state_create(const DnnEndpointerData* data, Arena* arena) {
  DnnEndpointerState* s = arena_new<DnnEndpointerState>(arena);
  if (s == nullptr) return nullptr;
  s->data = data;
  s->ep_machine_state = ep_machine_state_create(&data->ep_machine_config, arena);
  if (s->ep_machine_state == nullptr) return nullptr;
  s->frontend_state = frontend_state_alloc(1, &data->frontend_data, nullptr, arena);
  if (s->frontend_state == nullptr) return nullptr;

  // Each step reads the front end's current stacked window as it is.
  const FrontendData* fd = &data->frontend_data;
  s->view_input.patch = nullptr;
  s->view_input.stacked_frame_left_context = static_cast<int16_t>(fd->stacker_left_context);
  s->view_input.stacked_frame_right_context = static_cast<int16_t>(fd->stacker_right_context);
  s->view_input.stacked_frame_step = 1;
  s->view_input.rewind_steps = 0;
  s->view_input.process_steps = 1;
  s->view_input.num_nn_input_channels = 1;

  // The network's input description has no patch and no context.
  FrontendToNNInputData no_context{};
  s->nn_state = neural_net_state_alloc(&no_context, data->ep_nn_data, arena);
  if (s->nn_state == nullptr) return nullptr;
  s->num_nn_outputs = s->nn_state->num_outputs;
  s->nn_input_size = neural_net_input_size(data->ep_nn_data);

  // Room for whichever is larger, the network's input or one window, so that
  // copying a window never writes past the buffer whatever the model says.
  int32_t window = stacker_view_copy_size(&s->view_input, fd->filterbank_data.num_channels);
  int32_t room = s->nn_input_size > window ? s->nn_input_size : window;
  if (room < 0 || room > INT32_MAX - 3 ||
      !arena_alloc_array_of(static_cast<uint32_t>(round_up_4(room)), &s->nn_input, arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(s->num_nn_outputs), &s->nn_output_posteriors,
                            arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(s->num_nn_outputs),
                            &s->nn_output_float_posteriors, arena)) {
    neural_net_state_release(s->nn_state);
    return nullptr;
  }
  s->nn_input_room = round_up_4(room);
  dnn_endpointer_state_reset(s);
  return s;
}

void dnn_endpointer_state_release(DnnEndpointerState* state) {
  if (state != nullptr && state->nn_state != nullptr) neural_net_state_release(state->nn_state);
}

void dnn_endpointer_state_reset(DnnEndpointerState* s) {
  frontend_state_reset(&s->data->frontend_data, s->frontend_state);
  if (s->nn_input != nullptr) {
    memset(s->nn_input, 0, sizeof(int16_t) * static_cast<size_t>(s->nn_input_room));
  }
  neural_net_state_reset(s->nn_state);
  if (s->num_nn_outputs > 0) {
    memset(s->nn_output_posteriors, 0, sizeof(uint16_t) * static_cast<size_t>(s->num_nn_outputs));
    memset(s->nn_output_float_posteriors, 0, sizeof(float) * static_cast<size_t>(s->num_nn_outputs));
  }
  s->nn_output_ready = 0;
  ep_machine_state_reset(s->ep_machine_state);
}

int dnn_endpointer_process(DnnEndpointerState* s, const int16_t* samples, int32_t n,
                           int32_t* consumed, int64_t* timestamp_ms, int32_t* event) {
  const DnnEndpointerData* d = s->data;
  const FrontendData* fd = &d->frontend_data;
  if (n < 0) n = 0;

  // Feed until a window is ready or every sample is taken. When no window
  // is ready the framer holds less than a frame, so each further feed takes
  // at least one sample; a feed that takes none ends the loop all the same.
  int32_t accepted = 0;
  bool ready = false;
  for (bool first = true;; first = false) {
    int32_t taken = frontend_feed(samples + accepted, n - accepted, fd, s->frontend_state);
    accepted += taken;
    if (frontend_compute(fd, s->frontend_state)) {
      ready = true;
      break;
    }
    if (accepted >= n || (taken == 0 && !first)) break;
  }
  *consumed = accepted;
  if (!ready) return 0;

  StackerView view;
  stacker_view_init(&view, &s->view_input, fd, s->frontend_state, 0);
  for (int32_t i = 0; i < view.total_frames; ++i) stacker_view_copy(&view, i, s->nn_input);
  frontend_advance(fd, s->frontend_state);

  const uint16_t* out = neural_net_evaluate(s->nn_input, d->ep_nn_data, s->nn_state);
  s->nn_output_ready = out != nullptr;
  if (out != nullptr) {
    memcpy(s->nn_output_posteriors, out, sizeof(uint16_t) * static_cast<size_t>(s->num_nn_outputs));
    memcpy(s->nn_output_float_posteriors, s->nn_state->output_function_work,
           sizeof(float) * static_cast<size_t>(s->num_nn_outputs));
    int16_t posterior = wrap_i16(out[d->target_class]);
    int32_t is_speech = d->threshold * 32768.0f <= static_cast<float>(posterior) ? 1 : 0;
    ep_machine_process(is_speech, s->ep_machine_state);
  }
  *event = s->ep_machine_state->event;
  *timestamp_ms = wrapping_mul_i64(s->ep_machine_state->event_frame_index, dnn_endpointer_step_ms(d));
  return 1;
}

int32_t dnn_endpointer_step_bytes(const DnnEndpointerData* data) {
  int64_t bytes = 2 * int64_t{data->frontend_data.frame_step} * int64_t{data->frontend_data.stacker_step};
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

int64_t dnn_endpointer_step_ms(const DnnEndpointerData* data) {
  return int64_t{data->frontend_data.frame_step_ms} * int64_t{data->frontend_data.stacker_step};
}

}  // namespace voxlet
