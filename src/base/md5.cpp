/*
 * Computes MD5 digests incrementally in a caller-owned context. MD5Update appends bytes to a
 * 64-byte buffer and adds their bits to a 64-bit length. It passes each completed block, and any
 * whole blocks taken straight from the input, to TransformBlocks, which runs the 64 compression
 * steps. MD5Final pads with 0x80 and zeros up to 56 bytes modulo 64, appends the little-endian bit
 * length, writes the state words little-endian as the digest and zeroes the context. Md5HexDigits
 * chains these calls over one buffer and formats the digest in hexadecimal.
 */
#include "base/md5.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

// MD5 reads message words little-endian. memcpy allows unaligned input, and the byte swap happens
// only on big-endian hosts.
inline std::uint32_t LoadLe32(const unsigned char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

inline void StoreLe32(unsigned char* p, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(p, &word, sizeof word);
}

// The round functions are written so that the part not depending on b can start before b is ready:
// F and G as selects through XOR, G additionally split into two additions, as b is the newest word.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// One step adds the round function, message word k and constant t to a, rotates left by s and adds
// b. The callers rotate the roles of a, b, c and d, so successive steps update successive words.
#define MD5_STEP(f, a, b, c, d, k, t, s)       \
  a += f(b, c, d) + LoadLe32(block + 4 * (k)) + (t); \
  a = std::rotl(a, s) + (b)

// G(b, c, d) = (b & d) | (c & ~d). The two terms never share a set bit, so their OR equals their
// sum and they can be added one at a time; the term without b goes first.
#define MD5_STEP_G(a, b, c, d, k, t, s)                            \
  a += ((c) & ~(d)) + LoadLe32(block + 4 * (k)) + (t);             \
  a += (b) & (d);                                                  \
  a = std::rotl(a, s) + (b)

// Transforms blocks whole 64-byte blocks, keeping the chaining value in registers between them.
void TransformBlocks(std::uint32_t state[4], const unsigned char* block, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, block += 64) {
    // Saved so that the block's result is added onto the chaining value after the 64 steps.
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    MD5_STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22);

    // Round two takes message word (1 + 5i) mod 16, round three (5 + 3i) mod 16 and round four 7i
    // mod 16.
    MD5_STEP_G(a, b, c, d, 1, 0xf61e2562, 5);
    MD5_STEP_G(d, a, b, c, 6, 0xc040b340, 9);
    MD5_STEP_G(c, d, a, b, 11, 0x265e5a51, 14);
    MD5_STEP_G(b, c, d, a, 0, 0xe9b6c7aa, 20);
    MD5_STEP_G(a, b, c, d, 5, 0xd62f105d, 5);
    MD5_STEP_G(d, a, b, c, 10, 0x02441453, 9);
    MD5_STEP_G(c, d, a, b, 15, 0xd8a1e681, 14);
    MD5_STEP_G(b, c, d, a, 4, 0xe7d3fbc8, 20);
    MD5_STEP_G(a, b, c, d, 9, 0x21e1cde6, 5);
    MD5_STEP_G(d, a, b, c, 14, 0xc33707d6, 9);
    MD5_STEP_G(c, d, a, b, 3, 0xf4d50d87, 14);
    MD5_STEP_G(b, c, d, a, 8, 0x455a14ed, 20);
    MD5_STEP_G(a, b, c, d, 13, 0xa9e3e905, 5);
    MD5_STEP_G(d, a, b, c, 2, 0xfcefa3f8, 9);
    MD5_STEP_G(c, d, a, b, 7, 0x676f02d9, 14);
    MD5_STEP_G(b, c, d, a, 12, 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_F
#undef MD5_H
#undef MD5_I
#undef MD5_STEP
#undef MD5_STEP_G

// 0x80 followed by 63 zero bytes, the single 1 bit that starts the padding.
constexpr unsigned char kPadding[64] = {0x80};

}  // namespace

void MD5Transform(std::uint32_t state[4], const unsigned char block[64]) { TransformBlocks(state, block, 1); }

void MD5Update(MD5Context* context, const void* input, std::uint32_t length) {
  const auto* bytes = static_cast<const unsigned char*>(input);
  // Bytes already buffered are the bit count divided by 8, modulo 64; e.g. after 70 bytes, 560 >>
  // 3 = 70 and 70 & 63 = 6.
  std::uint32_t index = (context->count[0] >> 3) & 0x3F;
  // Adds the length in bits to the 64-bit count. A wrap of the low word shows as a sum smaller
  // than the amount added and carries one. length >> 29 adds the bits that length << 3 pushed out
  // of 32.
  if ((context->count[0] += length << 3) < (length << 3)) ++context->count[1];
  context->count[1] += length >> 29;

  const std::uint32_t part = 64 - index;
  std::uint32_t i = 0;
  // Once the input fills the buffer, the buffer is transformed first and whole blocks are then
  // transformed straight from the input without copying. E.g. with index 10 and length 200, 54
  // bytes complete the buffer, (200 - 54) / 64 = 2 blocks follow and 18 bytes stay buffered.
  if (length >= part) {
    std::memcpy(context->buffer + index, bytes, part);
    TransformBlocks(context->state, context->buffer, 1);
    i = part;
    const std::uint32_t whole = (length - part) / 64;
    TransformBlocks(context->state, bytes + i, whole);
    i += whole * 64;
    index = 0;
  }
  if (length > i) std::memcpy(context->buffer + index, bytes + i, length - i);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  unsigned char bits[8];
  // The length is captured before padding, because padding through MD5Update increases count.
  StoreLe32(bits, context->count[0]);
  StoreLe32(bits + 4, context->count[1]);
  const std::uint32_t index = (context->count[0] >> 3) & 0x3F;
  // Pads so that 8 bytes remain before a block boundary, always with at least one byte. Index 55
  // takes 1 byte and index 56 takes 120 - 56 = 64, so the 8-byte length completes the block.
  const std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, padLength);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, context->state[i]);
  std::memset(context->state, 0, sizeof context->state);
  std::memset(context->count, 0, sizeof context->count);
  std::memset(context->buffer, 0, sizeof context->buffer);
}

std::string HexDigits(const unsigned char digest[16], HexCase letters) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (int i = 0; i < 16; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 15]);
  }
  return out;
}

std::string Md5HexDigits(const void* data, std::size_t size, HexCase letters) {
  MD5Context context;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // MD5Update counts in 32 bits.
  constexpr std::size_t kStep = std::size_t{1} << 30;
  // Empty data skips the loop and gives the digest of the empty message.
  for (std::size_t done = 0; done < size; done += kStep)
    MD5Update(&context, bytes + done, static_cast<std::uint32_t>(std::min(kStep, size - done)));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return HexDigits(digest, letters);
}
