// The text the page's "NotifyWeb" receives: one line, members by key, a trailing line feed.
#include <gtest/gtest.h>

#include "base/json_text.h"
#include "mainwnd/main_wnd.h"

namespace {

TEST(NotifyTextTest, Table) {
  Json::Value state(Json::objectValue);
  state["game_state"] = 1;
  // Stored as UInt64 so 5000000000, which is above the 32-bit range, is expected back digit for
  // digit.
  state["game_package_size"] = Json::UInt64(5000000000ULL);
  state["install_drive"] = Json::UInt64(0);
  state["pre_download_install"] = 2;
  Json::Value failure(Json::objectValue);
  failure["response"] = "a \"quoted\"\nline";
  failure["message"] = "request page config failed";
  failure["code"] = 500;
  Json::Value info(Json::objectValue);
  info["ret"] = 3;
  info["info"] = Json::Value(Json::arrayValue);
  info["info"].append("é");

  struct Case {
    MainWnd::NOTIFY_TYPE type;
    Json::Value payload;
    const char* text;
  };
  // Each expected "type" is the enum's value as the page sees it: paused 2, game state 1, page
  // config 9, launcher version 7.
  const Case cases[] = {
      {MainWnd::NOTIFY_DOWNLOAD_PAUSED, Json::Value(), "{\"data\":null,\"type\":2}\n"},
      {MainWnd::NOTIFY_GAME_STATE, state,
       "{\"data\":{\"game_package_size\":5000000000,\"game_state\":1,\"install_drive\":0,"
       "\"pre_download_install\":2},\"type\":1}\n"},
      {MainWnd::NOTIFY_PAGE_CONFIG, failure,
       "{\"data\":{\"code\":500,\"message\":\"request page config failed\","
       "\"response\":\"a \\\"quoted\\\"\\nline\"},\"type\":9}\n"},
      {MainWnd::NOTIFY_LAUNCHER_VERSION, info, "{\"data\":{\"info\":[\"\\u00e9\"],\"ret\":3},\"type\":7}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MainWnd::BuildNotifyText(c.type, c.payload), c.text) << c.type;
}

}  // namespace
