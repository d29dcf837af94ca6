// voxlet endpoint MODEL IN.wav: where speech starts and ends in a mono audio
// file, found by the library's DNN endpointer exactly as SorvekEndpointer
// finds it.
//
// Audio at a higher rate than the model's (--model-rate, 16000 Hz by default)
// is first resampled to it with the library's decimator; a lower rate is
// refused. The audio is offered in chunks (--chunk samples, default one processing
// step), and each chunk is drained: the endpointer is called again while it
// runs steps. The text output lists the speech segments (start and end in
// ms); --json prints the event stream (every change of event with the step
// at which it was reported) and the segments, and --steps adds every step's
// posterior and decision.
//
// Times: start_ms and end_ms are the endpointer's own timestamps (event frame
// index times the step, as SorvekEndpointer reports them). That clock runs
// on the front end's frames, which trail the audio by the gain control's
// lookahead less half a frame; audio_start_ms and audio_end_ms (and the
// text output's "audio" times) are the same instants as positions in the
// input file: the centre of the frame where the event begins, clamped to
// the file.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/command_util.h"
#include "tools/wav_io.h"
#include "voxlet/base/arena.h"
#include "voxlet/endpointer/dnn_endpointer.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {
namespace tool {
namespace {

using Json = nlohmann::ordered_json;

struct EndpointOptions {
  std::string model;
  std::string input;
  bool json = false;
  bool steps = false;
  int chunk = 0;
  int model_rate = 16000;
};

// A change of event: the new event, where it begins, and how much audio had
// been consumed when the endpointer reported it.
struct Change {
  int event;
  int64_t start_ms;
  int64_t reported_ms;
  int64_t step;
};

struct StepRecord {
  int64_t step;
  int posterior_q15;  // -1 when the network had no output yet
  int event;
  int64_t event_start_ms;
};

using Model = ModelFile<DnnEndpointerData, dnn_endpointer_data_release>;

void run_endpoint(const EndpointOptions& o) {
  const Audio heard = read_mono_audio(o.input, "endpoint");
  std::string note;
  const Audio in = audio_at_model_rate(heard, o.model_rate, o.input, &note);
  if (!note.empty()) fprintf(stderr, "voxlet: %s\n", note.c_str());

  Model model(read_file_bytes(o.model));
  model.loaded = load_endpointer_model(model.copy, model.size, in.sample_rate);
  if (model.loaded == nullptr) {
    throw ToolError{o.model + ": not an endpointer model usable at " + std::to_string(in.sample_rate) +
                    " Hz"};
  }
  const DnnEndpointerData* data = model.data();

  StateHolder<DnnEndpointerState, dnn_endpointer_state_release> holder;
  if (!arena_init_heap(&holder.arena) ||
      (holder.state = dnn_endpointer_state_create(data, &holder.arena)) == nullptr) {
    throw ToolError{o.model + ": cannot create the endpointer state"};
  }
  DnnEndpointerState* state = holder.state;

  // The frame clock's offset from the input: frame k's centre is at
  // k * step + half a frame - the gain control's delay line.
  const FrontendData& fd = data->frontend_data;
  const int32_t agc_delay = fd.auto_gain_control_data.enabled ? fd.auto_gain_control_data.buffer_samples : 0;
  const double clock_offset_ms = (fd.frame_size / 2.0 - agc_delay) * 1000.0 / in.sample_rate;

  const int32_t step_samples = dnn_endpointer_step_bytes(data) / 2;
  const int64_t step_ms = dnn_endpointer_step_ms(data);
  const int32_t chunk = o.chunk > 0 ? o.chunk : (step_samples > 0 ? step_samples : 160);
  const int16_t* x = in.samples.data();
  const int64_t total = static_cast<int64_t>(in.samples.size());

  std::vector<Change> changes;
  std::vector<StepRecord> steps;
  int event = 0;
  int64_t consumed_total = 0;
  int64_t step_index = 0;
  for (int64_t pos = 0; pos < total;) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, total - pos));
    int32_t offset = 0;
    // Drain the chunk: call again while steps are run.
    for (;;) {
      int32_t consumed = 0;
      int64_t timestamp = 0;
      int32_t ev = 0;
      int stepped = dnn_endpointer_process(state, x + pos + offset, n - offset, &consumed, &timestamp, &ev);
      offset += consumed;
      consumed_total += consumed;
      if (!stepped) break;
      if (o.steps) {
        int posterior = state->nn_output_ready
                            ? state->nn_output_posteriors[data->target_class]
                            : -1;
        steps.push_back({step_index, posterior, ev, timestamp});
      }
      if (ev != event) {
        event = ev;
        changes.push_back({ev, timestamp, consumed_total * 1000 / in.sample_rate, step_index});
      }
      ++step_index;
    }
    pos += n;
  }
  const int64_t audio_ms = total * 1000 / in.sample_rate;

  // Segments from the changes; speech still going at the end is cut there.
  struct Segment {
    int64_t start_ms;
    int64_t end_ms;
    bool open;
  };
  std::vector<Segment> segments;
  for (const Change& c : changes) {
    if (c.event == 1) {
      segments.push_back({c.start_ms, audio_ms, true});
    } else if (!segments.empty() && segments.back().open) {
      segments.back().end_ms = c.start_ms;
      segments.back().open = false;
    }
  }
  const std::string id = printable_text(model.loaded->model_id, model.loaded->model_id_length);
  const double audio_end_ms = static_cast<double>(total) * 1000.0 / in.sample_rate;
  auto audio_ms_of = [&](int64_t clock_ms) {
    return std::min(audio_end_ms, std::max(0.0, static_cast<double>(clock_ms) + clock_offset_ms));
  };
  // A segment still open at the end of the audio ends with the file.
  auto audio_end_of = [&](const Segment& s) { return s.open ? audio_end_ms : audio_ms_of(s.end_ms); };

  if (o.json) {
    Json doc = audio_report_json(o.input, o.model, id, in);
    if (heard.sample_rate != in.sample_rate) doc["input_sample_rate"] = heard.sample_rate;
    doc["step_ms"] = step_ms;
    doc["clock_offset_ms"] = clock_offset_ms;
    doc["steps_processed"] = step_index;
    Json ev = Json::array();
    for (const Change& c : changes) {
      ev.push_back({{"event", c.event == 1 ? "speech" : "non-speech"},
                    {"start_ms", c.start_ms},
                    {"audio_start_ms", audio_ms_of(c.start_ms)},
                    {"reported_at_step", c.step},
                    {"reported_at_ms", c.reported_ms}});
    }
    doc["events"] = ev;
    Json seg = Json::array();
    for (const Segment& s : segments) {
      Json j = {{"start_ms", s.start_ms},
                {"end_ms", s.end_ms},
                {"audio_start_ms", audio_ms_of(s.start_ms)},
                {"audio_end_ms", audio_end_of(s)}};
      if (s.open) j["open_at_end"] = true;
      seg.push_back(j);
    }
    doc["segments"] = seg;
    if (o.steps) {
      Json st = Json::array();
      for (const StepRecord& s : steps) {
        Json j = {{"step", s.step}, {"event", s.event}, {"event_start_ms", s.event_start_ms}};
        if (s.posterior_q15 >= 0) j["posterior"] = s.posterior_q15 / 32768.0;
        st.push_back(j);
      }
      doc["steps"] = st;
    }
    printf("%s\n", doc.dump(2).c_str());
    return;
  }

  printf("%s, %lld ms per step, %lld steps\n", audio_report_head(o.input, o.model, id, in).c_str(),
         static_cast<long long>(step_ms), static_cast<long long>(step_index));
  if (o.steps) {
    for (const StepRecord& s : steps) {
      printf("  step %6lld  %8lld ms  posterior %s  event %d since %lld ms\n",
             static_cast<long long>(s.step), static_cast<long long>(s.step * step_ms),
             s.posterior_q15 < 0 ? "  -   " : std::to_string(s.posterior_q15 / 32768.0).substr(0, 6).c_str(),
             s.event, static_cast<long long>(s.event_start_ms));
    }
  }
  for (const Segment& s : segments) {
    printf("  speech %8lld ms - %8lld ms  (audio %.1f - %.1f ms)%s\n", static_cast<long long>(s.start_ms),
           static_cast<long long>(s.end_ms), audio_ms_of(s.start_ms), audio_end_of(s), s.open ? "  (still speech at the end of the audio)" : "");
  }
  printf("%zu speech segment%s\n", segments.size(), segments.size() == 1 ? "" : "s");
  if (!segments.empty()) {
    printf("(times on the endpointer's clock; audio times are positions in the input, %+.1f ms)\n",
           clock_offset_ms);
  }
}

void add_endpoint_command(CLI::App& app) {
  auto options = std::make_shared<EndpointOptions>();
  CLI::App* cmd = app.add_subcommand("endpoint", "find where speech starts and ends in a mono audio file");
  cmd->add_option("model", options->model, "endpointer model file (DnnEndpointerDataFile)")
      ->required()->check(CLI::ExistingFile);
  cmd->add_option("input", options->input,
                  "input audio file (WAV or any format libsndfile reads; - for standard input)")
      ->required()->check(audio_input_file());
  cmd->add_flag("--json", options->json, "print the event stream and the segments as JSON");
  cmd->add_flag("--steps", options->steps, "also print every processing step's posterior and event");
  cmd->add_option("--chunk", options->chunk,
                  "samples offered per call (default: one processing step)")
      ->check(CLI::Range(1, 1 << 24));
  add_model_rate_option(cmd, &options->model_rate, "model");
  cmd->callback([options]() { run_endpoint(*options); });
}

static voxlet::tool::Registrar registrar(40, add_endpoint_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
