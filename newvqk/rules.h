// The pure rules of the library: event names, property keys and the device id taken from hardware
// addresses. Byte-wise on UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vqk {

// 1 to 50 bytes; "a"-"z" first, then "a"-"z", "0"-"9" or "_".
bool IsValidEventName(std::string_view name);

// 1 to 50 bytes; "a"-"z" or "#" first, then "a"-"z", "0"-"9" or "_".
bool IsValidPropertyKey(std::string_view key);

// The first address of at least six bytes whose first six bytes are not all zero, as 12 lower-case hex
// digits; "000000000000" when there is none. Addresses are taken in the order given.
std::string MacAddressText(const std::vector<std::vector<unsigned char>>& hardware_addresses);

// True for exactly 12 hexadecimal digits that are not all "0".
bool IsUsableMacAddress(std::string_view text);

}  // namespace vqk
