// Text conversion between UTF-8 (narrow, std::string) and UTF-16 (wide, std::u16string), list
// splitters, identifiers and the one-line JSON text of a string map.
//
// Two conversion pairs exist on purpose:
//  - Utf8ToUtf16 / Utf16ToUtf8 are the launcher's strict pair: malformed UTF-8 gives an empty result;
//    UTF-16 that ends in a high surrogate gives an empty result, other unpaired surrogates are written
//    in their own three-byte form.
//  - Utf8PtrToCString / Utf16ToUtf8CString are lenient: bad input becomes U+FFFD. The manifest and
//    pre-download list code relies on that.
// None of these functions keeps state or takes a lock; any thread may call them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The wide string type of the manifest, pre-download list and text-file code.
using CString = std::u16string;

// Strict UTF-8 -> UTF-16. Empty for empty input and for any malformed or cut-off sequence, however much
// valid text came before it. Embedded NUL bytes pass through as U+0000.
std::u16string Utf8ToUtf16(const char* data, std::size_t length);
inline std::u16string Utf8ToUtf16(std::string_view text) { return Utf8ToUtf16(text.data(), text.size()); }

// UTF-16 -> UTF-8. Empty for empty input and for input whose last unit is a high surrogate; any other
// unpaired surrogate is written as the three-byte form of its own value.
std::string Utf16ToUtf8(const char16_t* data, std::size_t length);
inline std::string Utf16ToUtf8(std::u16string_view text) { return Utf16ToUtf8(text.data(), text.size()); }

// Items separated by ';' as a line reader would see them with ';' as the line end: no item for empty
// text, no empty last item after a trailing ';', an empty item between two ';'. Nothing is trimmed.
std::vector<std::string> SplitBySemicolon(const std::string& text);
std::vector<std::u16string> SplitWideBySemicolon(const std::u16string& text);

// Fills 16 bytes with a fresh random identifier, in the order in which it is printed; returns bytes.
unsigned char* NewGuidBytes(unsigned char* bytes);

// Each byte as two upper-case hex digits; separator after the 4th, 6th, 8th and 10th byte.
std::string GuidBytesToText(const unsigned char* bytes, const std::string& separator);

// The machine's device identifier: 36 upper-case GUID characters made from the hardware address of the
// first network adapter (device-backed ones before virtual ones, loopback never); empty when none
// qualifies. Stable from run to run while that adapter stays first.
std::string GetAdapterDeviceId();

// One-line JSON object of the map's entries as strings, in key order, followed by "\n"; an empty map
// gives "null\n".
std::string MapToJsonText(const std::map<std::string, std::string>& map);

// Lenient UTF-8 (NUL-terminated) -> UTF-16: ill-formed sequences become U+FFFD. False when a pointer is
// null; out is then untouched.
bool Utf8PtrToCString(const char* text, CString* out);
// The same over exactly length bytes: NUL bytes are kept as U+0000, so a reader can see them.
bool Utf8PtrToCString(const char* text, std::size_t length, CString* out);

// Lenient UTF-16 (NUL-terminated) -> UTF-8: unpaired surrogates become U+FFFD (EF BF BD). False when a
// pointer is null; out is then untouched.
bool Utf16ToUtf8CString(const char16_t* text, std::string* out);

// Equal but for the case of ASCII letters: manifests spell MD5 digests in either case, and part-file
// names and extensions are matched the same way.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// Appends to *out the trimmed tokens of text between runs of any of the delimiter characters. Stops at
// the first token that is empty after trimming. False only when out is null.
bool SplitCString(CString text, CString delimiters, std::vector<CString>* out);
