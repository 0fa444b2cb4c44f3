// Which addresses the settings key "url" may put in place of the page in the data folder.
#include <gtest/gtest.h>

#include "mainwnd/page_address.h"

namespace {

// Default appends "dist/index.html" to the data folder, which ends in "/", and turns it into a
// file URL; a blank in the path is expected as %20.
TEST(PageAddressTest, DefaultIsTheCopiedPage) {
  EXPECT_EQ(PageAddress::Default(u"/home/u/.local/share/quorZivazed/Ostralin/"),
            u"file:///home/u/.local/share/quorZivazed/Ostralin/dist/index.html");
  EXPECT_EQ(PageAddress::Default(u"/tmp/a b/"), u"file:///tmp/a%20b/dist/index.html");
}

TEST(PageAddressTest, OverrideTable) {
  const std::u16string data = u"/tmp/quor-data/Ostralin/";
  struct Case {
    const char* name;
    std::u16string url;
    bool allowed;
  };
  const Case cases[] = {
      {"page inside the data folder", u"file:///tmp/quor-data/Ostralin/dist/dev.html", true},
      {"deeper inside", u"file:///tmp/quor-data/Ostralin/x/y/z.html", true},
      {"loopback http", u"http://127.0.0.1:8080/index.html", true},
      {"loopback https", u"https://localhost/index.html", true},
      {"loopback v6", u"http://[::1]:9000/", true},
      {"empty", u"", false},
      {"remote site", u"https://example.com/", false},
      {"remote site with a loopback user part", u"http://127.0.0.1@example.com/", false},
      {"loopback with credentials", u"http://user:pw@127.0.0.1/", false},
      {"file outside the data folder", u"file:///etc/passwd", false},
      {"dot-dot out of the data folder", u"file:///tmp/quor-data/Ostralin/../other/index.html", false},
      {"sibling sharing the prefix", u"file:///tmp/quor-data/Ostralin2/index.html", false},
      {"the data folder itself", u"file:///tmp/quor-data/Ostralin/", false},
      {"file on a remote host", u"file://example.com/tmp/quor-data/Ostralin/a.html", false},
      {"other scheme", u"javascript:alert(1)", false},
      {"plain path", u"/tmp/quor-data/Ostralin/index.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PageAddress::IsAllowedOverride(c.url, data), c.allowed) << c.name;
}

}  // namespace
