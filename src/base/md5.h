// MD5 message digest (RFC 1321): a caller-owned context fed by MD5Update and closed by MD5Final.
//
//   MD5Context context;               // starts at the RFC's initial words
//   MD5Update(&context, data, size);  // any number of times
//   MD5Final(digest, &context);       // 16 bytes; the context is zero afterwards
//
// No shared state: any number of threads may hash at once, each with its own context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MD5Context {
  std::uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  std::uint32_t count[2] = {0, 0};  // message length in bits modulo 2^64, low word first
  unsigned char buffer[64] = {};    // bytes of the block not yet transformed
};

// Adds length bytes to the message and transforms every block that becomes complete.
void MD5Update(MD5Context* context, const void* input, std::uint32_t length);

// Pads the message, writes the 16-byte digest and sets every field of the context to zero; assign a
// fresh MD5Context{} before reusing it.
void MD5Final(unsigned char digest[16], MD5Context* context);

// The RFC 1321 compression function on one 64-byte block.
void MD5Transform(std::uint32_t state[4], const unsigned char block[64]);

// Letters of hexadecimal digits: manifests write upper case, signatures and package checks lower.
enum class HexCase { kLower, kUpper };

// The 16-byte digest as 32 hexadecimal digits.
std::string HexDigits(const unsigned char digest[16], HexCase letters);

// The MD5 of size bytes at data as 32 hexadecimal digits.
std::string Md5HexDigits(const void* data, std::size_t size, HexCase letters);
