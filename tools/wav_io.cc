/*
 * Converts between audio files and interleaved 16-bit samples through libsndfile. Ordinary paths
 * go straight to the library, while "-" goes through a memory buffer and a set of callbacks,
 * because WAV handling seeks and a pipe cannot. Reading decodes block by block, scales float files
 * itself, and then compares what arrived with what the header announced. Writing to standard
 * output builds the whole WAV in memory and sends it only after the library has closed it.
 */
#include "tools/wav_io.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace voxlet {
namespace tool {
namespace {

// A file in memory for libsndfile's virtual I/O: standard input read whole,
// or a WAV file built before it goes to standard output.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  // Never negative, but may lie beyond the end of bytes after a seek: reads there return 0, and a
  // write grows the buffer first.
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  // Any whence other than SEEK_CUR and SEEK_END counts from the start of the buffer.
  sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? mem_length(user) : 0;
  sf_count_t to = base + offset;
  if (to < 0) return -1;
  f->pos = to;
  return to;
}

sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  const sf_count_t size = mem_length(user);
  if (count <= 0 || f->pos >= size) return 0;
  const sf_count_t n = std::min(count, size - f->pos);
  memcpy(ptr, f->bytes.data() + f->pos, static_cast<size_t>(n));
  f->pos += n;
  return n;
}

sf_count_t mem_write(const void* ptr, sf_count_t count, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  if (count <= 0) return 0;
  const size_t end = static_cast<size_t>(f->pos + count);
  // Grows only when the write passes the present end, so seeking back to rewrite a header
  // overwrites bytes in place and keeps what follows. A gap left by a seek past the end is filled
  // with zeros.
  if (end > f->bytes.size()) f->bytes.resize(end);
  memcpy(f->bytes.data() + f->pos, ptr, static_cast<size_t>(count));
  f->pos += count;
  return count;
}

sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

SF_VIRTUAL_IO memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = mem_length;
  io.seek = mem_seek;
  io.read = mem_read;
  io.write = mem_write;
  io.tell = mem_tell;
  return io;
}

// Scales by 32768 and rounds before clipping: 0.5 gives 16384, -1.0 gives -32768, and 1.0 gives
// 32768, which is clipped to 32767.
int16_t float_to_s16(float x) {
  if (!(x == x)) return 0;  // NaN
  const double v = std::lrint(static_cast<double>(x) * 32768.0);
  return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
}

// libsndfile notes a WAV data chunk that runs past the end of the file as
// "data : <header length> (should be <present length>)".
bool data_chunk_cut_short(SNDFILE* file) {
  char log[8192];
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line != '\0';) {
    const char* end = strchr(line, '\n');
    const size_t n = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    const std::string text(line, n);
    if (text.compare(0, 4, "data") == 0 && text.find("(should be") != std::string::npos) return true;
    // Steps over the newline too, except on a last line without one, where the terminating zero
    // then ends the loop.
    line += n + (end != nullptr ? 1 : 0);
  }
  return false;
}

}  // namespace

bool read_standard_input(std::vector<uint8_t>* bytes) {
  bytes->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart. Empty input
  // therefore succeeds with no bytes.
  return ferror(stdin) == 0;
}

bool read_audio(const std::string& path, Audio* audio, std::string* error) {
  SF_INFO info{};
  MemoryFile input;
  SF_VIRTUAL_IO io = memory_io();
  SNDFILE* file = nullptr;
  const std::string name = path == "-" ? "standard input" : path;
  if (path == "-") {
    if (!read_standard_input(&input.bytes)) {
      *error = "cannot read standard input";
      return false;
    }
    file = sf_open_virtual(&io, SFM_READ, &info, &input);
  } else {
    file = sf_open(path.c_str(), SFM_READ, &info);
  }
  if (file == nullptr) {
    *error = "cannot read " + name + ": " + sf_strerror(nullptr);
    return false;
  }
  // Must come before the block size is computed, which divides by the channel count.
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
    sf_close(file);
    *error = name + ": not an audio file with a sample rate and channels";
    return false;
  }
  audio->sample_rate = info.samplerate;
  audio->channels = info.channels;
  audio->samples.clear();
  // Read in blocks rather than trusting the header's length with memory.
  const size_t channels = static_cast<size_t>(info.channels);
  // Counted in frames: stereo gives 32768 frames, or 65536 samples, per block. The minimum of 1
  // keeps the block from being empty with more than 65536 channels.
  const sf_count_t kBlock = std::max<sf_count_t>(1, 65536 / info.channels);
  std::vector<int16_t> block(static_cast<size_t>(kBlock) * channels);
  std::vector<float> floats;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  // Full scale of float files is [-1, 1]; libsndfile's own float-to-short
  // conversion would round such samples to 0 or +-1.
  const bool is_float = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  if (is_float) floats.resize(block.size());
  sf_count_t got = 0;
  for (;;) {
    const sf_count_t n = is_float ? sf_readf_float(file, floats.data(), kBlock)
                                  : sf_readf_short(file, block.data(), kBlock);
    if (n <= 0) break;
    const size_t count = static_cast<size_t>(n) * channels;
    if (is_float) {
      for (size_t i = 0; i < count; ++i) block[i] = float_to_s16(floats[i]);
    }
    // Tested before the insert, so the vector never grows past the limit. On this failure the
    // caller's audio keeps the blocks already appended.
    if (audio->samples.size() + count > (size_t{1} << 31)) {
      sf_close(file);
      *error = name + ": too long (more than 2^31 samples)";
      return false;
    }
    audio->samples.insert(audio->samples.end(), block.begin(), block.begin() + static_cast<long>(count));
    got += n;
  }
  // The log is queried through the open handle, so this precedes sf_close. With 1000 frames
  // announced and 900 read, missing_frames is 100; if only the log reveals the cut, it stays 0.
  audio->truncated = got < info.frames || data_chunk_cut_short(file);
  audio->missing_frames = std::max<sf_count_t>(0, info.frames - got);
  sf_close(file);
  return true;
}

bool write_wav(const std::string& path, const Audio& audio, std::string* error) {
  SF_INFO info{};
  info.samplerate = audio.sample_rate;
  info.channels = audio.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  MemoryFile output;
  SF_VIRTUAL_IO io = memory_io();
  const bool to_stdout = path == "-";
  SNDFILE* file = to_stdout ? sf_open_virtual(&io, SFM_WRITE, &info, &output)
                            : sf_open(path.c_str(), SFM_WRITE, &info);
  const std::string name = to_stdout ? "standard output" : path;
  if (file == nullptr) {
    *error = "cannot write " + name + ": " + sf_strerror(nullptr);
    return false;
  }
  sf_count_t frames = static_cast<sf_count_t>(audio.samples.size() / static_cast<size_t>(audio.channels));
  sf_count_t put = sf_writef_short(file, audio.samples.data(), frames);
  // Closing finishes the header, so output.bytes is complete only from here on, and a failure to
  // close counts as a failed write.
  const int closed = sf_close(file);
  if (put != frames || closed != 0) {
    *error = "short write to " + name;
    return false;
  }
  if (to_stdout) {
    // The flush brings out errors that buffering would otherwise hide until after success was
    // reported.
    if (fwrite(output.bytes.data(), 1, output.bytes.size(), stdout) != output.bytes.size() || fflush(stdout) != 0) {
      *error = "short write to standard output";
      return false;
    }
  }
  return true;
}

}  // namespace tool
}  // namespace voxlet
