/*
 * Checks event names and property keys against one shared byte rule, turns a list of hardware
 * addresses into a twelve-digit hex device id, and tests such an id. Both name checks go through
 * FollowsRule and differ only in whether "#" may open the text.
 */
#include "rules.h"

#include <algorithm>
#include <cstdio>

namespace vqk {
namespace {

// Counted in bytes; since every tail byte must be ASCII, any name that passes is plain ASCII.
constexpr std::size_t kMaxNameBytes = 50;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsTail(char c) { return IsLower(c) || (c >= '0' && c <= '9') || c == '_'; }

// For example, "#user_id" passes only with hash_first, "user id" fails at the space, and a 51-byte
// text fails before any byte is read.
bool FollowsRule(std::string_view text, bool hash_first) {
  if (text.empty() || text.size() > kMaxNameBytes) return false;
  if (!IsLower(text[0]) && !(hash_first && text[0] == '#')) return false;
  return std::all_of(text.begin() + 1, text.end(), IsTail);
}

}  // namespace

bool IsValidEventName(std::string_view name) { return FollowsRule(name, false); }

bool IsValidPropertyKey(std::string_view key) { return FollowsRule(key, true); }

std::string MacAddressText(const std::vector<std::vector<unsigned char>>& hardware_addresses) {
  for (const auto& address : hardware_addresses) {
    if (address.size() < 6) continue;
    // An address of six zero bytes never becomes the id; bytes past the sixth are ignored.
    if (std::all_of(address.begin(), address.begin() + 6, [](unsigned char b) { return b == 0; })) continue;
    char text[13];
    // Thirteen bytes hold the twelve digits plus the terminator.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    return text;
  }
  return "000000000000";
}

// Upper-case digits pass too, while the all-zero fallback of MacAddressText is refused.
bool IsUsableMacAddress(std::string_view text) {
  return text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         }) && text.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace vqk
