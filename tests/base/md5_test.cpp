/*
 * Tests the MD5 functions on the standard vectors, on lengths around the padding edges of a
 * 64-byte block, on arbitrary splits across updates, on the carry of the bit counter, on the
 * zeroing done by MD5Final, and on one raw MD5Transform call.
 */
#include "base/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Digests are compared as lower-case hex digits.
std::string Md5Hex(const std::string& message) { return Md5HexDigits(message.data(), message.size(), HexCase::kLower); }

// Bytes i % 251: no period that lines up with the 64-byte block.
std::string Pattern(std::size_t length) {
  std::string message(length, '\0');
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<char>(i % 251);
  return message;
}

TEST(MD5, Rfc1321TestSuite) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [message, digest] : cases) {
    EXPECT_EQ(Md5Hex(message), digest) << '"' << message << '"';
  }
}

TEST(MD5, PaddingPathsAroundTheBlockEdge) {
  // 55 bytes is the longest message whose 0x80 byte and 8-byte length still fit in one block,
  // since 55 + 1 + 8 = 64. At 56 bytes the length moves to a second block. Lengths 119 and 120
  // repeat the same edge one block later.
  const std::pair<std::size_t, const char*> cases[] = {
      {55, "6912ee65fff2d9f9ce2508cddf8bcda0"},  {56, "51fdd1acda72405dfdfa03fcb85896d7"},
      {63, "48a6295221902e8e0938f773a7185e72"},  {64, "b2d3f56bc197fd985d5965079b5e7148"},
      {65, "8bd7053801c768420faf816fadba971c"},  {119, "1c772251899a7ff007400b888d6b2042"},
      {120, "b7ba1efc6022e9ed272f00b8831e26e6"}, {128, "37eff01866ba3f538421b30b7cbefcac"},
  };
  for (const auto& [length, digest] : cases) {
    EXPECT_EQ(Md5Hex(Pattern(length)), digest) << length << " bytes";
  }
  // A million bytes passes through many full blocks before the final padding.
  EXPECT_EQ(Md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
  // Manifests write the same digits in upper case.
  const std::string abc = "abc";
  EXPECT_EQ(Md5HexDigits(abc.data(), abc.size(), HexCase::kUpper), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(MD5, ZeroUpdatesAndEmptyUpdatesGiveTheEmptyDigest) {
  // A default-constructed context must already hold the start state. A final call with no updates
  // gives the digest of the empty message.
  MD5Context none;
  unsigned char digest[16];
  MD5Final(digest, &none);
  EXPECT_EQ(HexDigits(digest, HexCase::kLower), "d41d8cd98f00b204e9800998ecf8427e");

  MD5Context empty;
  // A null pointer with length 0 must be accepted and add nothing.
  MD5Update(&empty, nullptr, 0);
  MD5Update(&empty, "", 0);
  MD5Final(digest, &empty);
  EXPECT_EQ(HexDigits(digest, HexCase::kLower), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5, AnySplitOfTheInputGivesTheSameDigest) {
  const std::string message = Pattern(300);
  const std::string whole = Md5Hex(message);
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    for (std::size_t second : {std::size_t{1}, std::size_t{64}, std::size_t{130}}) {
      // The second cut is one, 64 or 130 bytes after the first and is clamped to the message end.
      // Together the cuts split buffered partial blocks at every offset.
      const std::size_t cut2 = std::min(message.size(), cut + second);
      MD5Context context;
      MD5Update(&context, message.data(), static_cast<std::uint32_t>(cut));
      MD5Update(&context, message.data() + cut, static_cast<std::uint32_t>(cut2 - cut));
      MD5Update(&context, message.data() + cut2, static_cast<std::uint32_t>(message.size() - cut2));
      unsigned char digest[16];
      MD5Final(digest, &context);
      ASSERT_EQ(HexDigits(digest, HexCase::kLower), whole) << "cuts at " << cut << " and " << cut2;
    }
  }
}

TEST(MD5, BitCountCarriesIntoTheHighWord) {
  MD5Context context;
  // count[0] counts bits. 0xFFFFFFF8 plus the 8 bits of one byte wraps to 0, and 1 carries into
  // count[1].
  context.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
  MD5Update(&context, "x", 1);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 1u);
}

TEST(MD5, FinalLeavesTheContextZero) {
  MD5Context context;
  MD5Update(&context, "abc", 3);
  unsigned char digest[16];
  MD5Final(digest, &context);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&context);
  // Every byte of the context must be zero after MD5Final, the count and buffer as well as the
  // state.
  for (std::size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;

  // Assigning a fresh context restores the start state, so hashing works again afterwards.
  context = MD5Context{};  // reusable once initialised again
  MD5Update(&context, "abc", 3);
  MD5Final(digest, &context);
  EXPECT_EQ(HexDigits(digest, HexCase::kLower), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, TransformOfThePaddedEmptyMessage) {
  // 0x80 followed by zeros, including a zero length field, is the padded empty message. One
  // transform from the start state must therefore give the empty digest.
  unsigned char block[64] = {0x80};
  MD5Context context;
  MD5Transform(context.state, block);
  unsigned char digest[16];
  for (int i = 0; i < 4; ++i) {
    // Each state word is written low byte first, which gives MD5's little-endian digest order.
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<unsigned char>(context.state[i] >> (8 * b));
  }
  EXPECT_EQ(HexDigits(digest, HexCase::kLower), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
