/*
 * Tests the CString conversions and SplitCString. The UTF-8 and UTF-16 converters replace
 * ill-formed input with U+FFFD instead of failing. Both return false on a null pointer and write
 * nothing. SplitCString appends trimmed tokens to an existing list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace {

TEST(Utf8PtrToCString, ReplacesIllFormedSequences) {
  // A cut-off but valid prefix such as E4 BD becomes one U+FFFD. ED A0 can begin no valid
  // sequence, so each of ED A0 80 is replaced on its own and gives three. C0 80 likewise gives
  // two.
  const std::pair<const char*, std::u16string> cases[] = {
      {"", u""},
      {"\xC3\xA9", u"\u00E9"},
      {"\xFF", u"\uFFFD"},
      {"a\xFF" "b", u"a\uFFFD" "b"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"x\xE4\xBD", u"x\uFFFD"},            // cut-off character: one replacement
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate: no valid prefix
      {"\xC0\x80", u"\uFFFD\uFFFD"},
      {"\xE4\xBD" "A", u"\uFFFD" "A"},
  };
  for (const auto& [input, expected] : cases) {
    // The output starts as "old", so the conversion must replace the old value and not append to
    // it.
    CString out = u"old";
    EXPECT_TRUE(Utf8PtrToCString(input, &out));
    EXPECT_EQ(out, expected);
  }
}

TEST(Utf16ToUtf8CString, ReplacesUnpairedSurrogates) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""},
      {u"\u00E9", "\xC3\xA9"},
      {u"\xD800", "\xEF\xBF\xBD"},
      {u"a\xDC00" "b", "a\xEF\xBF\xBD" "b"},
      {u"\xD800\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {u"\u6E38\u620F\u542F\u52A8\u5668", "\xE6\xB8\xB8\xE6\x88\x8F\xE5\x90\xAF\xE5\x8A\xA8\xE5\x99\xA8"},
  };
  for (const auto& [input, expected] : cases) {
    std::string out = "old";
    EXPECT_TRUE(Utf16ToUtf8CString(input.c_str(), &out));
    EXPECT_EQ(out, expected);
  }
}

TEST(CStringConversions, NullPointersFailWithoutTouchingTheOutput) {
  CString wide = u"keep";
  std::string narrow = "keep";
  // A null pointer on either side returns false, and the other argument keeps its value.
  EXPECT_FALSE(Utf8PtrToCString(nullptr, &wide));
  EXPECT_FALSE(Utf8PtrToCString("x", nullptr));
  EXPECT_FALSE(Utf16ToUtf8CString(nullptr, &narrow));
  EXPECT_FALSE(Utf16ToUtf8CString(u"x", nullptr));
  EXPECT_EQ(wide, u"keep");
  EXPECT_EQ(narrow, "keep");
}

TEST(SplitCString, TrimmedTokensBetweenDelimiterRuns) {
  struct Case {
    CString text, delimiters;
    std::vector<CString> expected;
  };
  // A run of delimiters counts as one. Tokens are trimmed of spaces and tabs, and empty text gives
  // no tokens. In "x,  ,y" the blank token stops the split, so "y" is lost. A tab inside a token
  // is kept.
  const Case cases[] = {
      {u"one\r\n\r\ntwo\r\n", u"\r\n", {u"one", u"two"}},
      {u"a=b=c", u"=", {u"a", u"b", u"c"}},
      {u" a = b ", u"=", {u"a", u"b"}},
      {u"path==md5", u"=", {u"path", u"md5"}},
      {u"==a==", u"=", {u"a"}},
      {u"", u"=", {}},
      {u"===", u"=", {}},
      {u"x,  ,y", u",", {u"x"}},       // a blank token ends the split
      {u"a\tb", u",", {u"a\tb"}},
      {u"\t lone \t", u",", {u"lone"}},
  };
  for (const auto& c : cases) {
    std::vector<CString> out;
    EXPECT_TRUE(SplitCString(c.text, c.delimiters, &out));
    EXPECT_EQ(out, c.expected) << Utf16ToUtf8(c.text);
  }
}

TEST(SplitCString, AppendsToTheListAndRefusesNoList) {
  // The list already holds an entry, and the new tokens are appended after it. Passing no list is
  // refused.
  std::vector<CString> out = {u"kept"};
  EXPECT_TRUE(SplitCString(u"a;b", u";", &out));
  EXPECT_EQ(out, (std::vector<CString>{u"kept", u"a", u"b"}));
  EXPECT_FALSE(SplitCString(u"a;b", u";", nullptr));
}

}  // namespace
