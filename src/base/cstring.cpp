// Lenient conversions and the tokenizer of the wide-string code.
#include <cstdint>
#include <cwctype>

#include "base/text.h"

namespace {

// A code point above 0xFFFF becomes a surrogate pair. For U+1F600, 0xF600 remains after
// subtracting 0x10000, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendCodePoint(std::uint32_t cp, CString* out) {
  if (cp > 0xFFFF) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

// Decodes well-formed UTF-8 and replaces each maximal ill-formed subpart by one U+FFFD.
CString DecodeUtf8Lenient(const unsigned char* p, const unsigned char* end) {
  CString out;
  // Never more units than bytes: one allocation, where growing a large text would copy it again and again.
  out.reserve(static_cast<std::size_t>(end - p));
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out.push_back(lead);
      ++p;
      continue;
    }
    int trailing = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      cp = lead & 0x0F;
      // E0 needs a second byte of A0 or more, which excludes overlong forms. ED stops at 9F, so
      // the surrogates D800 to DFFF are never produced.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      cp = lead & 0x07;
      // F0 needs 90 or more, which excludes overlong forms. F4 stops at 8F, which keeps code
      // points at or below 0x10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Lead bytes 80 to C1 and F5 to FF start no well-formed sequence, and each becomes one
      // U+FFFD.
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    const unsigned char* q = p + 1;
    bool complete = true;
    for (int i = 0; i < trailing; ++i, ++q) {
      const unsigned char lo = i == 0 ? low : 0x80;
      const unsigned char hi = i == 0 ? high : 0xBF;
      // A missing or out-of-range byte ends the sequence with q pointing at it. That byte is then
      // read again as a new lead, which yields one U+FFFD per maximal ill-formed subpart, e.g. E2
      // 82 41 gives U+FFFD and then 'A'.
      if (q == end || *q < lo || *q > hi) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (*q & 0x3F);
    }
    if (complete) {
      AppendCodePoint(cp, &out);
    } else {
      out.push_back(0xFFFD);
    }
    p = q;
  }
  return out;
}

// std::iswspace classifies by the current C locale.
bool IsWideSpace(char16_t unit) { return std::iswspace(static_cast<wint_t>(unit)) != 0; }

}  // namespace

// Reads up to the terminating NUL. The result is false only for a null pointer, since decoding
// replaces ill-formed bytes rather than failing.
bool Utf8PtrToCString(const char* text, CString* out) {
  if (text == nullptr || out == nullptr) return false;
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  *out = DecodeUtf8Lenient(begin, begin + std::char_traits<char>::length(text));
  return true;
}

// Reads exactly length bytes, so embedded NUL bytes are decoded too.
bool Utf8PtrToCString(const char* text, std::size_t length, CString* out) {
  if (text == nullptr || out == nullptr) return false;
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  *out = DecodeUtf8Lenient(begin, begin + length);
  return true;
}

bool Utf16ToUtf8CString(const char16_t* text, std::string* out) {
  if (text == nullptr || out == nullptr) return false;
  // With every unpaired surrogate replaced, the strict encoder writes exactly the lenient bytes.
  CString units(text);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high surrogate followed by a low one is a valid pair and both are kept; the increment
    // skips the low half.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      units[i] = 0xFFFD;
    }
  }
  *out = Utf16ToUtf8(units);
  return true;
}

// Tokens are the runs between delimiter characters, trimmed of wide white space, and adjacent
// delimiters yield no token between them. The loop returns true at the first token that is empty
// after trimming. That is also how the end of the text is reached: start is npos there, so the
// token stays empty.
bool SplitCString(CString text, CString delimiters, std::vector<CString>* out) {
  if (out == nullptr) return false;
  std::size_t position = 0;
  for (;;) {
    const std::size_t start = text.find_first_not_of(delimiters, position);
    CString token;
    if (start != CString::npos) {
      std::size_t end = text.find_first_of(delimiters, start);
      if (end == CString::npos) end = text.size();
      token = text.substr(start, end - start);
      // Moves past the delimiter that ended the token, or stays at the end when the token reached
      // it.
      position = end == text.size() ? end : end + 1;
    }
    std::size_t first = 0, last = token.size();
    while (first < last && IsWideSpace(token[first])) ++first;
    while (last > first && IsWideSpace(token[last - 1])) --last;
    if (first == last) return true;
    out->push_back(token.substr(first, last - first));
  }
}
