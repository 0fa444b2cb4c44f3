/*
 * Converts bytes to and from standard base64 text. Encoding packs each group of three bytes into a
 * 24-bit value and writes its four 6-bit parts as alphabet characters, with '=' padding after a
 * last group of one or two bytes. Decoding reverses this through a table built at compile time.
 * The raw functions write into buffers sized by the caller, and the string wrappers size those
 * buffers and then trim them to the reported length.
 */
#include "base/base64.h"

#include <array>
#include <climits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte starts at -1, so '=', white space and any other byte outside the alphabet decode as
// invalid; only the 64 alphabet characters get their index 0 to 63.
constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}

constexpr std::array<signed char, 256> kDecode = MakeDecodeTable();

// Four characters for each started group of three bytes, e.g. 5 bytes give (5 + 2) / 3 * 4 = 8.
int EncodedLength(int length) { return length <= 0 ? 0 : (length + 2) / 3 * 4; }

}  // namespace

void Base64Encode(char* out, int* outLength, const unsigned char* data, int length) {
  int o = 0;
  int i = 0;
  for (; i + 3 <= length; i += 3) {
    // E.g. "Man" (0x4D 0x61 0x6E) gives 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 write
    // "TWFu".
    const unsigned triple = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out[o++] = kAlphabet[triple >> 18];
    out[o++] = kAlphabet[(triple >> 12) & 0x3F];
    out[o++] = kAlphabet[(triple >> 6) & 0x3F];
    out[o++] = kAlphabet[triple & 0x3F];
  }
  const int rest = length - i;
  // One leftover byte gives two characters and "==", e.g. "M" gives "TQ==". A length of 0 or below
  // writes nothing.
  if (rest == 1) {
    out[o++] = kAlphabet[data[i] >> 2];
    out[o++] = kAlphabet[(data[i] & 0x03) << 4];
    out[o++] = '=';
    out[o++] = '=';
  } else if (rest == 2) {
    out[o++] = kAlphabet[data[i] >> 2];
    out[o++] = kAlphabet[((data[i] & 0x03) << 4) | (data[i + 1] >> 4)];
    out[o++] = kAlphabet[(data[i + 1] & 0x0F) << 2];
    out[o++] = '=';
  }
  *outLength = o;
}

std::string Base64EncodeBytes(const unsigned char* data, int length) {
  std::string text(EncodedLength(length), '\0');
  int written = 0;
  Base64Encode(text.data(), &written, data, length);
  text.resize(written);
  return text;
}

int Base64DecodeRaw(unsigned char* out, const char* text, int length) {
  if (length == 0) return 0;
  if (length < 4 || length % 4 != 0) return -1;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  int count = length;
  // Up to two trailing '=' are left out of the count. A '=' anywhere else reaches the table, maps
  // to -1 and fails the text.
  if (in[count - 1] == '=') {
    --count;
    if (in[count - 1] == '=') --count;
  }
  int o = 0;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const int a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    // Valid values are 0 to 63, so the OR is negative exactly when one of them is -1.
    if ((a | b | c | d) < 0) return -1;
    out[o++] = static_cast<unsigned char>((a << 2) | (b >> 4));
    out[o++] = static_cast<unsigned char>((b << 4) | (c >> 2));
    out[o++] = static_cast<unsigned char>((c << 6) | d);
  }
  const int rest = count - i;  // 0, 2 or 3
  if (rest >= 2) {
    const int a = kDecode[in[i]], b = kDecode[in[i + 1]];
    const int c = rest == 3 ? kDecode[in[i + 2]] : 0;
    if ((a | b | c) < 0) return -1;
    out[o++] = static_cast<unsigned char>((a << 2) | (b >> 4));
    if (rest == 3) out[o++] = static_cast<unsigned char>((b << 4) | (c >> 2));
  }
  return o;
}

bool Base64Decode(const std::string& text, std::string* out) {
  if (out == nullptr) return false;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(text.size());
  // Decoding writes at most three bytes per four characters, so this buffer holds any result. It
  // is swapped into *out only on success.
  std::string bytes(length / 4 * 3 + 2, '\0');
  const int written = Base64DecodeRaw(reinterpret_cast<unsigned char*>(bytes.data()), text.data(), length);
  if (written < 0) return false;
  bytes.resize(written);
  out->swap(bytes);
  return true;
}
