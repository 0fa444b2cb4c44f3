// The device id taken from hardware addresses (the machine's own adapters cannot be chosen by a test).
#include <gtest/gtest.h>

#include "rules.h"

namespace vqk {
namespace {

using Address = std::vector<unsigned char>;

// The first adapter with at least six bytes whose first six are not all zero gives those six as
// lowercase hex; with none, twelve zeros. In the longer-address case the first adapter's leading
// six bytes are zero, so the second gives 010203040506.
TEST(NewvqkRules, MacAddressTakesTheFirstUsableAdapter) {
  struct MacCase {
    const char* label;
    std::vector<Address> adapters;
    std::string expected;
  };
  const std::vector<MacCase> cases = {
      {"first usable", {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {0x02, 0, 0, 0, 0, 1}}, "001a2b3c4d5e"},
      {"all-zero address skipped", {{0, 0, 0, 0, 0, 0}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}, "001a2b3c4d5e"},
      {"short addresses skipped", {{0x01, 0x02}, {}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}}, "aabbccddeeff"},
      {"only short addresses", {{0x01, 0x02, 0x03, 0x04, 0x05}, {}}, "000000000000"},
      {"longer address: first six bytes", {{0, 0, 0, 0, 0, 0, 0x11, 0x22}, {1, 2, 3, 4, 5, 6, 7, 8}},
       "010203040506"},
      {"no adapters", {}, "000000000000"},
  };
  for (const MacCase& c : cases) EXPECT_EQ(MacAddressText(c.adapters), c.expected) << c.label;
}

// Exactly twelve hex digits in either case, not all zero. Separators, a wrong length or a non-hex
// digit are refused.
TEST(NewvqkRules, OnlyNonZeroTwelveHexDigitsServeAsDeviceId) {
  for (const char* usable : {"001a2b3c4d5e", "00000000000f", "AABBCCDDEEFF"}) {
    EXPECT_TRUE(IsUsableMacAddress(usable)) << usable;
  }
  for (const char* unusable : {"000000000000", "001a2b3c4d5", "001a2b3c4d5e0", "001a2b3c4d5g", "", "00:1a:2b:3c"}) {
    EXPECT_FALSE(IsUsableMacAddress(unusable)) << unusable;
  }
}

}  // namespace
}  // namespace vqk
