/*
 * Checks the base64 helpers against fixed vectors, strict-decoding refusals and a round trip over
 * every length from 0 to 300. Each vector goes through the string encoder, the buffer encoder and
 * the decoder, so all three must agree on the alphabet and the padding.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    const int length = static_cast<int>(bytes.size());
    EXPECT_EQ(Base64EncodeBytes(U(bytes), length), text);

    // The buffer holds 16 bytes and the longest case needs 8 characters. It is filled with '#' so
    // that the check below notices any terminator written after the text.
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    int written = -1;
    Base64Encode(buffer, &written, U(bytes), length);
    EXPECT_EQ(std::string(buffer, written), text);
    EXPECT_EQ(buffer[written], '#') << "no terminator written";

    // The output starts as "old", so a decoder that appended instead of replacing would fail the
    // comparison.
    std::string decoded = "old";
    EXPECT_TRUE(Base64Decode(text, &decoded));
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(Base64, StrictDecodeRejectsAndLeavesTheOutput) {
  const std::string cases[] = {
      "Zg",       "Zm8",         "Zm9vY",      // length not a multiple of 4
      "Zm9 ",     "Zm9v\nYmFy",  "Zm9v Zm9v",  // white space and line breaks
      "-_-_",     "Zm9v-w==",                  // URL-safe alphabet
      "Z===",     "====",                      // a third '=' is not padding
      "Zm=v",     "Zg==Zg==",                  // '=' inside
      "Zm-=",     "Zm9vYm*=",   "Zm\xFF=",     // bad third character of a padded last group
      "Zm9\xFF",  std::string("Zm9\0", 4),
  };
  for (const std::string& input : cases) {
    std::string out = "old";
    // A refused input must return false and leave the output exactly as it was.
    EXPECT_FALSE(Base64Decode(input, &out)) << input;
    EXPECT_EQ(out, "old");
  }
  unsigned char raw[8];
  // Base64DecodeRaw returns a byte count: 0 for empty input and -1 for a length that is not a
  // multiple of 4.
  EXPECT_EQ(Base64DecodeRaw(raw, "", 0), 0);
  EXPECT_EQ(Base64DecodeRaw(raw, "Zm9vY", 5), -1);
}

TEST(Base64, IgnoresTheUnusedBitsOfTheLastCharacter) {
  std::string out;
  // 'Z' is 25 and 'h' is 33. The first byte is 25*4 + 33/16 = 102, which is 'f'. The low four bits
  // of 33 have no byte to go into, so they are dropped and not checked.
  EXPECT_TRUE(Base64Decode("Zh==", &out));
  EXPECT_EQ(out, "f");
  EXPECT_TRUE(Base64Decode("Zm9=", &out));
  EXPECT_EQ(out, "fo");
}

TEST(Base64, EncodedTextRoundTrips) {
  std::string bytes;
  for (int length = 0; length <= 300; ++length) {
    const std::string text = Base64EncodeBytes(U(bytes), length);
    // Every 3 bytes, or part of 3, become 4 characters. For example, 4 bytes give (4+2)/3*4 = 8
    // characters.
    ASSERT_EQ(text.size(), static_cast<std::size_t>((length + 2) / 3 * 4));
    std::string decoded;
    ASSERT_TRUE(Base64Decode(text, &decoded)) << text;
    ASSERT_EQ(decoded, bytes);
    // Encoding the decoded bytes again must reproduce the same text.
    EXPECT_EQ(Base64EncodeBytes(U(decoded), static_cast<int>(decoded.size())), text);
    // Each round appends one byte, so every length tests a longer prefix of the same sequence.
    bytes.push_back(static_cast<char>(length * 37 + 11));
  }
}

}  // namespace
