// Whole-file reads for the benchmark programs (outside the timed loops).
#ifndef VOXLET_BENCH_FILE_UTIL_H_
#define VOXLET_BENCH_FILE_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace voxlet {
namespace bench {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

// The samples of a 16-bit mono WAV file (chunks walked to "data"); empty
// when it cannot be read.
inline std::vector<int16_t> read_wav(const std::string& path) {
  const std::vector<uint8_t> b = read_file(path);
  std::vector<int16_t> x;
  for (size_t pos = 12; pos + 8 <= b.size();) {
    const uint32_t size = b[pos + 4] | b[pos + 5] << 8 | b[pos + 6] << 16 | uint32_t{b[pos + 7]} << 24;
    if (memcmp(b.data() + pos, "data", 4) == 0) {
      for (size_t i = pos + 8; i + 1 < b.size() && i < pos + 8 + size; i += 2) {
        x.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
      }
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return x;
}

}  // namespace bench
}  // namespace voxlet

#endif  // VOXLET_BENCH_FILE_UTIL_H_
