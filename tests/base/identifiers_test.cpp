/*
 * Checks how GUID bytes are written as upper-case hex with a chosen separator between the byte
 * groups, that fresh GUID bytes differ between two calls, and that the adapter identifier is the
 * same on every call and is either empty or braceless GUID text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/text.h"

namespace {

TEST(GuidBytesToText, UpperCaseDigitsWithSeparatorAfterTheGroups) {
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
  // The separator goes after the 4-, 2-, 2- and 2-byte groups and never after the last 6 bytes.
  EXPECT_EQ(GuidBytesToText(bytes, "-"), "00010203-0405-0607-0809-0A0B0C0D0E0F");
  EXPECT_EQ(GuidBytesToText(bytes, ""), "000102030405060708090A0B0C0D0E0F");
  EXPECT_EQ(GuidBytesToText(bytes, "::"), "00010203::0405::0607::0809::0A0B0C0D0E0F");
  bytes[0] = 0xAB;
  EXPECT_EQ(GuidBytesToText(bytes, "").substr(0, 2), "AB");
}

TEST(NewGuidBytes, FillsFreshIdentifiers) {
  unsigned char first[16], second[16];
  // NewGuidBytes returns the buffer it was given.
  EXPECT_EQ(NewGuidBytes(first), first);
  NewGuidBytes(second);
  EXPECT_NE(GuidBytesToText(first, ""), GuidBytesToText(second, ""));
}

// Accepts 36 characters only: hyphens at positions 8, 13, 18 and 23, and digits or upper-case A to
// F everywhere else. Lower-case hex fails.
bool LooksLikeBracelessGuid(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? id[i] != '-' : !(std::isdigit(static_cast<unsigned char>(id[i])) ||
                                  (id[i] >= 'A' && id[i] <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Machines without a network adapter (containers with loopback only) get the empty identifier.
TEST(GetAdapterDeviceId, StableGuidTextOrEmpty) {
  const std::string id = GetAdapterDeviceId();
  EXPECT_EQ(GetAdapterDeviceId(), id);
  if (!id.empty()) {
    EXPECT_TRUE(LooksLikeBracelessGuid(id)) << id;
  }
}

}  // namespace
