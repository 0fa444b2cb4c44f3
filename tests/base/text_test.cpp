/*
 * Tests the UTF-8 and UTF-16 converters. Malformed UTF-8 makes the whole result empty. In the
 * other direction lone surrogates are encoded, except a high surrogate at the end, which also
 * empties the result. Both directions work in chunks. Further tests cover semicolon splitting in
 * narrow and wide text, ASCII-only case folding, and MapToJsonText's sorted, one-line, escaped
 * JSON.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a string from byte values, so cases can hold bytes above 0x7F.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

struct Utf8Case {
  const char* name;
  std::string input;
  std::u16string expected;
};

TEST(Utf8ToUtf16, ConvertsWellFormedText) {
  // The cases sit on the edges: the first value of each encoding length, both sides of the
  // surrogate range, U+FFFF, and U+10FFFF.
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii", "A", u"A"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two bytes", Bytes({0xC3, 0xA9}), u"\u00E9"},
      {"lowest three-byte", Bytes({0xE0, 0xA0, 0x80}), u"\u0800"},
      {"last before surrogates", Bytes({0xED, 0x9F, 0xBF}), u"\uD7FF"},
      {"first after surrogates", Bytes({0xEE, 0x80, 0x80}), u"\uE000"},
      {"U+FFFF", Bytes({0xEF, 0xBF, 0xBF}), std::u16string(1, char16_t{0xFFFF})},
      {"four bytes", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\xD83D\xDE00"},
      {"U+10FFFF", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\xDBFF\xDFFF"},
      {"chinese", "\xE4\xBD\xA0\xE5\xA5\xBD", u"\u4F60\u597D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << c.name;
  }
}

TEST(Utf8ToUtf16, MalformedInputEmptiesTheWholeResult) {
  // One bad sequence anywhere empties everything, valid text before it included. The cases cover
  // overlong forms, encoded surrogates, values above U+10FFFF, lead bytes that cannot start a
  // sequence, and truncated sequences.
  const std::pair<const char*, std::string> cases[] = {
      {"overlong NUL", Bytes({0xC0, 0x80})},
      {"overlong two-byte lead C1", Bytes({0xC1, 0xBF})},
      {"overlong three-byte", Bytes({0xE0, 0x80, 0x80})},
      {"overlong four-byte", Bytes({0xF0, 0x80, 0x80, 0x80})},
      {"encoded surrogate", Bytes({0xED, 0xA0, 0x80})},
      {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80})},
      {"lone continuation", Bytes({0x80})},
      {"lead F5", Bytes({0xF5, 0x80, 0x80, 0x80})},
      {"lead FF", Bytes({0xFF})},
      {"five-byte form", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
      {"cut off at the end", "abc" + Bytes({0xE4, 0xBD})},
      {"missing continuation", Bytes({0xC2, 0x41})},
      {"bad third byte", Bytes({0xE1, 0x80, 0x41})},
      {"bad fourth byte", Bytes({0xF1, 0x80, 0x80, 0x41})},
      // A lead byte with a restricted second byte still needs a continuation byte there.
      {"ASCII after ED", Bytes({0xED, 0x41, 0x80})},
      {"ASCII after F4", Bytes({0xF4, 0x41, 0x80, 0x80})},
      {"valid text before a bad byte", "hello world" + Bytes({0xFE})},
  };
  for (const auto& [name, input] : cases) {
    EXPECT_EQ(Utf8ToUtf16(input), u"") << name;
  }
}

TEST(Utf8ToUtf16, ConvertsAcrossOutputChunks) {
  std::string threeByte;
  // 10000 three-byte characters give 10000 UTF-16 units, which spread across several output
  // chunks.
  for (int i = 0; i < 10000; ++i) threeByte += "\xE4\xBD\xA0";
  EXPECT_EQ(Utf8ToUtf16(threeByte), std::u16string(10000, u'\u4F60'));

  // 4095 units fill all but one slot of the first chunk: the pair must move whole to the next one.
  const std::string straddling = std::string(4095, 'a') + "\xF0\x9F\x98\x80" + "z";
  EXPECT_EQ(Utf8ToUtf16(straddling), std::u16string(4095, u'a') + u"\xD83D\xDE00" + u"z");

  // A fault after several chunks also discards what the earlier chunks produced.
  EXPECT_EQ(Utf8ToUtf16(threeByte + "\xC0\x80"), u"");
}

struct Utf16Case {
  const char* name;
  std::u16string input;
  std::string expected;
};

TEST(Utf16ToUtf8, EncodesUnitsAndSurrogates) {
  // A lone low surrogate, or a high surrogate not followed by a low one, is written as its own
  // three-byte ED form. A high surrogate as the last unit empties the result instead.
  const Utf16Case cases[] = {
      {"empty", u"", ""},
      {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"U+007F", u"\u007F", "\x7F"},
      {"U+0080", u"\u0080", Bytes({0xC2, 0x80})},
      {"U+07FF", u"\u07FF", Bytes({0xDF, 0xBF})},
      {"U+0800", u"\u0800", Bytes({0xE0, 0xA0, 0x80})},
      {"pair", u"\xD83D\xDE00", Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"highest pair", u"\xDBFF\xDFFF", Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {"lone low surrogate", u"\xDC00", Bytes({0xED, 0xB0, 0x80})},
      {"high surrogate then letter", u"\xD800\x0041", Bytes({0xED, 0xA0, 0x80, 0x41})},
      {"two highs then low", u"\xD800\xD800\xDC00", Bytes({0xED, 0xA0, 0x80, 0xF0, 0x90, 0x80, 0x80})},
      {"high surrogate last", u"\x0041\xD800", ""},
      {"two highs last", u"\xD800\xD800", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.input), c.expected) << c.name;
  }
}

TEST(Utf16ToUtf8, HighSurrogateAtTheEndDiscardsEarlierBuffers) {
  const std::u16string longText(9000, u'\u4F60');  // 27000 bytes: several output buffers
  std::string expected;
  for (int i = 0; i < 9000; ++i) expected += "\xE4\xBD\xA0";
  EXPECT_EQ(Utf16ToUtf8(longText), expected);
  // One trailing high surrogate discards all 27000 bytes already produced.
  EXPECT_EQ(Utf16ToUtf8(longText + u"\xD83D"), "");
}

TEST(TextConversion, EveryScalarValueRoundTrips) {
  std::u16string all;
  // Builds every scalar value with the surrogate range skipped. Values above U+FFFF become pairs:
  // U+1F600 - 0x10000 = 0xF600, 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives
  // DE00.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp > 0xFFFF) {
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      all.push_back(static_cast<char16_t>(cp));
    }
  }
  const std::string utf8 = Utf16ToUtf8(all);
  ASSERT_FALSE(utf8.empty());
  EXPECT_TRUE(Utf8ToUtf16(utf8) == all);
}

TEST(SplitBySemicolon, ItemsAsALineReaderSeesThem) {
  // Empty text gives no items. A trailing semicolon adds no empty item, but ";" alone gives one
  // empty item. Empty items inside, spaces and newlines are kept. The wide splitter must give the
  // same items.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a"}},
      {";", {""}},
      {" a ; b", {" a ", " b"}},
      {"x\ny;z", {"x\ny", "z"}},
      {"http://a/;http://b/", {"http://a/", "http://b/"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SplitBySemicolon(text), expected) << text;
    std::vector<std::u16string> wideExpected;
    for (const auto& item : expected) wideExpected.push_back(Utf8ToUtf16(item));
    EXPECT_EQ(SplitWideBySemicolon(Utf8ToUtf16(text)), wideExpected) << text;
  }
}

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* name;
    std::u16string a, b;
    bool equal;
  };
  // Only A to Z and a to z fold. "@[`{" are 0x40, 0x5B, 0x60 and 0x7B, the neighbours of the
  // letters, and must not be taken as case pairs. Each case is checked in both orders.
  const Case cases[] = {
      {"a digest in both cases", u"d41d8cd98f00b204e9800998ecf8427e", u"D41D8CD98F00B204E9800998ECF8427E", true},
      {"one digit apart", u"d41d8cd98f00b204e9800998ecf8427e", u"D41D8CD98F00B204E9800998ECF8427F", false},
      {"a prefix", u"abc", u"ab", false},
      {"both empty", u"", u"", true},
      {"letters next to the ASCII ones stay apart", u"@[`{", u"`{@[", false},
      {"letters beyond ASCII are not folded", u"\u00E9", u"\u00C9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.name << ", swapped";
  }
}

TEST(MapToJsonText, OneLineInByteOrderOfKeys) {
  // An empty map gives "null". Keys are sorted by byte value, so "A" (0x41) comes before "a"
  // (0x61). Every output ends with a newline.
  EXPECT_EQ(MapToJsonText({}), "null\n");
  EXPECT_EQ(MapToJsonText({{"b", "2"}, {"a", "x"}, {"A", "1"}}), "{\"A\":\"1\",\"a\":\"x\",\"b\":\"2\"}\n");
  EXPECT_EQ(MapToJsonText({{"k", ""}}), "{\"k\":\"\"}\n");
}

TEST(MapToJsonText, EscapesAsTheSignaturesExpect) {
  const std::pair<std::string, std::string> cases[] = {
      {"quote\"back\\slash/", R"(quote\"back\\slash/)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string("\x01\x1f", 2), R"(\u0001\u001f)"},
      {"\xC3\xA9", R"(\u00e9)"},
      {"\xF0\x9F\x98\x80", R"(\ud83d\ude00)"},
      {"\xFF", R"(\ufffd)"},
  };
  for (const auto& [value, escaped] : cases) {
    // Keys and values are escaped the same way, so one value serves as both.
    EXPECT_EQ(MapToJsonText({{value, value}}), "{\"" + escaped + "\":\"" + escaped + "\"}\n") << escaped;
  }
}

}  // namespace
