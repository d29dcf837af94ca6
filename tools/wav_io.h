// Audio file input and output for the tool, through libsndfile. The path "-"
// stands for standard input (reading) or standard output (writing).
#ifndef VOXLET_TOOLS_WAV_IO_H_
#define VOXLET_TOOLS_WAV_IO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace voxlet {
namespace tool {

struct Audio {
  int sample_rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved when channels > 1
  // Set when the file ends before the data its header announces: the samples
  // are the ones present, and `missing_frames` tells how many were promised
  // beyond them (0 when unknown).
  bool truncated = false;
  int64_t missing_frames = 0;
};

// Reads any file libsndfile understands, converted to 16-bit samples
// (floating-point files scaled from [-1, 1], clipped outside it).
// Returns false and sets *error on failure.
bool read_audio(const std::string& path, Audio* audio, std::string* error);

// Writes a 16-bit PCM WAV file.
bool write_wav(const std::string& path, const Audio& audio, std::string* error);

// The bytes of standard input, read to its end. False when it cannot be read.
bool read_standard_input(std::vector<uint8_t>* bytes);

}  // namespace tool
}  // namespace voxlet

#endif  // VOXLET_TOOLS_WAV_IO_H_
