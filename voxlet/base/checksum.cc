// MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of sixteen steps over
// a 128-bit state, the message padded with 0x80, zeros and its bit length as a
// little-endian 64-bit number. All arithmetic is on uint32_t, wrapping by
// definition. The sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|) are
// the RFC's table.
#include "voxlet/base/checksum.h"

#include <cstring>

namespace voxlet {

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Per-round shift amounts, four per round.
constexpr uint32_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// s must be 1 to 31, since a shift by 32 is undefined. The amounts in kShift run from 4 to 23.
inline uint32_t rotl(uint32_t x, uint32_t s) { return (x << s) | (x >> (32 - s)); }

// Mixes exactly 64 bytes at p into the state. p needs no alignment, because the words are put
// together from single bytes, low byte first, on any host.
void md5_block(uint32_t state[4], const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Widening to uint32_t comes before the shift; as a plain int, a byte of 0x80 or more shifted
    // by 24 would run into the sign bit.
    x[i] = uint32_t{p[4 * i]} | uint32_t{p[4 * i + 1]} << 8 | uint32_t{p[4 * i + 2]} << 16 |
           uint32_t{p[4 * i + 3]} << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    uint32_t f;
    int k;
    // Each round reads all 16 words once, in its own order. Round 1 starts with i = 16, where 81 %
    // 16 = 1, and goes on with words 6, 11 and 0.
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        k = (1 + 5 * i) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (5 + 3 * i) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    // The order matters: c takes the old b before b changes, and the new b still needs the old a,
    // so a is replaced last.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kT[i] + x[k], kShift[round][i % 4]);
    a = t;
  }
  // The result is added to the incoming state, not stored over it, which chains each block to
  // those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

void md5_init(Md5* md5) {
  md5->state[0] = 0x67452301;
  md5->state[1] = 0xefcdab89;
  md5->state[2] = 0x98badcfe;
  md5->state[3] = 0x10325476;
  md5->length = 0;
  md5->block_used = 0;
}

// Tops up a partly filled block, hashes whole blocks straight from the input, then keeps the rest.
// Between calls block_used is 0 to 63. Size 0 returns before data is used, so data may then be
// null.
void md5_update(Md5* md5, const void* data, size_t size) {
  if (size == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  md5->length += size;
  if (md5->block_used > 0) {
    size_t take = 64 - md5->block_used;
    if (take > size) take = size;
    memcpy(md5->block + md5->block_used, p, take);
    md5->block_used += static_cast<uint32_t>(take);
    p += take;
    size -= take;
    // The input is used up here. Going on would set block_used to 0 below and lose the bytes just
    // stored.
    if (md5->block_used < 64) return;
    md5_block(md5->state, md5->block);
    md5->block_used = 0;
  }
  for (; size >= 64; p += 64, size -= 64) md5_block(md5->state, p);
  if (size > 0) memcpy(md5->block, p, size);
  md5->block_used = static_cast<uint32_t>(size);
}

void md5_final(Md5* md5, uint8_t digest[kMd5DigestSize]) {
  // Taken before padding, because the md5_update call below adds the padding to length.
  uint64_t bits = md5->length * 8;
  // 72 is the largest need: with block_used at 56, pad_len is 64 and the length takes 8 more.
  uint8_t pad[72] = {0x80};
  // Pad to 56 mod 64, then the 8-byte length.
  size_t pad_len = md5->block_used < 56 ? 56 - md5->block_used : 120 - md5->block_used;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<uint8_t>(bits >> (8 * i));
  uint64_t length = md5->length;
  // This ends exactly on a block boundary, so the last block is hashed within the call. A 3-byte
  // message gets 53 + 8 bytes, making 64.
  md5_update(md5, pad, pad_len + 8);
  // Only the length is put back; the state now includes the padding, so call md5_init before
  // hashing another message.
  md5->length = length;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(md5->state[i] >> (8 * j));
  }
}

int base64url_encode(const uint8_t* input, uint32_t length, char* output, uint32_t capacity) {
  uint32_t out = 0;
  uint32_t acc = 0;  // pending bits, at most 12
  uint32_t bits = 0;
  for (uint32_t i = 0; i < length; ++i) {
    acc = (acc << 8) | input[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      // On -1 the output may hold some characters without a closing zero byte.
      if (out >= capacity) return -1;
      output[out++] = kAlphabet[(acc >> bits) & 63];
    }
    // Keeps just the 0, 2 or 4 bits not yet written, so the next byte brings acc to 12 bits at
    // most.
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) {
    if (out >= capacity) return -1;
    // The leftover bits become the high bits of a last character. For "f" (0x66) the remaining
    // bits 10 become 100000 = 32, which is 'g'.
    output[out++] = kAlphabet[(acc << (6 - bits)) & 63];
  }
  if (out >= capacity) return -1;
  output[out] = '\0';
  return static_cast<int>(out);
}

int model_checksum(const uint8_t* buffer, uint32_t size, uint8_t out[kChecksumTextSize]) {
  // Also protects the subtraction below, which would wrap around for a size under 23.
  if (size <= 22) return 0;
  Md5 md5;
  md5_init(&md5);
  md5_update(&md5, buffer, size - kChecksumTextSize);
  uint8_t digest[kMd5DigestSize];
  md5_final(&md5, digest);
  char text[kChecksumTextSize];
  // 16 bytes are 128 bits: 21 full characters and 2 bits left over make 22. The text is built
  // locally, so out is written only on success.
  if (base64url_encode(digest, kMd5DigestSize, text, kChecksumTextSize) != 22) return 0;
  memcpy(out, text, kChecksumTextSize);
  return 1;
}

}  // namespace voxlet
