/*
 * Copies 16-bit samples between audio files and an Audio through libsndfile, opening and closing
 * the file within one call. The library counts in frames, one sample per channel, while
 * Audio::samples counts single samples, so both directions convert by the channel count.
 */
#include "tools/wav_io.h"

#include <sndfile.h>

namespace voxlet {
namespace tool {

bool read_audio(const std::string& path, Audio* audio, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // With no handle to ask, sf_strerror takes null and describes the failed open.
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
    sf_close(file);
    *error = path + ": not an audio file with a sample rate and channels";
    return false;
  }
  audio->sample_rate = info.samplerate;
  audio->channels = info.channels;
  audio->samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t got = sf_readf_short(file, audio->samples.data(), info.frames);
  sf_close(file);
  // The frame count in the header may exceed what can be read: 1000 stereo frames announced and
  // 900 read shrink the vector from 2000 to 1800 samples.
  audio->samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  return true;
}

bool write_wav(const std::string& path, const Audio& audio, std::string* error) {
  SF_INFO info{};
  info.samplerate = audio.sample_rate;
  info.channels = audio.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  sf_count_t frames = static_cast<sf_count_t>(audio.samples.size() / static_cast<size_t>(audio.channels));
  sf_count_t put = sf_writef_short(file, audio.samples.data(), frames);
  sf_close(file);
  if (put != frames) {
    *error = "short write to " + path;
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace voxlet
