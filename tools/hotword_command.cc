// voxlet hotword MODEL IN.wav [IN2.wav ...]: the hotwords in mono audio files, found by
// the library's micro hotword engine exactly as SorvekHotwordRecognizer finds
// them.
//
// The engine gets one processing step per call, as SorvekHotwordRecognizer
// gives it (--chunk only sets how much is read at a time); what a call does
// not consume is offered again. Audio at a higher rate than the model's
// (--model-rate, 16000 Hz by default) is resampled to it with the library's
// decimator; a lower rate is refused. After each accepted
// detection the recognizer is reset, as a host that hands over to speech
// recognition does (--keep-going reports every step that detects instead).
// Each detection prints its phrase, score, start and end (ms from the start of
// the file) and, with speaker models (--speaker, one slot each), the speaker
// verifier's result. --enroll OUT folds every detection into a new speaker
// model and writes it: give the enrollment utterances as the input files
// (voxlet hotword MODEL --enroll me.spk one.wav two.wav three.wav); without
// a detection nothing is written and the command fails. Several files run one
// after another through one recognizer, reset between files. --json prints
// one object: the model, then "files", one report per input.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/command_util.h"
#include "tools/wav_io.h"
#include "voxlet/base/arena.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {
namespace tool {
namespace {

using Json = nlohmann::ordered_json;

struct HotwordOptions {
  std::string model;
  std::vector<std::string> inputs;
  std::vector<std::string> speakers;
  std::string enroll;
  bool json = false;
  bool keep_going = false;
  bool no_coarse = false;
  int chunk = 0;
  int model_rate = 16000;
};

// Holds the verifier's answer by value, with the scores and labels copied into vectors, so it can
// be printed after later process calls and resets.
struct SpeakerReport {
  int32_t best_speaker;
  bool detected;
  bool should_adapt;
  bool authenticated;
  std::vector<float> scores;
  std::vector<int32_t> intervals;  // labels of the intervals that fired
};

// One fired hotword. The three times count from the start of the file, not from the last reset.
// The speaker part is filled when has_speaker is true, and enroll_score has meaning only when
// enrolling.
struct DetectionReport {
  std::string phrase;
  double score;
  bool low_confidence;
  int64_t start_ms;
  int64_t end_ms;
  int64_t reported_ms;  // audio consumed when the detection was reported
  bool has_speaker;
  SpeakerReport speaker;
  float enroll_score;
};

using Model = ModelFile<MicroHotwordData, micro_hotword_data_release>;

// Copies at most `slots` scores. The caller passes the number of given speaker files, which leaves
// out the enrollment slot: with two files and --enroll the state has three slots, but no more than
// two scores are reported.
SpeakerReport speaker_report(const DeepVerifierResult& v, int32_t slots) {
  SpeakerReport s{
      v.best_speaker, v.speaker_detected != 0, v.should_adapt != 0, v.authenticated != 0, {}, {}};
  for (int32_t i = 0; i < slots && i < v.num_speakers; ++i) s.scores.push_back(v.speaker_scores[i]);
  for (int32_t i = 0; i < v.num_intervals; ++i) {
    if (v.interval_fired[i].fired) s.intervals.push_back(v.interval_fired[i].label);
  }
  return s;
}

struct FileReport {
  std::string path;
  int input_rate;
  Audio audio;  // at the model's rate
  std::vector<DetectionReport> found;
};

void run_hotword(const HotwordOptions& o) {
  check_standard_input_once(o.inputs);
  std::vector<FileReport> files;
  for (const std::string& path : o.inputs) {
    const Audio in = read_mono_audio(path, "hotword");
    std::string note;
    Audio at_rate = audio_at_model_rate(in, o.model_rate, path, &note);
    if (!note.empty()) fprintf(stderr, "voxlet: %s\n", note.c_str());
    files.push_back({path, in.sample_rate, std::move(at_rate), {}});
  }

  Model model(read_file_bytes(o.model));
  model.loaded = load_hotword_model(model.copy, model.size, o.model_rate, 1);
  if (model.loaded == nullptr) {
    throw ToolError{o.model + ": not a hotword model usable at " + std::to_string(o.model_rate) + " Hz"};
  }
  MicroHotwordData* data = model.data();
  if (o.no_coarse) micro_hotword_disable_coarse(data);
  const bool enrolling = !o.enroll.empty();
  if ((!o.speakers.empty() || enrolling) && !micro_hotword_has_speaker_network(data)) {
    throw ToolError{o.model + ": the model has no speaker verification"};
  }

  // One slot per given speaker model, plus one to enroll into.
  const int32_t given = static_cast<int32_t>(o.speakers.size());
  const int32_t slots = given + (enrolling ? 1 : 0);
  StateHolder<MicroHotwordState, micro_hotword_state_release> holder;
  if (!arena_init_heap(&holder.arena) ||
      (holder.state = micro_hotword_state_create(data, slots, &holder.arena)) == nullptr) {
    throw ToolError{o.model + ": cannot create the recognizer"};
  }
  MicroHotwordState* state = holder.state;
  for (int32_t i = 0; i < given; ++i) {
    std::vector<uint8_t> speaker = read_file_bytes(o.speakers[static_cast<size_t>(i)]);
    if (micro_hotword_load_speaker(state, i, speaker.data(),
                                   static_cast<uint32_t>(speaker.size())) != kSpeakerOk) {
      throw ToolError{o.speakers[static_cast<size_t>(i)] +
                      ": not a speaker model of this hotword model"};
    }
  }

  // The engine gets exactly one processing step per call, counted from the
  // last reset, as SorvekHotwordRecognizer hands it the audio: whatever the
  // size of the blocks read (--chunk), the detections are the same. What a
  // call leaves unconsumed waits for the next step; audio that completes no
  // step at the end of a file is not processed.
  const int32_t ideal = micro_hotword_ideal_buffer_samples(data);
  const int32_t chunk = o.chunk > 0 ? o.chunk : ideal;
  const int64_t rate = o.model_rate;
  std::vector<int16_t> pending(static_cast<size_t>(std::max(1, ideal)));
  int32_t detections = 0;
  float enroll_score = 0.0f;
  for (FileReport& file : files) {
    const int16_t* x = file.audio.samples.data();
    const int64_t total = static_cast<int64_t>(file.audio.samples.size());
    std::vector<DetectionReport>& found = file.found;
    micro_hotword_state_reset(state);
    int32_t fill = 0;
    int64_t fed = 0;       // samples the engine consumed from this file
    int64_t reset_at = 0;  // sample at which the front end's frame 0 begins
    bool stalled = false;
    for (int64_t pos = 0; pos < total && !stalled;) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, total - pos));
      int32_t used = 0;
      while (used < n) {
        const int32_t take = std::min(static_cast<int32_t>(pending.size()) - fill, n - used);
        std::copy(x + pos + used, x + pos + used + take, pending.begin() + fill);
        fill += take;
        used += take;
        if (fill < static_cast<int32_t>(pending.size())) break;
        int32_t consumed = 0;
        MicroHotwordResult result;
        micro_hotword_process(state, pending.data(), fill, &consumed, &result);
        fed += consumed;
        std::copy(pending.begin() + consumed, pending.begin() + fill, pending.begin());
        fill -= consumed;
        if (result.hotword_fired) {
          for (int32_t h = 0; h < result.num_hotword_results; ++h) {
            const DeepHotwordResult& r = result.hotword_results[h];
            if (!r.fired) continue;
            DetectionReport d{};
            d.phrase = printable_text(r.phrase, r.phrase_length);
            d.score = r.int_score / 32768.0;
            d.low_confidence = r.low_confidence != 0;
            d.start_ms = reset_at * 1000 / rate + r.start_time_ms;
            d.end_ms = reset_at * 1000 / rate + r.end_time_ms;
            d.reported_ms = fed * 1000 / rate;
            d.has_speaker = result.verifier_result != nullptr && given > 0;
            if (d.has_speaker) d.speaker = speaker_report(*result.verifier_result, given);
            found.push_back(d);
            ++detections;
          }
          if (enrolling && !found.empty()) {
            micro_hotword_adapt_speaker(state, given, &enroll_score);
            found.back().enroll_score = enroll_score;
          }
          if (!o.keep_going) {
            micro_hotword_state_reset(state);
            reset_at = fed;
          }
        } else if (consumed == 0) {
          stalled = true;  // the engine takes no audio: nothing more to find
          break;
        }
      }
      pos += n;
    }
  }

  if (enrolling) {
    if (detections == 0) {
      throw ToolError{"no hotword detected in the enrollment audio: no speaker model written to " + o.enroll};
    }
    std::vector<uint8_t> out(micro_hotword_speaker_model_bytes(data));
    if (micro_hotword_save_speaker(state, given, out.data(), static_cast<uint32_t>(out.size())) !=
        kSpeakerOk) {
      throw ToolError{"cannot serialize the enrolled speaker model"};
    }
    write_file_bytes(o.enroll, out.data(), out.size());
  }

  // The model id without its 23-byte checksum tail.
  const int32_t id_length = model.loaded->model_id_length;
  const std::string id = model.loaded->model_id != nullptr && id_length > 23
                             ? printable_text(model.loaded->model_id, id_length - 23)
                             : std::string();
  if (o.json) {
    // One shape for any number of inputs: the model, then one report per file.
    Json doc;
    doc["model"] = o.model;
    if (!id.empty()) doc["model_id"] = id;
    doc["sample_rate"] = o.model_rate;
    doc["step_samples"] = ideal;
    Json reports = Json::array();
    for (const FileReport& file : files) {
      Json report;
      report["input"] = file.path;
      report["input_sample_rate"] = file.input_rate;
      report["audio_ms"] = static_cast<int64_t>(file.audio.samples.size()) * 1000 / rate;
      Json list = Json::array();
      for (const DetectionReport& d : file.found) {
        Json j = {
            {"phrase", d.phrase},     {"score", d.score},   {"low_confidence", d.low_confidence},
            {"start_ms", d.start_ms}, {"end_ms", d.end_ms}, {"reported_at_ms", d.reported_ms}};
        if (d.has_speaker) {
          Json sp = {{"best_speaker", d.speaker.best_speaker},
                     {"speaker_detected", d.speaker.detected},
                     {"should_adapt", d.speaker.should_adapt},
                     {"authenticated", d.speaker.authenticated},
                     {"scores", d.speaker.scores},
                     {"intervals", d.speaker.intervals}};
          if (d.speaker.best_speaker >= 0 && d.speaker.best_speaker < given) {
            sp["best_speaker_file"] = o.speakers[static_cast<size_t>(d.speaker.best_speaker)];
          }
          j["speaker"] = sp;
        }
        if (enrolling) j["enrolled_model_score"] = d.enroll_score;
        list.push_back(j);
      }
      report["detections"] = list;
      reports.push_back(report);
    }
    doc["files"] = reports;
    if (enrolling) doc["enrolled"] = o.enroll;
    printf("%s\n", doc.dump(2).c_str());
    return;
  }

  for (const FileReport& file : files) {
    const std::vector<DetectionReport>& found = file.found;
    printf("%s, %d samples per step\n",
           audio_report_head(file.path, o.model, id, file.audio).c_str(), ideal);
    for (size_t i = 0; i < found.size(); ++i) {
      const DetectionReport& d = found[i];
      printf("  \"%s\" score %.3f%s, %lld - %lld ms\n", d.phrase.c_str(), d.score,
             d.low_confidence ? " (low confidence)" : "", static_cast<long long>(d.start_ms),
             static_cast<long long>(d.end_ms));
      if (d.has_speaker) {
        if (d.speaker.best_speaker >= 0 && d.speaker.best_speaker < given) {
          printf("      speaker %s, score %.3f%s%s%s\n",
                 o.speakers[static_cast<size_t>(d.speaker.best_speaker)].c_str(),
                 d.speaker.scores[static_cast<size_t>(d.speaker.best_speaker)],
                 d.speaker.detected ? ", detected" : ", not detected",
                 d.speaker.should_adapt ? ", should adapt" : "",
                 d.speaker.authenticated ? ", authenticated" : "");
        } else {
          printf("      no trained speaker model\n");
        }
      }
      if (enrolling) printf("      enrolled, model score %.3f\n", d.enroll_score);
    }
    printf("%zu detection%s\n", found.size(), found.size() == 1 ? "" : "s");
  }
  if (enrolling) printf("speaker model written to %s\n", o.enroll.c_str());
}

void add_hotword_command(CLI::App& app) {
  auto options = std::make_shared<HotwordOptions>();
  CLI::App* cmd = app.add_subcommand("hotword", "detect hotwords in a mono audio file");
  cmd->add_option("model", options->model, "hotword model file (MicroHotwordDataFile)")
      ->required()
      ->check(CLI::ExistingFile);
  cmd->add_option("input", options->inputs,
                  "input audio files (WAV or any format libsndfile reads; - for standard input), "
                  "run one after another")
      ->required()
      ->check(audio_input_file());
  cmd->add_option("--speaker", options->speakers,
                  "speaker model file (DeepVerifierSpeakerModel) to verify against; repeatable")
      ->allow_extra_args(false)  // one file per --speaker: the inputs after it stay inputs
      ->check(CLI::ExistingFile);
  cmd->add_option("--enroll", options->enroll,
                  "fold every detection (of every input: the enrollment utterances) into a new "
                  "speaker model and write it here");
  cmd->add_flag("--json", options->json, "print the detections as JSON");
  cmd->add_flag("--keep-going", options->keep_going,
                "do not reset after a detection (report every step that detects)");
  cmd->add_flag("--no-coarse", options->no_coarse, "run the fine stage on every step");
  cmd->add_option("--chunk", options->chunk,
                  "samples read per block (default: one step); the engine still gets one step per "
                  "call, so the detections do not depend on it")
      ->check(CLI::Range(1, 1 << 24));
  add_model_rate_option(cmd, &options->model_rate, "model");
  cmd->callback([options]() { run_hotword(*options); });
}

// Constructed during static initialization, which is how the command gets registered; nothing else
// in this file refers to add_hotword_command.
static voxlet::tool::Registrar registrar(45, add_hotword_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
