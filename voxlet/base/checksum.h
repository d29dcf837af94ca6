// Model checksums: MD5 (RFC 1321) of a model file's bytes, as unpadded
// base64url text (RFC 4648 section 5).
//
// A model file's last 23 bytes are its checksum text: 22 base64url characters
// and a zero byte, computed over every byte before them.
#ifndef VOXLET_BASE_CHECKSUM_H_
#define VOXLET_BASE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace voxlet {

constexpr uint32_t kChecksumTextSize = 23;  // 22 characters and the zero byte
constexpr uint32_t kMd5DigestSize = 16;

// Incremental MD5: init, any number of updates, final. No allocation; input is
// consumed in 64-byte blocks.
struct Md5 {
  uint32_t state[4];
  uint64_t length;  // bytes hashed so far
  uint8_t block[64];
  uint32_t block_used;
};
void md5_init(Md5* md5);
void md5_update(Md5* md5, const void* data, size_t size);
void md5_final(Md5* md5, uint8_t digest[kMd5DigestSize]);

// Unpadded base64url of `length` bytes into `output` (`capacity` bytes):
// returns the number of characters written, followed by a zero byte, or -1
// when the output area is too small for them and the zero byte.
int base64url_encode(const uint8_t* input, uint32_t length, char* output, uint32_t capacity);

// Checksum text of `buffer`: the MD5 of its first size - 23 bytes, encoded.
// Returns 1 with 23 bytes in `out`, or 0 for a buffer of 22 bytes or less.
int model_checksum(const uint8_t* buffer, uint32_t size, uint8_t out[kChecksumTextSize]);

}  // namespace voxlet

#endif  // VOXLET_BASE_CHECKSUM_H_
