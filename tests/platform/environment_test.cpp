// Folders and locale taken from the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/locale.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace {

// Sets name to value, or removes it entirely when value is null, so that cases can tell an unset
// variable from an empty one.
void SetOrUnset(const char* name, const char* value) {
  if (value != nullptr) setenv(name, value, 1);
  else unsetenv(name);
}

TEST(Paths, XdgFoldersFollowTheEnvironment) {
  testsupport::IsolatedHome home;
  struct Case {
    const char* home;
    const char* data;
    const char* config;
    const char* expected_data;
    const char* expected_config;
  };
  // A trailing slash on an absolute value is dropped ("/d/" gives "/d"). An unset, relative or
  // empty variable falls back to the folder under HOME, and with no HOME either the answer is
  // empty.
  const Case cases[] = {
      {"/h", "/d/", "/c", "/d", "/c"},
      {"/h", nullptr, nullptr, "/h/.local/share", "/h/.config"},
      {"/h", "relative", "", "/h/.local/share", "/h/.config"},  // relative and empty are ignored
      {nullptr, nullptr, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SetOrUnset("HOME", c.home);
    SetOrUnset("XDG_DATA_HOME", c.data);
    SetOrUnset("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(platform::LocalAppDataFolder(), c.expected_data);
    EXPECT_EQ(platform::RoamingAppDataFolder(), c.expected_config);
  }
}

TEST(Paths, ExecutableAndModulePaths) {
  const std::string exe = platform::ExecutablePath();
  // The expected path is /proc/self/exe resolved through its links, so ExecutablePath must return
  // the canonical path.
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
  // A null address stands for the program itself.
  EXPECT_EQ(platform::ModulePath(nullptr), exe);
  // An address inside the test program names the program; one inside libc names that library.
  EXPECT_EQ(platform::ModulePath(reinterpret_cast<const void*>(&platform::ExecutablePath)), exe);
  const std::string libc = platform::ModulePath(reinterpret_cast<const void*>(&getpid));
  EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
}

TEST(Locale, UserLocaleNameFromTheEnvironment) {
  testsupport::IsolatedHome home;  // restores nothing of the locale; save it here
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  bool had[3] = {};
  // Records which of the three variables were set and their values, so that the final loop can
  // restore each one or unset it exactly.
  for (int i = 0; i < 3; ++i) {
    if (const char* v = getenv(names[i])) had[i] = true, saved[i] = v;
  }
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* expected;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty LC_ALL counts as unset. The
  // codeset (".UTF-8") and the modifier ("@euro") are dropped and the underscore becomes a hyphen.
  // The C and POSIX locales give no name at all.
  const Case cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", "zh-CN"},
      {nullptr, "pt_BR", "zh_CN.UTF-8", "pt-BR"},
      {"en_US.UTF-8@euro", "pt_BR", "zh_CN", "en-US"},
      {"", nullptr, "de_DE", "de-DE"},
      {nullptr, nullptr, "C.UTF-8", ""},
      {nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SetOrUnset("LC_ALL", c.all);
    SetOrUnset("LC_MESSAGES", c.messages);
    SetOrUnset("LANG", c.lang);
    EXPECT_EQ(platform::UserLocaleName(), c.expected);
  }
  for (int i = 0; i < 3; ++i) SetOrUnset(names[i], had[i] ? saved[i].c_str() : nullptr);
}

}  // namespace
