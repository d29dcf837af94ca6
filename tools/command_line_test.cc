// Runs the real voxlet binary on bad command lines and bad inputs: each case
// must end with its exit status (1 the work failed, 2 the command line is
// wrong) and one line naming the problem, and write nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testing/tool_runner.h"
#include "tools/wav_io.h"

namespace voxlet {
namespace tool {
namespace {

// Runs the tool through run_tool with argument strings and checks its exit status, its two output
// streams and the files it leaves. Inputs are made at temp_path names, from tone and write_wav or
// from raw bytes, and are removed when a test reaches its end. Audio results are read back with
// read_audio and compared sample by sample. The tests share no fixture names, so they do not
// depend on their order.
const std::string kData = std::string(VOXLET_SOURCE_DIR) + "/testdata/";

// i counts interleaved samples, not frames, so in stereo the right channel is one sine step ahead
// of the left. The rate is stored but does not shape the wave: 0.05 radians per sample is about
// 127 Hz in mono at 16000 Hz.
Audio tone(int rate, int channels, int frames) {
  Audio a;
  a.sample_rate = rate;
  a.channels = channels;
  for (int i = 0; i < frames * channels; ++i) {
    a.samples.push_back(static_cast<int16_t>(8000 * std::sin(0.05 * i)));
  }
  return a;
}

// Replaces every "{name}" of `text` with the fixture path of that name.
std::string expand(std::string text, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& n : names) {
    // Both braces belong to the key, so "{hw}" does not match inside "{hwdemo}". The search
    // restarts at the beginning after each replacement, so a path must not contain its own key or
    // the loop would not end.
    const std::string key = "{" + n.first + "}";
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), n.second);
  }
  return text;
}

TEST(CommandLineTest, BadInputsFailWithOneLineAndTheirStatus) {
  const std::string dir = temp_path("cli_dir");
  mkdir(dir.c_str(), 0700);
  const std::string mono = temp_path("cli_mono.wav"), stereo = temp_path("cli_stereo.wav"),
                    text = temp_path("cli_text.txt"), out = temp_path("cli_out.wav"),
                    low = temp_path("cli_8k.wav");
  std::string error;
  ASSERT_TRUE(write_wav(mono, tone(16000, 1, 16000), &error)) << error;
  ASSERT_TRUE(write_wav(stereo, tone(16000, 2, 1600), &error)) << error;
  ASSERT_TRUE(write_wav(low, tone(8000, 1, 8000), &error)) << error;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool runs.
  std::ofstream(text) << "this is not audio\n";
  const std::vector<std::pair<std::string, std::string>> names = {
      {"dir", dir},
      {"mono", mono},
      {"stereo", stereo},
      {"text", text},
      {"low", low},
      {"out", out},
      {"hw", kData + "hotword/tone_model.bin"},
      {"hwdemo", kData + "hotword/tone_demo.wav"},
      {"ep", kData + "endpointer/endpointer_model.bin"},
  };
  struct Case {
    const char* args;
    int status;
    const char* message;
  };
  // Status 2 covers what can be told from the command line, a missing input file included; status
  // 1 covers inputs that exist but do not suit the work. So --rate 16000 is well formed and ends
  // with 1, because the mono fixture is itself at 16000 Hz and the output rate has to be lower.
  const Case cases[] = {
      // The command line itself.
      {"", 2, "A subcommand is required"},
      {"frobnicate {mono}", 2, "unknown subcommand \"frobnicate\""},
      {"model frobnicate {mono}", 2, "unknown subcommand \"model frobnicate\""},
      {"decimate {mono}", 2, "output is required"},
      {"decimate {mono} {out} --no-such-option", 2, "--no-such-option"},
      {"decimate {mono} {out} --rate 8000 --buffer 2147483647", 2, "--buffer: Value 2147483647 not in range"},
      {"decimate {mono} {out} --rate 8000 --buffer 5", 2, "--buffer: Value 5 not in range"},
      {"endpoint {ep} {mono} --chunk 0", 2, "--chunk: Value 0 not in range"},
      {"hotword {hw} {mono} --chunk -1", 2, "--chunk: Value -1 not in range"},
      {"features default {mono} --png \"\"", 2, "--png needs a file name"},
      {"decimate /no/such.wav {out}", 2, "File does not exist"},
      // Inputs the work cannot use.
      {"decimate {mono} {out} --rate 16000", 1, "--rate must be positive and below the input rate"},
      {"decimate {stereo} {out}", 1, "2 channels; decimate takes mono audio"},
      {"decimate {text} {out}", 1, "cannot read"},
      {"decimate - {out}", 1, "cannot read standard input"},
      {"echo-cancel - - {out}", 1, "standard input (-) can be read only once"},
      {"model check {dir}", 1, "is a directory"},
      {"model dump {dir}", 1, "is a directory"},
      {"model build {dir} {out}", 1, "is a directory"},
      {"model tflite {dir} {out}", 1, "is a directory"},
      {"features {dir} {mono}", 1, "is a directory"},
      {"model check {text}", 1, "not a file of any known type"},
      {"endpoint {text} {mono}", 1, "not an endpointer model usable at 16000 Hz"},
      {"endpoint {ep} {low}", 1, "8000 Hz is below the model's 16000 Hz"},
      {"hotword {hw} {low}", 1, "8000 Hz is below the model's 16000 Hz"},
      {"hotword {hw} {mono} --enroll {out}", 1, "no hotword detected in the enrollment audio"},
      {"echo-cancel {mono} {low} {out}", 1, "must have the same rate"},
  };
  for (const Case& c : cases) {
    // Clears the output before each case, so that a file found afterwards was written by this run.
    remove(out.c_str());
    const std::string args = expand(c.args, names);
    std::string stdout_text, stderr_text;
    // The empty standard input gives the cases that read "-" an immediate end of file instead of a
    // wait for the terminal.
    EXPECT_EQ(run_tool(args + " </dev/null", &stdout_text, &stderr_text), c.status) << args << "\n" << stderr_text;
    EXPECT_NE(stderr_text.find(c.message), std::string::npos) << args << "\n" << stderr_text;
    EXPECT_EQ(access(out.c_str(), F_OK), -1) << args << ": wrote " << out;
    // Library diagnostics stay out of the way: at most the message and a
    // usage hint.
    int lines = 0;
    for (char ch : stderr_text) lines += ch == '\n';
    EXPECT_LE(lines, 2) << args << "\n" << stderr_text;
  }
  for (const std::string& f : {mono, stereo, text, low}) remove(f.c_str());
  rmdir(dir.c_str());
}

TEST(CommandLineTest, VersionAndVerboseDiagnostics) {
  std::string out, err;
  ASSERT_EQ(run_tool("--version", &out, &err), 0);
  EXPECT_EQ(out.compare(0, 7, "voxlet "), 0) << out;

  // A model the library refuses: one line by default, the library's messages
  // in full with --verbose.
  const std::string bad = temp_path("cli_bad_model.bin");
  // The explicit length of 10 keeps the zero byte and what follows; a plain C string would end
  // after two bytes.
  std::ofstream(bad, std::ios::binary) << std::string("\x03\x01\x00garbage", 10);
  const std::string args = "model check --type MicroHotwordDataFile " + bad;
  ASSERT_EQ(run_tool(args, &out, &err), 1);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::string verbose_err;
  ASSERT_EQ(run_tool("--verbose " + args, &out, &verbose_err), 1);
  EXPECT_GT(std::count(verbose_err.begin(), verbose_err.end(), '\n'), 1) << verbose_err;
  // err keeps the one-line output from the run without --verbose. The verbose output has to
  // contain it unchanged, and the filtered runs below have to equal it.
  EXPECT_NE(verbose_err.find(err), std::string::npos) << verbose_err;
  // VOXLET_LOG_LEVEL filters the library's channel (the library logs at
  // error priority).
  for (const char* level : {"error", "ERROR", "6", "warn"}) {
    // The last argument sets the variable for this run. Names in either case and numbers are
    // accepted, and a threshold at or below error lets the library's messages through.
    ASSERT_EQ(run_tool("--verbose " + args, &out, &verbose_err, std::string("VOXLET_LOG_LEVEL=") + level), 1);
    EXPECT_GT(std::count(verbose_err.begin(), verbose_err.end(), '\n'), 1) << level;
  }
  for (const char* level : {"fatal", "silent", "8"}) {
    ASSERT_EQ(run_tool("--verbose " + args, &out, &verbose_err, std::string("VOXLET_LOG_LEVEL=") + level), 1);
    // A threshold above error silences the library but not the tool's own line, which remains the
    // whole output.
    EXPECT_EQ(verbose_err, err) << level;
  }
  remove(bad.c_str());
}

// Float WAV files are full scale at +-1.0: the same audio as 16-bit PCM
// (libsndfile's plain conversion would make it silence). A truncated WAV is
// read as far as it goes, with a warning.
TEST(CommandLineTest, ReadsFloatWavAndWarnsOfTruncatedWav) {
  const std::string pcm = temp_path("cli_pcm.wav"), flt = temp_path("cli_float.wav"),
                    cut = temp_path("cli_cut.wav"), out = temp_path("cli_out2.wav");
  const Audio a = tone(16000, 1, 16000);
  std::string error;
  ASSERT_TRUE(write_wav(pcm, a, &error)) << error;
  {
    // A 32-bit float WAV of the same samples / 32768.
    std::vector<float> f;
    // Dividing a 16-bit value by a power of two is exact in float, so the samples read back can be
    // compared for equality.
    for (int16_t v : a.samples) f.push_back(v / 32768.0f);
    const uint32_t data_bytes = static_cast<uint32_t>(4 * f.size());
    std::ofstream w(flt, std::ios::binary);
    // Writes the host's byte order, which gives RIFF's little-endian fields on a little-endian
    // host.
    auto u32 = [&](uint32_t v) { w.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { w.write(reinterpret_cast<const char*>(&v), 2); };
    w << "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    u32(36 + data_bytes);
    w << "WAVEfmt ";
    u32(16);
    u16(3);  // IEEE float
    u16(1);
    u32(16000);
    // Bytes per second: 16000 frames of one 4-byte sample.
    u32(64000);
    u16(4);
    u16(32);
    w << "data";
    u32(data_bytes);
    w.write(reinterpret_cast<const char*>(f.data()), data_bytes);
  }
  Audio read;
  ASSERT_TRUE(read_audio(flt, &read, &error)) << error;
  EXPECT_EQ(read.samples, a.samples);

  const std::string whole = read_file(pcm);
  // Cutting the file in half leaves the header announcing 16000 samples while about half of them
  // are there.
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  std::string stdout_text, stderr_text;
  ASSERT_EQ(run_tool("decimate " + cut + " " + out + " --rate 8000", &stdout_text, &stderr_text), 0);
  EXPECT_NE(stderr_text.find("the file ends before the audio its header announces"), std::string::npos)
      << stderr_text;
  // The same command on the whole file has to leave standard error empty, which ties the warning
  // above to the truncation.
  ASSERT_EQ(run_tool("decimate " + pcm + " " + out + " --rate 8000", &stdout_text, &stderr_text), 0);
  EXPECT_EQ(stderr_text, "");
  for (const std::string& f : {pcm, flt, cut, out}) remove(f.c_str());
}

// "-" reads standard input and writes standard output; the report then goes
// to standard error.
TEST(CommandLineTest, StandardInputAndOutput) {
  const std::string in = temp_path("cli_in.wav"), piped = temp_path("cli_piped.wav"),
                    direct = temp_path("cli_direct.wav");
  std::string error, out, err;
  ASSERT_TRUE(write_wav(in, tone(48000, 1, 48000), &error)) << error;
  // The redirections send the WAV data through the tool's standard streams. No --rate is given, so
  // the 16000 Hz checked below is the default.
  ASSERT_EQ(run_tool("decimate - - < " + in + " > " + piped, &out, &err), 0) << err;
  EXPECT_NE(err.find("48000 Hz -> 16000 Hz"), std::string::npos) << err;
  ASSERT_EQ(run_tool("decimate " + in + " " + direct, &out, &err), 0) << err;
  Audio a, b;
  ASSERT_TRUE(read_audio(piped, &a, &error)) << error;
  ASSERT_TRUE(read_audio(direct, &b, &error)) << error;
  EXPECT_EQ(a.sample_rate, 16000);
  // Piped and direct runs have to give the same samples, so the report must not get mixed into the
  // audio on standard output.
  EXPECT_EQ(a.samples, b.samples);
  for (const std::string& f : {in, piped, direct}) remove(f.c_str());
}

}  // namespace
}  // namespace tool
}  // namespace voxlet
