// Audio file input and output for the tool, through libsndfile.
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
};

// Reads any file libsndfile understands, converted to 16-bit samples.
// Returns false and sets *error on failure.
bool read_audio(const std::string& path, Audio* audio, std::string* error);

// Writes a 16-bit PCM WAV file.
bool write_wav(const std::string& path, const Audio& audio, std::string* error);

}  // namespace tool
}  // namespace voxlet

#endif  // VOXLET_TOOLS_WAV_IO_H_
