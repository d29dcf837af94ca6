// Deterministic driver for a fuzz target: feeds it every file of the corpus
// folder given as argument (if any), then a fixed sequence of pseudo-random
// inputs derived from those files and from a seeded generator. A crash, a
// sanitizer report or an abort fails the test; a clean run prints a summary.
//
//   <target>_replay [corpus_dir] [--iterations N] [--seed S]
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

uint64_t g_state = 0x9E3779B97F4A7C15ull;

uint32_t next_random() {
  // xorshift64*: small, fast and reproducible on every platform.
  g_state ^= g_state >> 12;
  g_state ^= g_state << 25;
  g_state ^= g_state >> 27;
  return static_cast<uint32_t>((g_state * 0x2545F4914F6CDD1Dull) >> 32);
}

std::vector<std::vector<uint8_t>> read_corpus(const char* dir) {
  std::vector<std::vector<uint8_t>> corpus;
  DIR* d = opendir(dir);
  if (d == nullptr) return corpus;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = std::string(dir) + "/" + name;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) continue;
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    corpus.push_back(bytes);
  }
  return corpus;
}

// One mutation of a seed: flip, overwrite, insert, erase or truncate.
std::vector<uint8_t> mutate(std::vector<uint8_t> v) {
  int steps = 1 + static_cast<int>(next_random() % 4);
  for (int s = 0; s < steps; ++s) {
    uint32_t op = next_random() % 5;
    size_t pos = v.empty() ? 0 : next_random() % v.size();
    switch (op) {
      case 0:
        if (!v.empty()) v[pos] ^= static_cast<uint8_t>(1u << (next_random() % 8));
        break;
      case 1:
        if (!v.empty()) v[pos] = static_cast<uint8_t>(next_random());
        break;
      case 2:
        v.insert(v.begin() + static_cast<long>(pos), static_cast<uint8_t>(next_random()));
        break;
      case 3:
        if (!v.empty()) v.erase(v.begin() + static_cast<long>(pos));
        break;
      default:
        v.resize(pos);
        break;
    }
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = nullptr;
  long iterations = 3000;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      iterations = strtol(argv[++i], nullptr, 10);
    } else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      g_state = strtoull(argv[++i], nullptr, 10) | 1u;
    } else {
      dir = argv[i];
    }
  }
  std::vector<std::vector<uint8_t>> corpus;
  if (dir != nullptr) corpus = read_corpus(dir);
  for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
  for (long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> input;
    if (!corpus.empty() && next_random() % 4 != 0) {
      input = mutate(corpus[next_random() % corpus.size()]);
    } else {
      input.resize(next_random() % 512);
      for (uint8_t& b : input) b = static_cast<uint8_t>(next_random());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  printf("replayed %zu corpus inputs and %ld generated inputs\n", corpus.size(), iterations);
  return 0;
}
