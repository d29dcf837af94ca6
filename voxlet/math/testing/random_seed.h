// Seeds for the randomised sweeps of the math tests. A failing sweep prints
// its seed; replay it with VOXLET_TEST_SEED=<seed> math_test --gtest_filter=<test>.
#ifndef VOXLET_MATH_TESTING_RANDOM_SEED_H_
#define VOXLET_MATH_TESTING_RANDOM_SEED_H_

#include <cstdint>
#include <cstdlib>
#include <string>

namespace voxlet {
namespace testing {

constexpr uint32_t kDefaultTestSeed = 20240611u;

inline uint32_t test_seed() {
  const char* text = std::getenv("VOXLET_TEST_SEED");
  if (text == nullptr || *text == '\0') return kDefaultTestSeed;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

inline std::string replay_hint(uint32_t seed) {
  return "replay with VOXLET_TEST_SEED=" + std::to_string(seed);
}

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_MATH_TESTING_RANDOM_SEED_H_
