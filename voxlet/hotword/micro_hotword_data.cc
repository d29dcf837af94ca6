// Building the micro hotword engine's run-time data from a model: the three
// networks, the two scorers, the verifier, the network inputs and the shared
// front end, with every relation between them that processing relies on
// checked here.
//
// Network-input buffer. One int16 buffer serves every network; it holds the
// largest network input (fine, coarse, and the speaker network when speaker
// models are used). A stage fills it with num_nn_input_channels slices, slice
// k at k x per_channel_nn_input_size, where per_channel_nn_input_size is the
// buffer size divided by the fine network's input channel count. Each slice
// is one stacker_view_copy of a window, so for every stage
//   (num_nn_input_channels - 1) x per_channel + copy size <= buffer size
// must hold, with and without the speaker network in the buffer size.
#define VOXLET_UNIT "voxlet/hotword/micro_hotword_data"

#include <cstring>
#include <initializer_list>

#include "voxlet/base/log.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/structs/model_files.h"

namespace voxlet {

namespace {

// Networks built so far, released when the creation fails.
struct BuiltNetworks {
  // Three slots are enough because build() adds at most one fine, one speaker and one coarse
  // network. add() checks no bound, so a fourth network needs a larger array here and in
  // MicroHotwordData::owned_networks.
  NeuralNetData* nets[3] = {nullptr, nullptr, nullptr};
  int count = 0;
  // Callers add a network only after checking it for null, and before the next step that can fail.
  void add(NeuralNetData* net) { nets[count++] = net; }
  // Zeroing the count makes a second call do nothing. The arena memory of the networks is not
  // given back here.
  void release() {
    for (int i = 0; i < count; ++i) neural_net_data_release(nets[i]);
    count = 0;
  }
};

// Reads the patch geometry of layer 0, which the network-input builder takes along with the input
// configuration. A network without layers yields four zeros.
NNInputPatchShape first_layer_patch_shape(const NeuralNetData* net) {
  NNInputPatchShape shape{0, 0, 0, 0};
  if (net->num_layers > 0) {
    const TwoDPatchData& p = net->layers[0].patch_info;
    shape.patch_rows = p.patch_rows;
    shape.patch_cols = p.patch_cols;
    shape.stride_rows = p.stride_rows;
    shape.stride_cols = p.stride_cols;
  }
  return shape;
}

// One hotword stage: network, scorer and input data.
bool build_stage(const char* stage, const NeuralNetConfig* nn_config,
                 const DeepHotwordConfig* scorer_config,
                 const FrontendToNNInputConfig* input_config, const FrontendConfig* frontend_config,
                 NeuralNetData** nn_data, DeepHotwordData** scorer_data,
                 FrontendToNNInputData** input_data, BuiltNetworks* built, Arena* arena) {
  const int32_t stacker_step = frontend_config->OBSOLETE_stacker_step;
  *nn_data = neural_net_data_alloc(stacker_step, nn_config, nullptr, arena);
  if (*nn_data == nullptr) return false;
  // Registered before any further check, so each failure return below can simply leave and the
  // network is still released by micro_hotword_data_init.
  built->add(*nn_data);
  // Front-end frames between two posteriors, the spacing the scorer is built for. With a stacker
  // step of 2 and 4 frames per output this is 8. The product is formed in 64 bits so that the
  // range check sees the true value before the cast to int32_t below.
  const int64_t frames = int64_t{stacker_step} * neural_net_frames_per_output(*nn_data);
  if (frames < 1 || frames > INT32_MAX) {
    log_message("The %s network has %lld frames between posteriors.\n", stage,
                static_cast<long long>(frames));
    return false;
  }
  *scorer_data = deep_hotword_data_init(scorer_config, frontend_config->frame_step_ms,
                                        static_cast<int32_t>(frames), arena);
  if (*scorer_data == nullptr) return false;
  const int32_t outputs = neural_net_num_outputs(*nn_data);
  // The scorer is handed the network's bare output array with no length at run time, so its target
  // count has to be bounded here. Fewer targets than outputs is accepted.
  if ((*scorer_data)->num_targets > outputs) {
    log_message("The %s scorer has %d targets but its network only %d outputs.\n", stage,
                (*scorer_data)->num_targets, outputs);
    return false;
  }
  const NNInputPatchShape shape = first_layer_patch_shape(*nn_data);
  *input_data = frontend_to_nn_input_alloc(input_config, frontend_config, &shape, nullptr, arena);
  if (*input_data == nullptr) return false;
  // At least one channel is a precondition of the layout checks: input_layout_fits divides by the
  // fine stage's count, and slices_fit subtracts 1 from it.
  if ((*input_data)->num_nn_input_channels < 1) {
    log_message("The %s network input has no channels.\n", stage);
    return false;
  }
  return true;
}

// The speaker input stacker as the verifier's obsolete fields ask for it.
// Returns the configuration to use (the model's, or an adjusted copy), or
// null when a copy cannot be had.
const FrontendToNNInputConfig* adjusted_speaker_input(const DeepVerifierConfig* verifier,
                                                      const FrontendToNNInputConfig* configured,
                                                      const FrontendConfig* frontend_config,
                                                      bool* ok, Arena* arena) {
  *ok = true;
  // The step-based field wins when both are set: any value from 0 up selects it, and 0 is a real
  // request for a single window. The frame-based field is looked at only otherwise, with -1
  // meaning unset. With neither set, the configured pointer is returned as it is, possibly null.
  const bool by_steps = verifier->OBSOLETE_rewind_frames >= 0;
  const bool by_frames = !by_steps && verifier->OBSOLETE_unstacked_rewind_frames != -1;
  if (!by_steps && !by_frames) return configured;
  // The adjustment goes into an arena copy, so the model's own configuration stays unchanged and
  // the result lives as long as the run-time data.
  FrontendToNNInputConfig* copy = arena_new<FrontendToNNInputConfig>(arena);
  if (copy == nullptr) {
    *ok = false;
    return nullptr;
  }
  if (configured != nullptr) {
    *copy = *configured;
  } else {
    // What an absent configuration stands for: the front end's contexts, one
    // window, step 1, one channel.
    copy->stacker.stacked_frame_left_context =
        static_cast<int16_t>(frontend_config->stacker_left_context);
    copy->stacker.stacked_frame_right_context =
        static_cast<int16_t>(frontend_config->stacker_right_context);
    copy->stacker.stacked_frame_step = 1;
    copy->stacker.rewind_steps = 0;
    copy->stacker.process_steps = 1;
    copy->num_nn_input_channels = 1;
  }
  FrontendToNNInputStackerConfig* s = &copy->stacker;
  // One window more than the rewind is processed, so that the run goes from the oldest window up
  // to the current one: a rewind of 3 gives 4 windows, each one front-end stacker step apart. The
  // wrapping addition keeps the largest int32_t value from being a signed overflow.
  if (by_steps) {
    s->rewind_steps = verifier->OBSOLETE_rewind_frames;
    s->process_steps = wrapping_add_i32(verifier->OBSOLETE_rewind_frames, 1);
    s->stacked_frame_step = frontend_config->OBSOLETE_stacker_step;
  } else {
    // A configured step of 0 stands for 1.
    const int32_t step = s->stacked_frame_step > 0 ? s->stacked_frame_step : 1;
    // The division truncates: 10 frames at a configured step of 3 give 3 rewind steps and 4
    // windows. The divisor is the step from before it is set to 1 below.
    s->rewind_steps = verifier->OBSOLETE_unstacked_rewind_frames / step;
    s->process_steps = wrapping_add_i32(s->rewind_steps, 1);
    s->stacked_frame_step = 1;
  }
  return copy;
}

// Whether one stage's slices fit a buffer of `size` values split per_channel
// apart (logs when they do not).
bool slices_fit(const char* stage, const FrontendToNNInputData* input, int32_t channels,
                int64_t per_channel, int64_t size) {
  // The last slice decides, since it starts furthest into the buffer. With 3 slices 400 apart and
  // a copy of 400 values, the end is 2 x 400 + 400 = 1200, which just fits a buffer of 1200; a
  // copy of 401 is refused. A negative copy size is refused whatever the end is.
  const int64_t copy = stacker_view_copy_size(input, channels);
  const int64_t end = int64_t{input->num_nn_input_channels - 1} * per_channel + copy;
  if (copy < 0 || end > size) {
    log_message("The %s network input needs %lld values but the network-input buffer has %lld.\n",
                stage, static_cast<long long>(end), static_cast<long long>(size));
    return false;
  }
  return true;
}

// The buffer checks with and without the speaker network in the buffer size.
bool input_layout_fits(const MicroHotwordData* data, bool with_speaker) {
  // The buffer has to hold the largest input of the networks that share it, so the size is a
  // running maximum, not a sum.
  int64_t size = neural_net_input_size(data->hotword_nn_data);
  if (data->coarse_hotword_nn_data != nullptr) {
    const int64_t coarse = neural_net_input_size(data->coarse_hotword_nn_data);
    if (coarse > size) size = coarse;
  }
  // Callers pass with_speaker only when a speaker network exists; its data is used here without a
  // null check.
  if (with_speaker) {
    const int64_t speaker = neural_net_input_size(data->speaker_id_nn_data);
    if (speaker > size) size = speaker;
  }
  // The fine stage's channel count sets the slice spacing for the coarse stage too. With one fine
  // channel the spacing is the whole buffer, so a coarse input of two non-empty slices cannot fit.
  // The division rounds down: 1000 values over 3 channels give slices 333 apart.
  const int64_t per_channel = size / data->hotword_frontend_to_nn_input_data->num_nn_input_channels;
  // The state keeps this spacing in a uint16_t (per_channel_nn_input_size), so 65535 is the
  // largest that survives the narrowing.
  if (per_channel > UINT16_MAX) {
    log_message("The network-input slices of %lld values are too large.\n",
                static_cast<long long>(per_channel));
    return false;
  }
  // These are the filterbank's channels, which determine the size of a window, not the audio
  // channels.
  const int32_t channels = data->frontend_data->filterbank_data.num_channels;
  if (!slices_fit("fine", data->hotword_frontend_to_nn_input_data, channels, per_channel, size)) {
    return false;
  }
  if (data->coarse_hotword_nn_data != nullptr &&
      !slices_fit("coarse", data->coarse_hotword_frontend_to_nn_input_data, channels, per_channel,
                  size)) {
    return false;
  }
  // The verification run copies one window at the start of the buffer.
  if (with_speaker) {
    // Slice spacing plays no part in this case, so only the size of the one copy is compared with
    // the buffer.
    const int64_t copy =
        stacker_view_copy_size(data->speaker_id_frontend_to_nn_input_data, channels);
    if (copy < 0 || copy > size) {
      log_message(
          "The speaker network input needs %lld values but the network-input buffer has "
          "%lld.\n",
          static_cast<long long>(copy), static_cast<long long>(size));
      return false;
    }
  }
  return true;
}

// Builds in dependency order: the fine stage first, because the speaker offset check reads its
// scorer and the layout checks read its channel count; the front end only after all network
// inputs, because its context has to cover them. Each failure returns null and leaves the networks
// built so far in `built` for the caller to release.
MicroHotwordData* build(const MicroHotwordParams* params, int32_t num_channels,
                        const MicroHotwordConfig* config, const NeuralNetConfig* hotword_nn_config,
                        const NeuralNetConfig* coarse_hotword_nn_config,
                        const NeuralNetConfig* speaker_id_nn_config, BuiltNetworks* built,
                        Arena* arena) {
  // The upper limit is that of MicroHotwordData::num_channels, an int16_t. This and the next four
  // checks run before anything is allocated.
  if (num_channels < 1 || num_channels > INT16_MAX) {
    log_message("Hotword model cannot run on %d channels.\n", num_channels);
    return nullptr;
  }
  if (hotword_nn_config == nullptr) {
    log_message("Hotword model has no fine hotword network.\n");
    return nullptr;
  }
  if (coarse_hotword_nn_config != nullptr && config->coarse_hotword_config == nullptr) {
    log_message("Hotword model has a coarse network without coarse_hotword_config.\n");
    return nullptr;
  }
  if (speaker_id_nn_config != nullptr && config->speaker_id_config == nullptr) {
    log_message("Hotword model has a speaker network without speaker_id_config.\n");
    return nullptr;
  }
  if (config->rewind_frames < 0) {
    log_message("Hotword model has negative rewind_frames %d.\n", config->rewind_frames);
    return nullptr;
  }

  MicroHotwordData* data = arena_new<MicroHotwordData>(arena);
  if (data == nullptr) return nullptr;
  data->set_clock_fn = params->set_clock_fn;
  data->clock_data = params->clock_data;
  // A shallow copy: nested configurations such as speaker_id_config are still the caller's objects
  // and must outlive the data. Replacing a pointer in the copy, as done below, leaves the caller's
  // configuration alone.
  data->config = *config;
  const FrontendConfig* frontend_config = &data->config.frontend_config;

  if (!build_stage("fine", hotword_nn_config, &data->config.hotword_config,
                   data->config.hotword_frontend_to_nn_input, frontend_config,
                   &data->hotword_nn_data, &data->hotword_data,
                   &data->hotword_frontend_to_nn_input_data, built, arena)) {
    return nullptr;
  }

  if (speaker_id_nn_config != nullptr) {
    const DeepVerifierConfig* verifier = data->config.speaker_id_config;
    data->speaker_id_nn_data = neural_net_data_alloc(frontend_config->OBSOLETE_stacker_step,
                                                     speaker_id_nn_config, nullptr, arena);
    if (data->speaker_id_nn_data == nullptr) return nullptr;
    built->add(data->speaker_id_nn_data);
    data->speaker_id_data = deep_verifier_data_init(verifier, arena);
    if (data->speaker_id_data == nullptr) return nullptr;
    const int32_t offset = data->speaker_id_data->offset_from_last_hotword_target_for_rewind;
    // The offset counts back from the last target position, so with 3 positions the largest
    // accepted offset is 2.
    if (offset >= data->hotword_data->max_hotword_targets) {
      log_message(
          "Speaker rewind offset %d is not below the %d target positions of the fine "
          "scorer.\n",
          offset, data->hotword_data->max_hotword_targets);
      return nullptr;
    }
    bool ok = true;
    // The const_cast only fits the pointer to the field's type. It holds either the caller's
    // configuration, unmodified, or the adjusted arena copy.
    data->config.speaker_id_frontend_to_nn_input =
        const_cast<FrontendToNNInputConfig*>(adjusted_speaker_input(
            verifier, data->config.speaker_id_frontend_to_nn_input, frontend_config, &ok, arena));
    if (!ok) return nullptr;
    const NNInputPatchShape shape = first_layer_patch_shape(data->speaker_id_nn_data);
    data->speaker_id_frontend_to_nn_input_data = frontend_to_nn_input_alloc(
        data->config.speaker_id_frontend_to_nn_input, frontend_config, &shape, nullptr, arena);
    if (data->speaker_id_frontend_to_nn_input_data == nullptr) return nullptr;
  }

  if (coarse_hotword_nn_config != nullptr) {
    if (!build_stage("coarse", coarse_hotword_nn_config, data->config.coarse_hotword_config,
                     data->config.coarse_hotword_frontend_to_nn_input, frontend_config,
                     &data->coarse_hotword_nn_data, &data->coarse_hotword_data,
                     &data->coarse_hotword_frontend_to_nn_input_data, built, arena)) {
      return nullptr;
    }
  } else {
    // Without a coarse network there is no coarse stage, whatever the config says.
    data->config.coarse_hotword_config = nullptr;
  }

  // All stages read from the same front end, so the left and right context is worked out over
  // every input present. Absent stages are left out of the array.
  const FrontendToNNInputData* inputs[3];
  int32_t count = 0;
  inputs[count++] = data->hotword_frontend_to_nn_input_data;
  if (data->speaker_id_frontend_to_nn_input_data != nullptr) {
    inputs[count++] = data->speaker_id_frontend_to_nn_input_data;
  }
  if (data->coarse_hotword_frontend_to_nn_input_data != nullptr) {
    inputs[count++] = data->coarse_hotword_frontend_to_nn_input_data;
  }
  int32_t left = -1;
  int32_t right = -1;
  frontend_to_nn_input_extent(inputs, count, &left, &right);
  data->frontend_data =
      frontend_data_alloc(frontend_config, &params->frontend_params, left, right, nullptr, arena);
  if (data->frontend_data == nullptr) return nullptr;

  // While this is 0, feeding skips the timeout countdown and timed_out stays 0.
  data->auto_off_timeout_samples = 0;
  data->num_channels = static_cast<int16_t>(num_channels);

  const int64_t ideal =
      int64_t{data->frontend_data->frame_step} * data->frontend_data->stacker_step;
  // The 64-bit product is checked with the channel count included: 480 samples on 2 channels give
  // 1920. Passing it also means that the 32-bit multiplication in
  // micro_hotword_ideal_buffer_samples cannot overflow.
  if (ideal * num_channels * 2 > INT32_MAX) {
    log_message("Hotword processing step of %lld samples is too large.\n",
                static_cast<long long>(ideal));
    return nullptr;
  }
  if (!input_layout_fits(data, false)) return nullptr;
  // Passing without the speaker network does not imply passing with it, because the spacing
  // changes with the size. With 3 fine channels, a size of 5 puts slices 1 apart and leaves 3
  // values for the last one; a size of 6 puts them 2 apart and leaves only 2.
  if (data->speaker_id_nn_data != nullptr && !input_layout_fits(data, true)) return nullptr;
  // Ownership moves to the data only here, after the last check that can fail. Until then `built`
  // alone knows what to release, so no network is released twice.
  for (int i = 0; i < built->count; ++i) data->owned_networks[i] = built->nets[i];
  data->num_owned_networks = built->count;
  return data;
}

}  // namespace

MicroHotwordData* micro_hotword_data_init(const MicroHotwordParams* params, int32_t num_channels,
                                          const MicroHotwordConfig* config,
                                          const NeuralNetConfig* hotword_nn_config,
                                          const NeuralNetConfig* coarse_hotword_nn_config,
                                          const NeuralNetConfig* speaker_id_nn_config,
                                          Arena* arena) {
  BuiltNetworks built;
  MicroHotwordData* data = build(params, num_channels, config, hotword_nn_config,
                                 coarse_hotword_nn_config, speaker_id_nn_config, &built, arena);
  if (data == nullptr) built.release();
  return data;
}

// The file is modified through its nested pointers even though it is passed as const. Call this
// once per loaded file: with minor_version 0, a second call would take another layer off a native
// speaker network.
MicroHotwordData* micro_hotword_data_from_file(const MicroHotwordDataFile* file,
                                               int32_t sample_rate, int32_t num_channels,
                                               Arena* arena) {
  if (file->minor_version == 0) {
    for (NeuralNetConfig* net : {file->hotword_nn_config, file->coarse_hotword_nn_config}) {
      if (net != nullptr && net->num_layers > 0 && net->layers != nullptr) {
        net->layers[net->num_layers - 1].activation_type = 1;
      }
    }
    NeuralNetConfig* speaker = file->speaker_id_nn_config;
    if (speaker != nullptr) {
      speaker->output_function = 2;
      // Lowering the count is enough to drop the layer: of 5 layers the first 4 are used and the
      // fifth stays in the array unread. model_type 0 is the native kind; other kinds keep their
      // count.
      if (speaker->model_type == 0 && speaker->num_layers > 0) --speaker->num_layers;
    }
  }
  MicroHotwordParams params{};
  params.frontend_params.sample_rate = sample_rate;
  params.set_clock_fn = nullptr;
  params.clock_data = nullptr;
  MicroHotwordData* data =
      micro_hotword_data_init(&params, num_channels, &file->config, file->hotword_nn_config,
                              file->coarse_hotword_nn_config, file->speaker_id_nn_config, arena);
  if (data != nullptr && data->hotword_data == nullptr) {
    micro_hotword_data_release(data);
    return nullptr;
  }
  return data;
}

// Only networks in owned_networks are released, which includes a disabled coarse one. The data
// itself lives in the arena, so the arena must still exist at this point. The cleared count makes
// a repeated call harmless.
void micro_hotword_data_release(MicroHotwordData* data) {
  if (data == nullptr) return;
  for (int32_t i = 0; i < data->num_owned_networks; ++i) {
    neural_net_data_release(data->owned_networks[i]);
  }
  data->num_owned_networks = 0;
}

// With the coarse network pointer null, the cascade finds no coarse stage and runs the fine stage
// on every step. The front end is not rebuilt and keeps the context it was given for the coarse
// input.
void micro_hotword_disable_coarse(MicroHotwordData* data) {
  data->config.coarse_pad_frames = 0;
  data->config.coarse_hotword_config = nullptr;
  data->coarse_hotword_data = nullptr;
  // The network's resources stay with the data until it is released.
  data->coarse_hotword_nn_data = nullptr;
}

int32_t micro_hotword_ideal_buffer_samples(const MicroHotwordData* data) {
  // For example, a frame step of 160 samples and a stacker step of 3 give 480 samples.
  return data->frontend_data->frame_step * data->frontend_data->stacker_step;
}

}  // namespace voxlet
