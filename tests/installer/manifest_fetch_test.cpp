// The uninstaller's read of the configured version's manifest, against the development server's CDN.
#include "resources/manifest_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "devserver.h"
#include "installer_test_util.h"
#include "temp_dir.h"

namespace {

using namespace installertest;

// Turns the optional entry list into UTF-8 paths; an absent list gives an empty vector, the same
// as a manifest with no entries, so each row compares by paths alone.
std::vector<std::string> PathsOf(const std::optional<std::vector<ResoureConfigInfo>>& entries) {
  std::vector<std::string> paths;
  if (entries) {
    for (const ResoureConfigInfo& entry : *entries) paths.push_back(Utf16ToUtf8(entry.path));
  }
  return paths;
}

TEST(ManifestFetchTest, TakesTheFirstWholeManifestAndRefusesTheRest) {
  testsupport::TempDir root;
  WriteFile(root.path() / "good/version.txt", "game/Ostralin.bin=AB=6\r\ndata/a.pak=CD=4\r\n");
  // The length argument keeps the trailing NUL byte after the first whole line, which a plain C
  // string would cut off, so the manifest reads as damaged rather than short.
  WriteFile(root.path() / "damaged/version.txt", std::string("game/Ostralin.bin=AB=6\r\n\0", 25));
  WriteFile(root.path() / "empty/version.txt", "");
  testsupport::DevServer server(root.str());
  const std::string cdn = server.Url("main") + "/cdn/";
  // An address on port 1 of the local host, where the read fails before any answer, so the fetch
  // must move on to the next URL.
  const std::string dead = "http://127.0.0.1:1/cdn/good/version.txt";

  struct Row {
    const char* name;
    std::vector<std::string> urls;
    std::vector<std::string> paths;  // none: no manifest
  };
  const std::vector<Row> rows = {
      {"the first URL", {cdn + "good/version.txt"}, {"game/Ostralin.bin", "data/a.pak"}},
      {"after a dead host, a missing file and a damaged manifest",
       {dead, cdn + "missing/version.txt", cdn + "damaged/version.txt", cdn + "good/version.txt"},
       {"game/Ostralin.bin", "data/a.pak"}},
      {"only a damaged manifest", {cdn + "damaged/version.txt"}, {}},
      {"only an empty answer", {cdn + "empty/version.txt"}, {}},
      {"no URL", {}, {}},
      {"no web protocol", {"file://" + (root.path() / "good/version.txt").string()}, {}},
  };
  // The flag is the cancel request: false lets each read run to its end.
  const std::atomic<bool> go_on{false};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PathsOf(resources::FetchManifest(row.urls, go_on)), row.paths);
  }
  const std::atomic<bool> cancelled{true};
  // With the flag already set, even a good URL must give no list.
  EXPECT_FALSE(resources::FetchManifest({cdn + "good/version.txt"}, cancelled)) << "a cancelled read gave a list";
}

}  // namespace
