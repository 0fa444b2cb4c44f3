/*
 * Converts text strictly between UTF-8 and UTF-16 and splits ';'-separated lists. UTF-8 is decoded
 * chunk by chunk into a 4096-unit stack buffer: each lead byte gives a sequence length, the
 * sequence is checked, joined six bits at a time, corrected by an offset, then written as one or
 * two UTF-16 units. Utf8ToUtf16 repeats chunks only while a chunk stops for a full buffer, and
 * empties the result on any other stop. Utf16ToUtf8 pairs surrogates and batches encoded bytes
 * through an 8192-byte buffer. No state outlives a call.
 */
#include "base/text.h"

#include <cstdint>

namespace {

// Trailing bytes implied by a lead byte, as the reference conversion tables give them.
int TrailingBytes(unsigned char lead) {
  // Bytes below 0xC0 imply no trailing bytes, ASCII and bare continuation bytes alike; a bare
  // continuation byte is then refused by the lead test in IsLegalUtf8Sequence.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  // Leads F8-FF get counts of 4 and 5, which IsLegalUtf8Sequence refuses by length when that many
  // bytes remain.
  if (lead < 0xFC) return 4;
  return 5;
}

// Subtracted after joining the bytes six bits at a time; removes the lead and continuation marks.
// Only sequences of up to four bytes pass the legality test.
constexpr std::uint32_t kOffsetsFromUtf8[4] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u};

// Every continuation byte lies in 0x80-0xBF; the second byte's range is narrowed further after E0, ED,
// F0 and F4 so that overlong forms, surrogates and values above U+10FFFF are refused.
bool IsLegalUtf8Sequence(const unsigned char* source, int length) {
  if (length < 1 || length > 4) return false;
  // Continuation bytes are tested from the last one back; each must have the form 10xxxxxx.
  if (length == 4 && (source[3] < 0x80 || source[3] > 0xBF)) return false;
  if (length >= 3 && (source[2] < 0x80 || source[2] > 0xBF)) return false;
  if (length >= 2) {
    const unsigned char second = source[1];
    if (second < 0x80 || second > 0xBF) return false;
    switch (source[0]) {
      case 0xE0: if (second < 0xA0) return false; break;
      case 0xED: if (second > 0x9F) return false; break;
      case 0xF0: if (second < 0x90) return false; break;
      case 0xF4: if (second > 0x8F) return false; break;
      default: break;
    }
  }
  const unsigned char lead = source[0];
  // 80-BF cannot lead, C0 and C1 could only start overlong two-byte forms, and leads above F4
  // start values beyond U+10FFFF.
  if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4) return false;
  return true;
}

enum ChunkResult { kConsumed = 0, kSourceExhausted = 1, kTargetExhausted = 2, kSourceIllegal = 3 };

ChunkResult ConvertUtf8ToUtf16Chunk(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                                    char16_t** targetStart, char16_t* targetEnd) {
  const unsigned char* source = *sourceStart;
  char16_t* target = *targetStart;
  ChunkResult result = kConsumed;
  while (source < sourceEnd) {
    const int trailing = TrailingBytes(*source);
    // A sequence needs trailing + 1 bytes; for E2 82 at the very end, trailing is 2 and only 2
    // bytes remain, so the chunk stops with source still pointing at E2.
    if (trailing >= sourceEnd - source) {
      result = kSourceExhausted;
      break;
    }
    if (!IsLegalUtf8Sequence(source, trailing + 1)) {
      result = kSourceIllegal;
      break;
    }
    // For E2 82 AC: ((0xE2 << 6) + 0x82) << 6 + 0xAC is 0xE412C, and subtracting 0xE2080 leaves
    // 0x20AC.
    std::uint32_t ch = 0;
    for (int i = 0; i <= trailing; ++i) {
      ch = (ch << 6) + source[i];
    }
    ch -= kOffsetsFromUtf8[trailing];
    const int units = ch > 0xFFFF ? 2 : 1;
    // Room is checked before writing, so a surrogate pair is never split; source is not advanced,
    // so the next chunk restarts at this sequence.
    if (targetEnd - target < units) {
      result = kTargetExhausted;
      break;
    }
    // The legality test lets no surrogate and nothing above U+10FFFF through.
    if (units == 2) {
      // For U+1F600: 0xF600 >> 10 is 0x3D and 0xF600 & 0x3FF is 0x200, giving D83D DE00.
      ch -= 0x10000;
      *target++ = static_cast<char16_t>(0xD800 + (ch >> 10));
      *target++ = static_cast<char16_t>(0xDC00 + (ch & 0x3FF));
    } else {
      *target++ = static_cast<char16_t>(ch);
    }
    source += trailing + 1;
  }
  *sourceStart = source;
  *targetStart = target;
  // Both pointers are written back on every result, so the caller sees how far the chunk got.
  return result;
}

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes value (at most 0x10FFFF) as UTF-8 into out, returning the number of bytes (1 to 4).
int EncodeUtf8(std::uint32_t value, char* out) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (value < 0x800) {
    out[0] = static_cast<char>(0xC0 | (value >> 6));
    out[1] = static_cast<char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (value >> 12));
    out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (value & 0x3F));
    return 3;
  }
  // Since value is at most 0x10FFFF, value >> 18 is at most 4 and the lead byte at most F4.
  out[0] = static_cast<char>(0xF0 | (value >> 18));
  out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (value & 0x3F));
  return 4;
}

// Same items as reading the text with std::getline and ';' as the line end, for either width.
template <typename Char>
std::vector<std::basic_string<Char>> SplitAtSemicolons(const std::basic_string<Char>& text) {
  std::vector<std::basic_string<Char>> items;
  std::size_t start = 0;
  // The loop stops once start reaches the end, so a trailing ';' adds no empty item, while "a;;b"
  // gives "a", "" and "b".
  while (start < text.size()) {
    const std::size_t end = text.find(static_cast<Char>(';'), start);
    if (end == std::basic_string<Char>::npos) {
      items.push_back(text.substr(start));
      break;
    }
    items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

}  // namespace

std::u16string Utf8ToUtf16(const char* data, std::size_t length) {
  std::u16string result;
  // Null data is treated like empty input.
  if (data == nullptr || length == 0) return result;
  const auto* source = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const sourceEnd = source + length;
  char16_t buffer[4096];
  for (;;) {
    char16_t* target = buffer;
    const ChunkResult code = ConvertUtf8ToUtf16Chunk(&source, sourceEnd, &target, buffer + 4096);
    result.append(buffer, target);
    if (code == kConsumed) return result;
    // Cut-off or illegal input discards everything, including chunks already appended.
    if (code != kTargetExhausted) {
      result.clear();
      return result;
    }
  }
}

std::string Utf16ToUtf8(const char16_t* data, std::size_t length) {
  std::string result;
  if (data == nullptr || length == 0) return result;
  char buffer[8192];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t value = data[i];
    if (IsHighSurrogate(value)) {
      // A high surrogate as the last unit empties the whole result.
      if (i + 1 == length) {
        result.clear();
        return result;
      }
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; without a following low
      // surrogate, the high unit is encoded alone in three bytes.
      if (IsLowSurrogate(data[i + 1])) {
        value = 0x10000 + ((value - 0xD800) << 10) + (data[i + 1] - 0xDC00u);
        ++i;
      }
    }
    char bytes[4];
    const int count = EncodeUtf8(value, bytes);
    // The buffer is flushed before a sequence that would not fit, so no sequence is split across
    // appends.
    if (used + count > sizeof buffer) {
      result.append(buffer, used);
      used = 0;
    }
    for (int b = 0; b < count; ++b) buffer[used++] = bytes[b];
  }
  result.append(buffer, used);
  return result;
}

std::vector<std::string> SplitBySemicolon(const std::string& text) { return SplitAtSemicolons(text); }

std::vector<std::u16string> SplitWideBySemicolon(const std::u16string& text) {
  return SplitAtSemicolons(text);
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  // Only A-Z are folded; every other unit, including non-ASCII letters, must match exactly.
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  // The size test comes first, so the three-argument std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}
