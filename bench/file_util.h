// Whole-file reads for the benchmark programs (outside the timed loops).
#ifndef VOXLET_BENCH_FILE_UTIL_H_
#define VOXLET_BENCH_FILE_UTIL_H_

#include <cstdint>
#include <cstdio>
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

}  // namespace bench
}  // namespace voxlet

#endif  // VOXLET_BENCH_FILE_UTIL_H_
