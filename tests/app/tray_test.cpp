// The tray on a real GTK display: the menu item's text table over the built-in skin, a desktop without a
// tray, and real clicks on an icon docked in the test tray.
#include "app/tray_icon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "app/skin_resource.h"
#include "app/tray_menu_text.h"
#include "temp_dir.h"
#include "toolkit/language.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_startup.h"
#include "tray_host.h"
#include "wait_until.h"

namespace {

using app::TrayIcon;

// Runs GTK's loop on this thread until condition holds or the timeout passes.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = testsupport::kWaitLimit) {
  // The condition is checked first, so one that already holds returns at once. Otherwise each
  // round drains every pending GTK event without blocking, then sleeps 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  return true;
}

void Pump(std::chrono::milliseconds time) {
  // The condition never holds, so this runs GTK for the whole time.
  PumpUntil([] { return false; }, time);
}

std::string MenuLabel(TrayIcon& tray) {
  GtkWidget* menu = tray.BuildMenu();
  // Takes ownership of the menu's floating reference, so that destroy and the final unref free it
  // here.
  g_object_ref_sink(menu);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  std::string label = items != nullptr ? gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)) : "";
  const unsigned count = g_list_length(items);
  g_list_free(items);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  // The menu must hold exactly one item; with none, the label is empty.
  EXPECT_EQ(count, 1u);
  return label;
}

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no indicator host: the XEmbed road is the one under test
    setenv("NO_AT_BRIDGE", "1", 1);         // no accessibility bus here either
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
  }
  void SetUp() override {
    ASSERT_TRUE(toolkit::SkinPackage::OpenFromMemory(app::EmbeddedSkinData(), app::EmbeddedSkinSize(), ""));
    ASSERT_TRUE(toolkit::UiStartup({"resources_ostralin", "", "lang", "/nonexistent/"}));
    ASSERT_TRUE(toolkit::SkinPackage::ReadFile("resources_ostralin/icons/tray.png", &picture_));
  }
  void TearDown() override { toolkit::UiShutdown(); }

  std::string picture_;
  testsupport::TempDir icons_;
};

TEST_F(TrayTest, MenuItemTextFollowsTheLanguageKeyElseExit) {
  struct Case {
    const char* name;
    const char* table;  // nullptr: the built-in skin's texts
    std::u16string language;
    std::string label;
  } cases[] = {
      {"English key present", nullptr, u"en-us", "Exit"},
      {"Chinese key present", nullptr, u"zh-cn", "退出"},
      {"Traditional Chinese: the word of the page's own quit", nullptr, u"zh-tw", "結束"},
      {"Russian key present", nullptr, u"ru-ru", "Выход"},
      {"no key for the code", nullptr, u"fr-fr", "Exit"},
      {"empty code", nullptr, u"", "Exit"},
      {"key missing from the table", "zh-cn_TRAY_STR_2=Quit\n", u"en-us", "Exit"},
      {"key present with empty text", "en-us_TRAY_STR_2=\n", u"en-us", "Exit"},
      {"key of another table", "zh-cn_TRAY_STR_2=Quit\n", u"zh-cn", "Quit"},
  };
  // Each case builds, reads and removes its own tray, so the menu text is computed fresh for that
  // case's language.
  for (const Case& c : cases) {
    if (c.table != nullptr) toolkit::LanguageTable::LoadFromText(c.table);
    TrayIcon tray(picture_, icons_.str() + "/");
    TrayIcon::Actions actions;
    actions.menu_text = [&c] { return app::TrayMenuText(c.language); };
    tray.Add(actions);
    EXPECT_EQ(MenuLabel(tray), c.label) << c.name;
    tray.Remove();
  }
}

TEST_F(TrayTest, WithoutATrayHostThereIsNoIcon) {
  TrayIcon tray(picture_, icons_.str() + "/");
  // With no session bus and no tray host, Add reports no icon and Remove finds nothing to remove.
  EXPECT_EQ(tray.Add({}), TrayIcon::Kind::kNone);
  EXPECT_FALSE(tray.Remove());
}

TEST_F(TrayTest, LeftClickShowsAndTheMenuItemIsChosenOnTheDockedIcon) {
  apptest::TrayHost host;
  int left_clicks = 0, menus = 0, chosen = 0;
  TrayIcon tray(picture_, icons_.str() + "/");
  TrayIcon::Actions actions;
  actions.menu_text = [&] {
    ++menus;
    return app::TrayMenuText(u"en-us");
  };
  actions.item_chosen = [&] { ++chosen; };
  actions.left_click = [&] { ++left_clicks; };
  // A status icon rather than an indicator, because the suite unset the session bus address.
  ASSERT_EQ(tray.Add(actions), TrayIcon::Kind::kStatusIcon);
  bool docked = false;
  // Each round runs GTK and then waits 1 ms for a dock line; once docked is set, later rounds stop
  // reading.
  ASSERT_TRUE(PumpUntil([&] { return docked = docked || host.WaitDocked(1, std::chrono::milliseconds(1)); }))
      << "the icon never docked";
  // Gives the docked icon time to map and take its size before the pointer moves onto it.
  Pump(std::chrono::milliseconds(300));

  // The first icon covers (0, 0) to (32, 32) in the tray, so (8, 8) lands on it.
  apptest::Xdotool("mousemove " + std::to_string(apptest::TrayHost::kIconCenterX) + " " +
                   std::to_string(apptest::TrayHost::kIconCenterY) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return left_clicks == 1; })) << "left click did not arrive";
  // A left click must not build the menu.
  EXPECT_EQ(menus, 0);

  // Clicks button 3 where the pointer already is, on the icon.
  apptest::Xdotool("click 3");
  ASSERT_TRUE(PumpUntil([&] { return menus == 1; })) << "right click opened no menu";
  Pump(std::chrono::milliseconds(300));
  // Down highlights the single item and Return activates it.
  apptest::Xdotool("key Down Return");
  ASSERT_TRUE(PumpUntil([&] { return chosen == 1; })) << "the menu item was not chosen";
  EXPECT_EQ(left_clicks, 1);

  tray.RefreshTip();
  EXPECT_TRUE(tray.Remove());
  // A second Remove finds no icon and reports false.
  EXPECT_FALSE(tray.Remove());
}

}  // namespace
