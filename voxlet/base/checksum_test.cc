/*
 * Tests the digest and the base64url text against the RFC vectors, then the model checksum that
 * joins them. Since the vectors go in with a single update, a separate test splits random data
 * into pieces to exercise the buffering between updates.
 */
#include "voxlet/base/checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace voxlet {
namespace {

std::string md5_hex(const std::string& s) {
  Md5 md5;
  md5_init(&md5);
  md5_update(&md5, s.data(), s.size());
  uint8_t d[16];
  md5_final(&md5, d);
  // Room for 32 digits and a zero byte. Each snprintf writes its own zero byte, which the next
  // pair overwrites.
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

TEST(Md5, Rfc1321TestSuite) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.in), c.out) << '"' << c.in << '"';
}

TEST(Md5, AnyChunkingGivesTheSameDigest) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(1);
  std::vector<uint8_t> data(1000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  // The lengths sit at the padding edges: after 55 bytes the 0x80 and the length still fit the
  // same block, 56 needs another, and 119 and 120 repeat this one block later.
  for (size_t n : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    Md5 whole;
    md5_init(&whole);
    md5_update(&whole, data.data(), n);
    uint8_t expected[16];
    md5_final(&whole, expected);
    for (int trial = 0; trial < 20; ++trial) {
      Md5 parts;
      md5_init(&parts);
      size_t done = 0;
      while (done < n) {
        // Steps of 0 to 129 bytes cover empty updates, partial blocks and calls that span more
        // than two blocks. A step of 0 just leads to another draw.
        size_t step = std::min<size_t>(n - done, rng() % 130);
        md5_update(&parts, data.data() + done, step);
        done += step;
      }
      uint8_t got[16];
      md5_final(&parts, got);
      EXPECT_EQ(memcmp(got, expected, 16), 0) << n;
    }
  }
}

TEST(Base64Url, Rfc4648VectorsUrlAlphabetAndCapacity) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},          {"f", "Zg"},         {"fo", "Zm8"},
      {"foo", "Zm9v"},   {"foob", "Zm9vYg"},  {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  // The last case gives the indices 62, 63 and 60, so it reaches the two characters in which this
  // alphabet differs from plain base64.
  for (const auto& c : cases) {
    char out[16];
    // The filler makes a missing zero byte show up in the string comparison.
    memset(out, 'X', sizeof out);
    int n = base64url_encode(reinterpret_cast<const uint8_t*>(c.in.data()),
                             static_cast<uint32_t>(c.in.size()), out, sizeof out);
    EXPECT_EQ(n, static_cast<int>(strlen(c.out)));
    EXPECT_STREQ(out, c.out);
    // Room for the characters but not the zero byte: refused.
    char tight[16];
    // This holds for the empty input too: with capacity 0 there is no room for the zero byte.
    EXPECT_EQ(base64url_encode(reinterpret_cast<const uint8_t*>(c.in.data()),
                               static_cast<uint32_t>(c.in.size()), tight,
                               static_cast<uint32_t>(strlen(c.out))),
              -1);
  }
}

TEST(ModelChecksum, HashesAllButTheLast23Bytes) {
  // 23 bytes: the empty range, whose digest is d41d8cd9...
  std::vector<uint8_t> buf(23, 0x77);
  uint8_t out[23];
  ASSERT_EQ(model_checksum(buf.data(), 23, out), 1);
  // The explicit length of 23 brings the closing zero byte into the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 23),
            std::string("1B2M2Y8AsgTpgAmY7PhCfg") + '\0');
  // One byte less than the checksum text itself, so there is no range to hash.
  EXPECT_EQ(model_checksum(buf.data(), 22, out), 0);
  EXPECT_EQ(model_checksum(buf.data(), 0, out), 0);
  // "abc" followed by 23 arbitrary bytes: the digest of "abc".
  std::string s = std::string("abc") + std::string(23, '\x01');
  // Of the 26 bytes, 26 - 23 = 3 are hashed.
  ASSERT_EQ(model_checksum(reinterpret_cast<const uint8_t*>(s.data()), 26, out), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "kAFQmDzST7DWlj99KOF_cg");
}

}  // namespace
}  // namespace voxlet
