// The launcher's page functions end to end: the real launcher under Xvfb, the development server as
// platform, CDN and object store, the game and updater stand-ins, and a fixture page that runs one road
// and reports every reply and notification to the server (as requests the server logs), where the test
// reads them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../resources/resource_test_env.h"
#include "client_name.h"
#include "config_answer.h"
#include "devserver.h"
#include "launcher_folder.h"
#include "loopback_port.h"
#include "processes_of.h"
#include "tray_host.h"
#include "wait_until.h"
#include "xvfb_display.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using apptest::LauncherFolder;
namespace fs = std::filesystem;
using testsupport::ProcessesOf;

constexpr auto kRoadTimeout = 90s;
constexpr auto kLargeTreeStartTimeout = 180s;
const std::string kProcessName = testsupport::OwnClientName("game");
constexpr char kDataFile[] = "data/d.bin";
constexpr char kUpdateLocation[] = "http://127.0.0.1:9/launcher/9.9.9.9/";

// What both kinds of page script share: `report` sends what the page sees to the server as a request
// /basic/status/204?t=<tag>&v=<json>; `proceed` waits for the test's signal to go on.
const std::string kRoadSignals = R"(let seq = 0;
function report(tag, value) {
  const image = new Image();
  image.src = SERVER + "/basic/status/204?n=" + (seq++) + "&t=" + encodeURIComponent(tag) +
              "&v=" + encodeURIComponent(JSON.stringify(value === undefined ? null : value));
  (window.kept = window.kept || []).push(image);
}
const sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
// Waits until the test lets the road go on past name (LetTheRoadGoOn): a picture the server has from then on.
async function proceed(name) {
  for (let attempt = 0; ; ++attempt) {
    const there = await new Promise(function (resolve) {
      const image = new Image();
      image.onload = function () { resolve(true); };
      image.onerror = function () { resolve(false); };
      image.src = SERVER + "/cdn/go/" + name + ".gif?" + attempt;
    });
    if (there) return;
    await sleep(200);
  }
}
)";

// The fixture page: `call` answers with {e, r} and reports the reply, `note` waits for a notification,
// `poll` calls until a reply passes a test; everything the page sees is reported as a request
// /basic/status/204?t=<tag>&v=<json>.
std::string Page(const std::string& server, const std::string& road) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>roads</title></head><body><script>
const SERVER = ")" + server + R"(";
)" + kRoadSignals + R"(const notes = [], waiters = [];
NimCefWebInstance.register("NotifyWeb", function (n) {
  notes.push(n);
  report("notify", n);
  for (const w of waiters.splice(0)) if (!w()) waiters.push(w);
});
function note(test, from) {
  return new Promise(function (resolve) {
    let index = from || 0;
    const check = function () {
      for (; index < notes.length; ++index) if (test(notes[index])) { resolve(notes[index]); return true; }
      return false;
    };
    if (!check()) waiters.push(check);
  });
}
function call(name, arg, quiet) {
  return new Promise(function (resolve) {
    const answer = function (e, r) { if (!quiet) report("reply", {name: name, e: e, r: r}); resolve({e: e, r: r}); };
    if (arg === undefined) NimCefWebInstance.call(name, answer); else NimCefWebInstance.call(name, arg, answer);
  });
}
async function poll(name, test, loud) {
  for (;;) { const a = await call(name, undefined, !loud); if (test(a.r)) { if (!loud) report("reply", {name: name, e: a.e, r: a.r}); return a.r; } await sleep(200); }
}
async function install() {
  await note(function (n) { return n.type === 1 && n.data.game_state === 1; });
  const from = notes.length;
  await call("NewDownload");
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
  report("installed", 1);
}
// The version the configuration offers for pre-download, fetched to its end.
async function preDownload() {
  const from = notes.length;
  await call("GetPreDownloadInfo");
  const size = await note(function (n) { return n.type === 6; }, from);
  if (!size.data.ret || !(size.data.total > 0)) throw new Error("nothing to pre-download");
  await call("PreDownloadStart");
  await poll("PreDownloadVelocity", function (r) { return r.download_completed === 1; });
}
// A check for updates without its notice, then the update it found, to the game ready again.
async function checkAndUpdate() {
  const checked = notes.length;
  await call("UpdateGameCheck", {show_toast: false});
  await note(function (n) { return n.type === 4; }, checked);
  const from = notes.length;
  await call("UpdateGame");
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
}
(async function () {
)" + road + R"(
})().then(function () { report("done", 1); }, function (e) { report("error", String(e)); });
</script></body></html>
)";
}

// The launcher's own page with a road after its scripts, which plays the user: `press` clicks a control once
// it is on screen, enabled and uncovered, `until` waits for a test; what the road reports goes to the
// server as in the fixture page.
std::string RoadScript(const std::string& server, const std::string& firstPath, const std::string& road) {
  return R"(<script>
const SERVER = ")" + server + R"(", FIRST_PATH = ")" + firstPath + R"(";
)" + kRoadSignals + R"(async function until(test) { while (!test()) await sleep(100); }
function text(id) { return document.getElementById(id).textContent; }
function enabled(id) { return !document.getElementById(id).disabled; }
function visible(id) { return document.getElementById(id).getClientRects().length > 0; }
function pressable(id) {
  const e = document.getElementById(id);
  if (!e || e.disabled) return false;
  const r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!top && (top === e || e.contains(top));
}
async function press(id) { await until(function () { return pressable(id); }); document.getElementById(id).click(); }
function toastSeen(title) {
  return [...document.querySelectorAll("#toasts .toast-title")].some(function (e) { return e.textContent.indexOf(title) === 0; });
}
// Menu, "Check for updates", until the pre-download card offers its start; the card.
async function openPreDownloadCard() {
  const card = document.getElementById("predownload-card");
  await until(function () { return document.body.dataset.activity === "idle" && enabled("btn-main"); });
  await press("btn-menu");
  await press("menu-check-update");
  await until(function () { return !card.hidden && card.dataset.phase === "ready" && document.body.dataset.activity === "idle"; });
  return card;
}
// Installs from the main button and its dialog, and waits until the run has failed (the main button retries).
async function installUntilItFails() {
  const main = document.getElementById("btn-main");
  await until(function () { return main.dataset.action === "install" && !main.disabled; });
  await press("btn-main");
  await press("btn-install-confirm");
  await until(function () { return main.dataset.action === "retry-run"; });
}
// Waits for a test at most ms milliseconds; whether it passed.
async function within(ms, test) {
  const end = Date.now() + ms;
  while (!test()) { if (Date.now() > end) return false; await sleep(100); }
  return true;
}
addEventListener("load", function () {
  (async function () {
)" + road + R"(
  })().then(function () { report("done", 1); }, function (e) { report("error", String(e)); });
});
</script>
)";
}

// A folder nobody may create anything in, the superuser included (whom permission bits do not stop): its
// permissions for an ordinary user, the immutable attribute for the superuser. Unlocked again on
// destruction so that the temporary folder can go.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    locked_ = Lock(true);
  }
  ~UnwritableFolder() {
    if (locked_) Lock(false);
  }
  bool locked() const { return locked_; }

 private:
  bool Lock(bool on) {
    if (geteuid() != 0) {
      fs::permissions(folder_, on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
      return true;
    }
    const int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }

  fs::path folder_;
  bool locked_ = false;
};

struct Event {
  std::string tag;
  Json::Value value;
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

class PageRoadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string game = restest::ReadFile(fs::path(QUOR_BINARY_DIR) / "standins" / "standin_game");
    ASSERT_FALSE(game.empty()) << "the game stand-in is missing";
    files_ = {{kProcessName, game}, {"game_version.txt", "1.0.0\n"}, {kDataFile, restest::Bytes(6000, 3)}};
    cdn_.Build("1.0.0", files_);
    server_ = std::make_unique<testsupport::DevServer>(cdn_.Cdn().string(), "main");
    Json::Value keys;
    keys["sign_key"] = "k1m2n3b4v5c6x7z8a9s0";
    keys["list_key"] = "l1k2j3h4g5f6d7s8a9p0";
    for (auto [a, b] : {std::pair{2, 45}, {7, 30}, {12, 51}, {19, 40}}) {
      Json::Value pair(Json::arrayValue);
      pair.append(a);
      pair.append(b);
      keys["pairs"].append(pair);
    }
    server_->Control("platform", "keys", Json::FastWriter().write(keys));
    server_->Control("objstore", "config",
                     R"({"access_key_id":"OBSKEYID0123456789ABCDEF","secret_key":"obssecret0123456789abcdefghijk",)"
                     R"("region":"test-region-1"})");
    folder_ = std::make_unique<LauncherFolder>(*server_);
    folder_->AddEnvironment("QUOR_STANDIN_RECORD=" + Record().string());
    folder_->AddEnvironment("QUOR_STANDIN_NO_RESTART=1");
    SetSettings("game_path", (dir_.path() / "games" / "Ostralin").string());
  }

  // Version 1.1.0: another version text and data file, with its diff from 1.0.0.
  void BuildNextVersion() {
    next_files_ = files_;
    next_files_["game_version.txt"] = "1.1.0\n";
    next_files_[kDataFile] = restest::Bytes(7000, 4);
    cdn_.Build("1.1.0", next_files_, "1.0.0");
  }

  // Version 2.0.0: another version text and data file, with its diff from 1.0.0; its files.
  restest::Files BuildVersionTwo() {
    restest::Files v2 = files_;
    v2["game_version.txt"] = "2.0.0\n";
    v2[kDataFile] = restest::Bytes(7000, 4);
    cdn_.Build("2.0.0", v2, "1.0.0");
    return v2;
  }

  // Runs action once the page has reported tag.
  void OnReport(const std::string& tag, const std::function<void()>& action) {
    const auto deadline = std::chrono::steady_clock::now() + kRoadTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Event& e : Events()) {
        if (e.tag == tag) {
          action();
          return;
        }
        if (e.tag == "error") break;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the page never reported " << tag << "; log:\n" << folder_->Log();
  }

  // Lets a road waiting in proceed(name) go on.
  void LetTheRoadGoOn(const std::string& name) {
    static const char kPicture[] =
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    fs::create_directories(cdn_.Cdn() / "go");
    std::ofstream(cdn_.Cdn() / "go" / (name + ".gif"), std::ios::binary).write(kPicture, sizeof kPicture - 1);
  }

  // Once the page reports "pick-now" and waits in proceed("locate") for the picker it opens next: picks the
  // folder the picker opens at (the settings' game path) as it stands.
  void PickTheFolderThePickerOpensAt(pid_t launcher) {
    OnReport("pick-now", [this, launcher] {
      const std::set<std::string> windows = LauncherWindows(launcher);
      LetTheRoadGoOn("locate");
      if (!FocusNewLauncherWindow(launcher, windows).empty()) apptest::Xdotool("key alt+s", false);
    });
  }

  // Once the page reports "pick-now" and waits in proceed("pick") for the picker it opens next: types folder
  // into that picker's location field and presses Select. The launcher's own window bears the picker's title, so
  // the picker is the window of the launcher's that was not there before.
  void PickInTheNextPicker(pid_t launcher, const fs::path& folder) {
    OnReport("pick-now", [this, launcher, &folder] {
      const std::set<std::string> windows = LauncherWindows(launcher);
      LetTheRoadGoOn("pick");
      if (FocusNewLauncherWindow(launcher, windows).empty()) return;
      apptest::Xdotool("key ctrl+l", false);
      std::this_thread::sleep_for(300ms);
      apptest::Xdotool("type --delay 20 " + folder.string(), false);  // a temporary path: no spaces
      std::this_thread::sleep_for(700ms);
      apptest::Xdotool("key alt+s", false);
    });
  }

  // A copy of the installed game, its "game" folder and its list, kept in folder as a user keeps one aside.
  void CopyTheInstallTo(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy(GameRoot() / "game", folder / "game", fs::copy_options::recursive);
    fs::copy_file(GameRoot() / "version.txt", folder / "version.txt");
  }

  // The installed game updated to the configured version (its files then expected) by a launcher that checks,
  // updates and quits.
  void UpdateTheInstalledGameAndQuit(const restest::Files& expected) {
    const pid_t updater = Start(R"(
  await note(function (n) { return n.type === 1 && n.data.game_state === 2; });
  await sleep(1500);
  await checkAndUpdate();
  await call("WndClose", {is_close: true});
)");
    ASSERT_NE(folder_->WaitExit(updater, kRoadTimeout), -1) << "the update did not end; log:\n" << folder_->Log();
    ASSERT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), expected)) << folder_->Log();
  }

  // The installed game grows a large tree, folders of small files listed in its installed manifest, so that
  // an uninstall takes a while to remove them all.
  void GrowInstalledGame(int folders, int filesEach) {
    std::ofstream manifest(GameRoot() / "version.txt", std::ios::app);
    for (int d = 0; d < folders; ++d) {
      const fs::path folder = GameRoot() / "game" / "extra" / ("d" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < filesEach; ++f) {
        std::ofstream(folder / ("f" + std::to_string(f))) << "x";
        manifest << "extra/d" << d << "/f" << f << "=9DD4E461268C8034F5C8564E155C67A6=1\r\n";
      }
    }
  }

  // The launcher's visible windows; windows of other tests on the same display are not the launcher's.
  static std::set<std::string> LauncherWindows(pid_t launcher) {
    std::set<std::string> windows;
    std::istringstream ids(
        apptest::Xdotool("search --all --onlyvisible --pid " + std::to_string(launcher) + " --name ^Ostralin$", false));
    for (std::string id; ids >> id;) windows.insert(id);
    return windows;
  }
  // Waits for a window of the launcher that is not among before (its folder picker) and gives it the keyboard
  // a moment after it appeared; empty, with a failure, when none appears within 30 s.
  static std::string FocusNewLauncherWindow(pid_t launcher, const std::set<std::string>& before) {
    std::string picker;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (picker.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& id : LauncherWindows(launcher))
        if (!before.count(id)) picker = id;
      if (picker.empty()) std::this_thread::sleep_for(200ms);
    }
    if (picker.empty()) {
      ADD_FAILURE() << "no folder picker appeared";
      return picker;
    }
    std::this_thread::sleep_for(1s);
    apptest::Xdotool("windowfocus --sync " + picker, false);
    return picker;
  }

  fs::path Record() const { return dir_.path() / "standins.txt"; }
  fs::path GameRoot() const { return dir_.path() / "games" / "Ostralin"; }
  // What the disk holds of the game's files as installed, as du counts them.
  uint64_t DiskHolds(const restest::Files& files) const {
    uint64_t sum = 0;
    for (const auto& [path, bytes] : files) {
      struct stat st;
      if (lstat((GameRoot() / "game" / path).c_str(), &st) == 0) sum += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    return sum;
  }
  // The space files of these sizes take once written to the game folder's file system.
  uint64_t InBlocks(const std::vector<uint64_t>& sizes) const {
    struct statvfs volume;
    if (statvfs(GameRoot().c_str(), &volume) != 0) return 0;
    const uint64_t block = volume.f_frsize;
    uint64_t sum = 0;
    for (uint64_t size : sizes) sum += (size + block - 1) / block * block;
    return sum;
  }
  std::string ManifestUrl(const std::string& version) const {
    return testsupport::VersionManifestUrl(server_->Url() + "/cdn", version);
  }

  // The configuration answer: one game version and, when given, a launcher version entry.
  // cdnBase: the download server the configuration names; none, this server's CDN.
  void Configure(const std::string& version, const std::string& launcherVersion = "",
                 const std::string& preDownloadVersion = "", const std::string& cdnBase = "") {
    Json::Value data = testsupport::ConfigAnswerData(
        {cdnBase.empty() ? server_->Url() + "/cdn" : cdnBase, version, preDownloadVersion, process_name_, launch_params_});
    if (!launcherVersion.empty()) {
      Json::Value launcher;
      launcher["version"] = launcherVersion;
      launcher["cdn"] = kUpdateLocation;
      launcher["status"] = 1;
      launcher["updateMsg"] = "first line;second line";
      data["gameVersion"].append(launcher);
    }
    for (const char* base : {"/hu", "/fb"}) {
      Json::Value server;
      server["base"] = base;
      server["status"] = 200;
      server["body"] = testsupport::ConfigAnswerBody(data);
      server_->Control("platform", "server", Json::FastWriter().write(server));
    }
  }

  // The settings file once key holds value, or as it stands when the wait ends: the window's thread queues
  // its settings writes, which land after the page has been told.
  Json::Value SettingsOnceHolding(const std::string& key, const std::string& value) {
    Json::Value settings;
    testsupport::WaitUntil([&] {
      settings = Json::Value();
      std::istringstream text(folder_->Settings());
      std::string errors;
      return Json::parseFromStream(Json::CharReaderBuilder(), text, &settings, &errors) &&
             settings[key].asString() == value;
    });
    return settings;
  }

  void SetSettings(const std::string& key, const std::string& value) {
    const fs::path path = folder_->data_folder() / "OstralinCache.quor";
    Json::Value settings(Json::objectValue);
    std::ifstream in(path);
    if (in) in >> settings;
    settings[key] = value;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << Json::FastWriter().write(settings);
  }

  pid_t Start(const std::string& road) {
    std::ofstream(folder_->exe_dir() / "dist" / "index.html") << Page(server_->Url(), road);
    server_->Control("basic", "reset");
    const pid_t pid = folder_->Start("launcher");
    EXPECT_GT(pid, 0);
    return pid;
  }

  // Starts the launcher on its own page, with the road after the page's scripts.
  pid_t StartRealPage(const std::string& road, const std::string& firstPath) {
    const fs::path dist = folder_->exe_dir() / "dist";
    fs::remove_all(dist);
    fs::copy(fs::path(QUOR_SOURCE_DIR) / "web" / "dist", dist, fs::copy_options::recursive);
    std::string page = restest::ReadFile(dist / "index.html");
    const size_t end = page.rfind("</body>");
    if (end == std::string::npos) ADD_FAILURE() << "the page has no body end";
    else page.insert(end, RoadScript(server_->Url(), firstPath, road));
    std::ofstream(dist / "index.html", std::ios::trunc) << page;
    server_->Control("basic", "reset");
    const pid_t pid = folder_->Start("launcher");
    EXPECT_GT(pid, 0);
    return pid;
  }

  // The value of the first report with the tag, null when none came.
  static Json::Value Tagged(const std::vector<Event>& events, const std::string& tag) {
    for (const Event& e : events)
      if (e.tag == tag) return e.value;
    return Json::Value();
  }

  std::vector<Event> Events() const {
    Json::Value log;
    std::istringstream(server_->Control("basic", "log")) >> log;
    std::map<int, Event> ordered;
    for (const Json::Value& request : log["requests"]) {
      const std::string path = request["path"].asString();
      const size_t query = path.find('?');
      if (query == std::string::npos) continue;
      std::map<std::string, std::string> fields;
      std::istringstream parts(path.substr(query + 1));
      for (std::string part; std::getline(parts, part, '&');) {
        const size_t eq = part.find('=');
        if (eq != std::string::npos) fields[part.substr(0, eq)] = Unescape(part.substr(eq + 1));
      }
      Event event{fields["t"], Json::Value()};
      std::istringstream(fields["v"]) >> event.value;
      ordered[std::stoi(fields["n"])] = event;
    }
    std::vector<Event> events;
    for (auto& [n, event] : ordered) events.push_back(event);
    return events;
  }

  // Waits for the page's "done" (or "error"); the events then.
  std::vector<Event> WaitDone(std::chrono::seconds timeout = kRoadTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::vector<Event> events = Events();
      for (const Event& e : events) {
        if (e.tag == "done") return events;
        if (e.tag == "error") {
          ADD_FAILURE() << "page error: " << e.value.asString() << "\nlog:\n" << folder_->Log();
          return events;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the road did not end; log:\n"
                      << folder_->Log() << "\noutput:\n" << folder_->Output("launcher");
        return events;
      }
      std::this_thread::sleep_for(200ms);
    }
  }

  static std::vector<Json::Value> Replies(const std::vector<Event>& events, const std::string& name) {
    std::vector<Json::Value> out;
    for (const Event& e : events) {
      if (e.tag != "reply" || e.value["name"].asString() != name) continue;
      Json::Value reply = e.value["r"];
      if (reply.isObject()) reply["has_error"] = e.value["e"];
      out.push_back(reply);
    }
    return out;
  }
  static std::vector<Json::Value> Notes(const std::vector<Event>& events, int type) {
    std::vector<Json::Value> out;
    for (const Event& e : events)
      if (e.tag == "notify" && e.value["type"].asInt() == type) out.push_back(e.value["data"]);
    return out;
  }

  // A launcher installs the configured version and quits.
  void InstallAndQuit() {
    const pid_t installer = Start(R"(
  await install();
  await call("WndClose", {is_close: true});
)");
    ASSERT_NE(folder_->WaitExit(installer, kRoadTimeout), -1)
        << "the first launcher did not quit; log:\n" << folder_->Log();
  }

  // The next start finds neither the configuration server nor the probe host: both ports refuse.
  void MakeThePlatformUnreachable() {
    std::ofstream(folder_->exe_dir() / "host.ha") << "http://127.0.0.1:" << testsupport::ClosedLoopbackPort() << "/hu\n";
    Json::Value deployment;
    std::ifstream(folder_->exe_dir() / "deployment.json") >> deployment;
    deployment["connectivity_probe_host"] = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
    std::ofstream(folder_->exe_dir() / "deployment.json") << Json::StyledWriter().write(deployment);
  }

  testsupport::IsolatedHome home_;
  testsupport::TempDir dir_;
  restest::GameCdn cdn_{dir_.path() / "fixture"};
  restest::Files files_;
  restest::Files next_files_;
  std::string process_name_ = kProcessName;  // the game client's name in the configuration
  std::string launch_params_ = "seconds=1 mode=test";  // the game's, in the configuration
  std::unique_ptr<testsupport::DevServer> server_;
  std::unique_ptr<LauncherFolder> folder_;
};

TEST_F(PageRoadsTest, UpdateGameStartsTheInstalledGameAndSeesItEnd) {
  Configure("1.0.0");
  Start(R"(
  await install();
  const from = notes.length;
  await call("UpdateGame");
  await note(function (n) { return n.type === 8; }, from);
)");
  const std::vector<Event> events = WaitDone();
  const std::vector<Json::Value> replies = Replies(events, "UpdateGame");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0]["game_running"].asBool());
  const std::vector<Json::Value> ended = Notes(events, 8);
  ASSERT_FALSE(ended.empty());
  EXPECT_TRUE(ended.back().isNull()) << "the game's end carries no payload";
  // The stand-in got the launch parameters, each as one argument behind a hyphen.
  EXPECT_NE(restest::ReadFile(Record()).find("game\t-seconds=1\t-mode=test"), std::string::npos)
      << restest::ReadFile(Record());
  EXPECT_NE(folder_->Log().find("game over"), std::string::npos);
}

// A damaged file, first with the CDN answering 503 for it: the failed repair leaves the game to repair (never
// ready to play) and tells the server's error; once the CDN answers, the repair fetches only that file.
TEST_F(PageRoadsTest, RepairFetchesOnlyTheDamagedFile) {
  Configure("1.0.0");
  Start(R"(
  await install();
  report("damage-now", 1);
  await proceed("damaged");
  let from = notes.length;
  await call("FixGameStart");
  await poll("GetFixGameInfo", function (r) { return r.status === 0 || r.status === 1; });
  report("after-failure", (await note(function (n) { return n.type === 1; }, from)).data.game_state);
  report("cdn-back", 1);
  await proceed("cdn-back");
  await call("FixGameStart");
  await poll("GetFixGameInfo", function (r) { return r.status === 0 || r.status === 1; });
  const verify = await call("GetVerifyGameInfo");
)");
  // The test damages one installed file while the page waits.
  OnReport("damage-now", [this] {
    std::string bytes = files_[kDataFile];
    bytes[100] ^= 0x5a;
    restest::WriteFile(GameRoot() / "game" / kDataFile, bytes);
    server_->Control("cdn", "reset");
    server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "status": 503, "count": -1})");
    LetTheRoadGoOn("damaged");
  });
  OnReport("cdn-back", [this] {
    server_->Control("cdn", "reset");
    LetTheRoadGoOn("cdn-back");
  });
  const std::vector<Event> events = WaitDone();
  const std::vector<Json::Value> info = Replies(events, "GetFixGameInfo");
  ASSERT_EQ(info.size(), 2u) << folder_->Log();
  EXPECT_EQ(info.front()["status"].asInt(), 1) << info.front();
  EXPECT_EQ(info.front()["download_error_code"].asInt(), 2) << info.front();
  EXPECT_EQ(info.front()["download_error_message"].asString(), "下载地址不可用，请稍后重试") << info.front();
  // After the failed repair the game is offered to repair, not to play; after the repair, to play.
  EXPECT_EQ(Tagged(events, "after-failure").asInt(), 6) << "the game state after the failed repair";
  const std::vector<Json::Value> states = Notes(events, 1);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["game_state"].asInt(), 3) << "the game state after the repair";
  EXPECT_EQ(info.back()["status"].asInt(), 0) << folder_->Log();
  EXPECT_EQ(info.back()["repaired_files"].asUInt64(), 1u) << "the page tells how many files the repair restored";
  // Both names give the same answer.
  const std::vector<Json::Value> verify = Replies(events, "GetVerifyGameInfo");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0], info.back());
  EXPECT_EQ(restest::ReadFile(GameRoot() / "game" / kDataFile), files_[kDataFile]);
  const auto ranges = cdn_.Ranges("1.0.0");
  const auto [offset, length] = ranges.at("data\\d.bin");
  int fetched = 0;
  for (const restest::CdnRequest& r : restest::CdnLog(*server_)) {
    if (r.first < 0) continue;  // manifests
    ++fetched;
    EXPECT_GE(r.first, offset) << r.path;
    EXPECT_LT(r.last, offset + length) << r.path;
  }
  EXPECT_GT(fetched, 0);
}

// Two files gone and the CDN answering 503 to everything, its manifest included: the repair fails telling the
// server's error, its check against the installed list found the files missing, and the game is offered its
// repair, never "Ready to play".
TEST_F(PageRoadsTest, ARepairWhoseManifestTheServerRefusesOffersRepairWithTheServersError) {
  Configure("1.0.0");
  Start(R"(
  await install();
  report("damage-now", 1);
  await proceed("damaged");
  const from = notes.length;
  await call("FixGameStart");
  await poll("GetFixGameInfo", function (r) { return r.status === 0 || r.status === 1; });
  report("after-failure", (await note(function (n) { return n.type === 1; }, from)).data);
)");
  OnReport("damage-now", [this] {
    fs::remove(GameRoot() / "game" / kDataFile);
    fs::remove(GameRoot() / "game" / "game_version.txt");
    server_->Control("cdn", "reset");
    for (const char* path : {"/cdn/1.0.0/pc/resource.txt", "/cdn/1.0.0/pc/projectVorlo.pkg"})
      server_->Control("cdn", "fault", std::string(R"({"status": 503, "count": -1, "path": ")") + path + "\"}");
    LetTheRoadGoOn("damaged");
  });
  const std::vector<Event> events = WaitDone();
  const std::vector<Json::Value> info = Replies(events, "GetFixGameInfo");
  ASSERT_EQ(info.size(), 1u) << folder_->Log();
  EXPECT_EQ(info[0]["status"].asInt(), 1) << info[0];
  EXPECT_EQ(info[0]["download_server"].asString(), "error") << info[0];
  const Json::Value state = Tagged(events, "after-failure");
  EXPECT_EQ(state["game_state"].asInt(), 6) << state;
  EXPECT_EQ(state["download_server"].asString(), "error") << state;
}

// The configuration names a download server on a closed port while the platform answers, with files of the
// game gone: the page offers the repair (never Play offline) and names the server, not the user's connection.
// Once the working server is named again, at most three presses of what the page offers repair the game, in
// the same launcher.
TEST_F(PageRoadsTest, ADownloadServerThatRefusesOffersRepairAndAFewPressesRepairOnceItIsBack) {
  Configure("1.0.0");
  ASSERT_NO_FATAL_FAILURE(InstallAndQuit());
  fs::remove(GameRoot() / "game" / kDataFile);
  fs::remove(GameRoot() / "game" / "game_version.txt");
  Configure("1.0.0", "", "", "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/cdn");
  StartRealPage(R"(
  const main = document.getElementById("btn-main");
  const seen = function () {
    return {state: document.body.dataset.gameState, main: text("btn-main-label"), status: text("status-text"),
            banner: visible("banner") ? text("banner-text") : "", page: document.body.innerText};
  };
  if (!await within(90000, function () { return document.body.dataset.activity === "idle" && document.body.dataset.gameState !== ""; }))
    throw new Error("no game state: " + JSON.stringify(seen()));
  report("refused", seen());
  await proceed("server-back");
  let presses = 0;
  while (presses < 3 && !(document.body.dataset.activity === "idle" && text("btn-main-label") === "Play")) {
    if (visible("banner") && pressable("btn-banner-retry")) {
      document.getElementById("btn-banner-retry").click();
      ++presses;
      await until(function () { return !visible("banner"); });
    } else if (main.dataset.action === "repair" && pressable("btn-main")) {
      main.click();
      ++presses;
      await until(function () { return toastSeen("Repair complete") || toastSeen("Repair failed"); });
    }
    await until(function () { return document.body.dataset.activity === "idle"; });
    await sleep(500);
  }
  report("after", {presses: presses, seen: seen()});
)", GameRoot().string());
  OnReport("refused", [this] {
    Configure("1.0.0");
    LetTheRoadGoOn("server-back");
  });
  const std::vector<Event> events = WaitDone();
  const Json::Value refused = Tagged(events, "refused");
  EXPECT_EQ(refused["state"].asString(), "6") << refused;
  EXPECT_EQ(refused["main"].asString(), "Repair") << refused;
  EXPECT_NE(refused["banner"].asString().find("download server could not be reached"), std::string::npos) << refused;
  EXPECT_EQ(refused["page"].asString().find("offline"), std::string::npos) << refused;
  EXPECT_EQ(refused["page"].asString().find("Check your connection"), std::string::npos) << refused;
  const Json::Value after = Tagged(events, "after");
  EXPECT_EQ(after["seen"]["main"].asString(), "Play") << after << "\n" << folder_->Log();
  EXPECT_LE(after["presses"].asInt(), 3) << after;
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), files_)) << "the game was not repaired";
}

TEST_F(PageRoadsTest, PreDownloadThenInstallOfThePackage) {
  BuildNextVersion();
  Configure("1.0.0", "", "1.1.0");
  Start(R"(
  await install();
  await preDownload();
  report("switch-now", 1);
  await sleep(1500);
  const checked = notes.length;
  await call("UpdateGameCheck", {show_toast: true});
  await note(function (n) { return n.type === 4; }, checked);
  const installing = notes.length;
  // A pause asked for before the install holds it before its first package until the resume.
  await call("StopPreDownloadInstall");
  await call("UpdateGame");
  await sleep(1000);
  report("held", 1);
  await sleep(1000);
  await call("RestartPreDownloadInstall");
  await poll("PreExtractVelocity", function (r) { return r.download_completed === 1; }, true);
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, installing);
)");
  // The next version is released: the configuration names it as the current one.
  OnReport("switch-now", [this] { Configure("1.1.0"); });
  std::string whileHeld;
  OnReport("held", [&] { whileHeld = restest::ReadFile(GameRoot() / "game" / "game_version.txt"); });
  EXPECT_EQ(whileHeld, "1.0.0\n") << "the paused install unpacked a package";
  const std::vector<Event> events = WaitDone();
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), next_files_));
  const std::vector<Json::Value> checks = Notes(events, 4);
  ASSERT_FALSE(checks.empty());
  EXPECT_TRUE(checks.back()["ret"].asBool());
  const std::vector<Json::Value> updates = Replies(events, "UpdateGame");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_FALSE(updates[0]["game_running"].asBool()) << "the package install is not a game start";
  // The first poll after the install still answered 2, with the final figures; the next one 1.
  const std::vector<Json::Value> extract = Replies(events, "PreExtractVelocity");
  ASSERT_GE(extract.size(), 2u);
  const Json::Value& handshake = extract[extract.size() - 2];
  EXPECT_EQ(handshake["download_completed"].asInt(), 2);
  EXPECT_EQ(handshake["str_cur"], handshake["str_total"]);
  EXPECT_GT(handshake["str_total"].asUInt64(), 0u);
  const Json::Value settings = SettingsOnceHolding("pre_download_install", "0");
  EXPECT_EQ(settings["game_install_ver"], "1.1.0");
  EXPECT_EQ(settings["pre_download_install"].asString(), "0") << folder_->Settings();
  // The install and the package install leave the paces of their phases: the next run of each kind tells
  // the time left of its phases to come from its start.
  for (const char* key : {"pace_install_files", "pace_package_check", "pace_package_unpack", "pace_package_remove"})
    EXPECT_GT(std::atoll(settings[key].asString().c_str()), 0) << key << ": " << folder_->Settings();
  // The size the page shows is the installed version's.
  uint64_t size = 0;
  for (const auto& [name, bytes] : next_files_) size += bytes.size();
  EXPECT_EQ(settings["game_size"].asString(), std::to_string(size)) << folder_->Settings();
  // The install dialog's size and the pre-download card's count whole blocks: the version file of a few
  // bytes takes a block.
  std::vector<uint64_t> sizes, packages;
  for (const auto& [name, bytes] : files_) sizes.push_back(bytes.size());
  for (const auto& [name, range] : cdn_.Ranges("1.1.0")) packages.push_back(static_cast<uint64_t>(range.second));
  const std::vector<Json::Value> states = Notes(events, 1);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front()["game_state"].asInt(), 1);
  EXPECT_EQ(states.front()["game_package_size"].asUInt64(), InBlocks(sizes));
  const std::vector<Json::Value> offers = Notes(events, 6);
  ASSERT_FALSE(offers.empty());
  EXPECT_EQ(offers.front()["disk_size"].asUInt64(), InBlocks(packages)) << offers.front();
}

// The folder holds notes of the user's named like a pre-download's records: the install and the update
// leave them as they are.
TEST_F(PageRoadsTest, UpdateOfTheInstalledGameToTheNextVersion) {
  BuildNextVersion();
  Configure("1.0.0");
  const restest::Files notes = {{"precacheversion.txt", "my cache notes = keep\r\n"},
                                {"predownloadplan.txt", "plan: level 3 = tomorrow\n"}};
  for (const auto& [name, text] : notes) restest::WriteFile(GameRoot() / name, text);
  Start(R"(
  await install();
  report("switch-now", 1);
  await sleep(1500);
  await checkAndUpdate();
)");
  OnReport("switch-now", [this] { Configure("1.1.0"); });
  const std::vector<Event> events = WaitDone();
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), next_files_));
  const std::vector<Json::Value> checks = Notes(events, 4);
  ASSERT_FALSE(checks.empty());
  EXPECT_TRUE(checks.back()["ret"].asBool());
  EXPECT_FALSE(checks.back()["show_toast"].asBool());
  for (const auto& [name, text] : notes) EXPECT_EQ(restest::ReadFile(GameRoot() / name), text) << name;
}

// Play pressed right after "Check for updates": while the check holds the game folder the start is refused
// as busy with the check, nothing is recorded as failed, and Update afterwards updates the game. (Should the
// check have ended before the press, the press itself updates.)
TEST_F(PageRoadsTest, PlayDuringTheUpdateCheckIsBusyAndTheUpdateThenWorks) {
  BuildNextVersion();
  Configure("1.0.0");
  Start(R"(
  await install();
  report("switch-now", 1);
  await sleep(1500);
  let from = notes.length;
  await call("UpdateGameCheck", {show_toast: true});
  const play = await call("UpdateGame");
  const checked = await note(function (n) { return n.type === 4; }, from);
  report("checked", checked.data);
  if (play.r.busy !== undefined) {
    from = notes.length;
    await call("UpdateGame");
  }
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
  report("download", await call("DownloadVelocity"));
)");
  // The new version's manifest comes slowly, so the check still holds the folder when Play is pressed.
  OnReport("switch-now", [this] {
    server_->Control("cdn", "fault",
                     R"({"path": "/cdn/1.1.0/pc/resource.txt", "stall_ms": 3000, "stall_after": 64, "count": -1})");
    Configure("1.1.0");
  });
  const std::vector<Event> events = WaitDone();
  // While the list stood still the page was told what of it had come, and the bytes of the lists read of all:
  // the installed list read and taken in, and of the arriving one its first bytes (counted twice as they
  // arrive), of the length its server announced.
  const std::vector<Json::Value> reading = Notes(events, 15);
  const uint64_t announced = fs::file_size(cdn_.Cdn() / "1.1.0" / "pc" / "resource.txt");
  EXPECT_TRUE(std::any_of(reading.begin(), reading.end(),
                          [&](const Json::Value& n) {
                            const uint64_t read = n["read_bytes"].asUInt64();
                            return n["list_bytes"].asUInt64() == 64 && read > 128 &&
                                   n["read_total"].asUInt64() == read - 128 + 4 * announced;
                          }))
      << "no figure of the list as it arrived, of " << announced << " bytes; the last told: "
      << (reading.empty() ? Json::Value() : reading.back());
  const std::vector<Json::Value> plays = Replies(events, "UpdateGame");
  ASSERT_FALSE(plays.empty());
  EXPECT_FALSE(plays.front()["has_error"].asBool()) << plays.front();
  if (plays.front().isMember("busy")) {
    EXPECT_EQ(plays.front()["busy"].asString(), "update_check") << plays.front();
  }
  EXPECT_TRUE(Tagged(events, "checked")["ret"].asBool()) << Tagged(events, "checked");
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), next_files_)) << folder_->Log();
  EXPECT_EQ(folder_->Log().find("DownloadError"), std::string::npos) << folder_->Log();
  EXPECT_EQ(Tagged(events, "download")["r"]["download_error_code"].asInt(), 0);
}

// The installed list damaged meanwhile (a middle line overwritten) is still the launcher's: it goes with the
// game, and the install check after the uninstall offers the install, not a repair of the removed game.
TEST_F(PageRoadsTest, UninstallRemovesTheGameButNotALinkedOutsideFolder) {
  Configure("1.0.0");
  const fs::path outside = dir_.path() / "outside";
  restest::WriteFile(outside / "keep.txt", "keep");
  Start(R"(
  await install();
  report("link-now", 1);
  await proceed("linked");
  const from = notes.length;
  await call("UninstallGame");
  const ended = await note(function (n) { return n.type === 3; }, from);
  const checked = await note(function (n) { return n.type === 1; }, notes.indexOf(ended) + 1);
  report("after", checked.data);
)");
  OnReport("link-now", [&] {
    fs::create_directory_symlink(outside, GameRoot() / "game" / "linked");
    std::string list = restest::ReadFile(GameRoot() / "version.txt");
    const size_t second = list.find('\n') + 1;
    const size_t end = list.find('\r', second);
    ASSERT_NE(end, std::string::npos) << list;
    list.replace(second, end - second, std::string(end - second, 'x'));
    restest::WriteFile(GameRoot() / "version.txt", list);
    LetTheRoadGoOn("linked");
  });
  const std::vector<Event> events = WaitDone();
  EXPECT_EQ(Tagged(events, "after")["game_state"].asInt(), 1) << Tagged(events, "after") << "\n" << folder_->Log();
  EXPECT_FALSE(fs::exists(GameRoot() / "version.txt"));
  const std::vector<Json::Value> replies = Replies(events, "UninstallGame");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["game_run"].asInt(), 0);
  const std::vector<Json::Value> finished = Notes(events, 3);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0]["ret"].asBool()) << folder_->Log();
  // The page heard how far it was, last with every file removed, and nothing of it after the result.
  Json::Value lastProgress;
  bool afterResult = false;
  for (const Event& e : events) {
    if (e.tag != "notify") continue;
    if (e.value["type"].asInt() == 3) afterResult = true;
    if (e.value["type"].asInt() != 14) continue;
    EXPECT_FALSE(afterResult) << "progress after the result: " << e.value;
    lastProgress = e.value["data"];
  }
  EXPECT_EQ(lastProgress["phase"].asString(), "removing") << lastProgress;
  EXPECT_GT(lastProgress["count_total"].asUInt64(), 0u) << lastProgress;
  EXPECT_EQ(lastProgress["count_done"], lastProgress["count_total"]) << lastProgress;
  // The link is not the game's: it stays, and so does the game folder that holds it.
  EXPECT_EQ(finished[0]["left_items"].asUInt64(), 1u) << finished[0];
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(GameRoot() / "game"), fs::directory_iterator()),
            std::vector<fs::path>{GameRoot() / "game" / "linked"});
  EXPECT_TRUE(fs::is_symlink(GameRoot() / "game" / "linked"));
  EXPECT_EQ(restest::ReadFile(outside / "keep.txt"), "keep");
}

// A user keeps a copy of the game's "game" folder on the desktop beside their own files, locates it from the
// menu (the folder above it, the desktop, becomes the game folder) and uninstalls: the game's files go, the
// user's stay byte for byte, the page says what it left, and the install the copy came from is not touched.
TEST_F(PageRoadsTest, UninstallOfALocatedCopyOnTheDesktopLeavesTheUsersFiles) {
  Configure("1.0.0");
  InstallAndQuit();
  const fs::path desktop = dir_.path() / "Desktop";
  fs::create_directories(desktop);
  fs::copy(GameRoot() / "game", desktop / "game", fs::copy_options::recursive);
  const restest::Files users = {{"notes.txt", "my notes"}, {"photos/cat.jpg", restest::Bytes(3000, 9)},
                                {"game/saves/slot1.sav", "my save"}};
  for (const auto& [path, bytes] : users) restest::WriteFile(desktop / path, bytes);
  // The picker opens at the game folder the settings name: there, the copy's "game" folder, which the user
  // picks as it stands (typing into the picker is at the mercy of a busy machine).
  SetSettings("game_path", (desktop / "game").string());
  const pid_t launcher = StartRealPage(R"(
  await until(function () { return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "1"; });
  await press("btn-menu");
  report("pick-now", 1);
  await proceed("locate");
  await press("menu-locate");
  const seen = function () {
    return {toasts: text("toasts"), activity: document.body.dataset.activity, state: document.body.dataset.gameState,
            uninstall: enabled("menu-uninstall")};
  };
  if (!await within(60000, function () { return toastSeen("Game found"); })) throw new Error("not located: " + JSON.stringify(seen()));
  // The check of the located folder has ended once the page knows the game's files lie there uninstalled.
  if (!await within(60000, function () {
        return document.body.dataset.activity === "idle" && text("status-text").indexOf("files of the game remain") >= 0 &&
               enabled("menu-uninstall");
      }))
    throw new Error("no uninstall offered: " + JSON.stringify(seen()));
  await press("btn-menu");
  await press("menu-uninstall");
  await press("btn-uninstall-confirm");
  await until(function () { return toastSeen("Ostralin was uninstalled") || toastSeen("Uninstall failed"); });
  await until(function () { return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "1"; });
  await sleep(1000);
  report("uninstalled", {toasts: text("toasts"), status: text("status-text"), uninstall: enabled("menu-uninstall")});
)", GameRoot().string());
  // Plays the user: the picker (the launcher's window that is new once the menu item is pressed) opens at
  // the copy's "game" folder, which is picked.
  PickTheFolderThePickerOpensAt(launcher);
  const std::vector<Event> events = WaitDone();
  EXPECT_NE(folder_->Log().find("WriteJsonValue value: " + desktop.string() + "\n"), std::string::npos)
      << "the desktop was not located as the game folder; log:\n" << folder_->Log();
  const Json::Value uninstalled = Tagged(events, "uninstalled");
  EXPECT_NE(uninstalled["toasts"].asString().find(
                "3 items that are not part of the game were left in " + desktop.string() + "."),
            std::string::npos)
      << uninstalled << "\n" << folder_->Log();
  // What it left is the user's: the page neither calls it the game's nor offers to uninstall it.
  EXPECT_EQ(uninstalled["status"].asString(), "Not installed") << uninstalled;
  EXPECT_FALSE(uninstalled["uninstall"].asBool()) << uninstalled;
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(desktop), users)) << "the desktop holds more or less than the user's";
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), files_)) << "the install the copy came from";
}

// A copy of the game whose list was cut in half, located with the platform up: the page tells damage the repair
// mends (not that the platform is out of reach), and the repair makes the copy whole, its list included. The
// next version is then published and the copy updated to it. A note of the user's named like the record of an
// unfinished run lies beside the copy throughout, and stays as it is.
TEST_F(PageRoadsTest, ALocatedCopyWithACutListIsRepairedWholeAndUpdated) {
  BuildNextVersion();
  Configure("1.0.0");
  InstallAndQuit();
  const fs::path copy = dir_.path() / "Documents" / "MyGames";
  fs::create_directories(copy);
  fs::copy(GameRoot() / "game", copy / "game", fs::copy_options::recursive);
  const std::string list = restest::ReadFile(GameRoot() / "version.txt");
  // Cut in half, inside a file's name: no longer a list.
  const size_t half = list.rfind('\n', list.size() / 2) + 3;
  restest::WriteFile(copy / "version.txt", list.substr(0, half));
  const std::string note = "my cache notes = keep\r\n";
  restest::WriteFile(copy / "cacheversion.txt", note);
  // The picker opens at the folder the settings name: the copy's "game" folder, which the user picks as it
  // stands; the game is found in the folder above it.
  SetSettings("game_path", (copy / "game").string());
  const pid_t launcher = StartRealPage(R"(
  await until(function () { return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "1"; });
  await press("btn-menu");
  report("pick-now", 1);
  await proceed("locate");
  await press("menu-locate");
  const seen = function () {
    return {toasts: text("toasts"), activity: document.body.dataset.activity, state: document.body.dataset.gameState,
            status: text("status-text"), detail: text("status-detail"), main: text("btn-main-label")};
  };
  if (!await within(60000, function () { return toastSeen("Game found"); })) throw new Error("not located: " + JSON.stringify(seen()));
  if (!await within(60000, function () {
        return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "6" &&
               text("btn-main-label") === "Repair";
      }))
    throw new Error("no repair offered: " + JSON.stringify(seen()));
  report("located", seen());
  await press("btn-main");
  await until(function () { return toastSeen("Repair complete") || toastSeen("Repair failed"); });
  await until(function () { return document.body.dataset.activity === "idle"; });
  report("repaired", seen());
  await proceed("published");
  await press("btn-menu");
  await press("menu-check-update");
  await until(function () { return document.body.dataset.activity === "idle" && document.getElementById("btn-main").dataset.action === "update"; });
  await press("btn-main");
  await until(function () { return toastSeen("Update complete") || toastSeen("Update failed") || toastSeen("Download failed"); });
  await until(function () { return document.body.dataset.activity === "idle"; });
  report("updated", {toasts: text("toasts"), version: text("info-version"), main: text("btn-main-label")});
)", GameRoot().string());
  PickTheFolderThePickerOpensAt(launcher);
  std::string repairedList;
  std::optional<restest::Files> repairedFiles;
  OnReport("repaired", [&, this] {
    repairedList = restest::ReadFile(copy / "version.txt");
    repairedFiles = restest::ReadTree(copy / "game");
    Configure("1.1.0");
    LetTheRoadGoOn("published");
  });
  const std::vector<Event> events = WaitDone();
  const Json::Value located = Tagged(events, "located");
  EXPECT_EQ(located["toasts"].asString().find("offline"), std::string::npos) << located;
  const Json::Value repaired = Tagged(events, "repaired");
  EXPECT_NE(repaired["toasts"].asString().find("Repair complete"), std::string::npos) << repaired << "\n" << folder_->Log();
  EXPECT_EQ(repaired["main"].asString(), "Play") << repaired;
  ASSERT_TRUE(repairedFiles) << "no repair was reported";
  EXPECT_TRUE(restest::SameFiles(*repairedFiles, files_)) << "the copy was not whole after the repair";
  EXPECT_EQ(repairedList, list) << "the copy's list was not restored";
  const Json::Value updated = Tagged(events, "updated");
  EXPECT_NE(updated["toasts"].asString().find("Update complete"), std::string::npos) << updated << "\n" << folder_->Log();
  EXPECT_EQ(updated["version"].asString(), "1.1.0") << updated;
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(copy / "game"), next_files_)) << "the copy was not updated";
  EXPECT_EQ(restest::ReadFile(copy / "version.txt").find("my cache notes"), std::string::npos);
  EXPECT_EQ(restest::ReadFile(copy / "cacheversion.txt"), note);
}

// A copy of 1.0.0 kept aside while the installed game was updated to 2.0.0, located: the page names the copy's
// version and offers its update (not a repair of damage that is not there); the update leaves the copy
// identical to 2.0.0 and its list that version's, and Play then starts the game instead of offering the update
// again. Each row is a file of 1.0.0 beyond the others and what became of it.
struct OlderCopyRow {
  const char* name;
  const char* extra;       // the file 1.0.0 has beyond the others
  bool droppedByTwo;       // 2.0.0 no longer has it and has a file of its own instead: the update removes it
  bool lostFromTheCopy;    // the copy lost it; 2.0.0 has it unchanged, so the diff does not carry it
};
void PrintTo(const OlderCopyRow& row, std::ostream* os) { *os << row.name; }

class LocatedOlderCopyRoad : public PageRoadsTest, public ::testing::WithParamInterface<OlderCopyRow> {};

TEST_P(LocatedOlderCopyRoad, IsItsOwnVersionAndUpdatesToTheWholeConfiguredOne) {
  const OlderCopyRow& row = GetParam();
  restest::Files v1 = files_;
  v1[row.extra] = restest::Bytes(2500, 8);
  cdn_.Build("1.0.0", v1);
  restest::Files v2 = v1;
  v2["game_version.txt"] = "2.0.0\n";
  v2[kDataFile] = restest::Bytes(7000, 4);
  if (row.droppedByTwo) {
    v2.erase(row.extra);
    v2["new_only.dat"] = restest::Bytes(1800, 9);
  }
  cdn_.Build("2.0.0", v2, "1.0.0");
  Configure("1.0.0");
  InstallAndQuit();
  ASSERT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), v1));
  const fs::path copy = dir_.path() / "Old";
  CopyTheInstallTo(copy);
  if (row.lostFromTheCopy) fs::remove(copy / "game" / row.extra);

  // The installed game is updated to 2.0.0: the launcher's last installed version is 2.0.0 from now on.
  Configure("2.0.0");
  ASSERT_NO_FATAL_FAILURE(UpdateTheInstalledGameAndQuit(v2));

  // The picker opens at the folder the settings name: the copy's "game" folder, picked as it stands.
  SetSettings("game_path", (copy / "game").string());
  const pid_t launcher = StartRealPage(R"(
  await until(function () { return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "1"; });
  await press("btn-menu");
  report("pick-now", 1);
  await proceed("locate");
  await press("menu-locate");
  const seen = function () {
    return {toasts: text("toasts"), state: document.body.dataset.gameState, activity: document.body.dataset.activity,
            status: text("status-text"), main: text("btn-main-label"), version: text("info-version")};
  };
  if (!await within(60000, function () { return toastSeen("Game found"); })) throw new Error("not located: " + JSON.stringify(seen()));
  await within(60000, function () {
    return document.body.dataset.activity === "idle" && document.body.dataset.gameState !== "1" &&
           text("info-version") !== "";
  });
  report("located", seen());
  if (text("btn-main-label") !== "Update") throw new Error("no update offered: " + JSON.stringify(seen()));
  await press("btn-main");
  await until(function () { return toastSeen("Update complete") || toastSeen("Update failed") || toastSeen("Download failed"); });
  await until(function () { return document.body.dataset.activity === "idle"; });
  report("updated", seen());
  await press("btn-main");
  await within(60000, function () {
    return document.body.dataset.activity === "running" || (document.body.dataset.activity === "idle" &&
           text("btn-main-label") !== "Play");
  });
  report("played", seen());
)", GameRoot().string());
  PickTheFolderThePickerOpensAt(launcher);
  const std::vector<Event> events = WaitDone();
  const Json::Value located = Tagged(events, "located");
  EXPECT_EQ(located["version"].asString(), "1.0.0") << located;
  EXPECT_EQ(located["main"].asString(), "Update") << located << "\n" << folder_->Log();
  EXPECT_EQ(located["state"].asString(), "2") << located;
  EXPECT_EQ(located["status"].asString().find("damaged"), std::string::npos) << located;
  const Json::Value updated = Tagged(events, "updated");
  EXPECT_NE(updated["toasts"].asString().find("Update complete"), std::string::npos) << updated << "\n" << folder_->Log();
  EXPECT_EQ(updated["version"].asString(), "2.0.0") << updated;
  EXPECT_EQ(updated["main"].asString(), "Play") << updated;
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(copy / "game"), v2)) << "the copy is not 2.0.0 whole and alone";
  EXPECT_EQ(restest::ReadFile(copy / "version.txt"), restest::ReadFile(GameRoot() / "version.txt"))
      << "the copy's list is not 2.0.0's";
  const Json::Value played = Tagged(events, "played");
  EXPECT_EQ(played["activity"].asString(), "running") << "Play offered the update again: " << played;
}

INSTANTIATE_TEST_SUITE_P(PageRoadsTest, LocatedOlderCopyRoad,
                         ::testing::Values(OlderCopyRow{"Intact", "old_only.dat", true, false},
                                           OlderCopyRow{"WithAFileMissing", "data/kept.dat", false, true}),
                         [](const ::testing::TestParamInfo<OlderCopyRow>& info) { return std::string(info.param.name); });

// A user keeps the game's "game" folder on the desktop beside a note of their own named "version.txt", locates
// it and uninstalls: the note is no record of the launcher's, and survives byte for byte.
TEST_F(PageRoadsTest, AUsersVersionTxtBesideALocatedGameFolderSurvivesUninstall) {
  Configure("1.0.0");
  InstallAndQuit();
  const fs::path desktop = dir_.path() / "Desktop";
  fs::create_directories(desktop);
  fs::copy(GameRoot() / "game", desktop / "game", fs::copy_options::recursive);
  const std::string note = "versions of my thesis: draft=March\r\nfinal=May\r\n";
  restest::WriteFile(desktop / "version.txt", note);
  SetSettings("game_path", (desktop / "game").string());
  const pid_t launcher = StartRealPage(R"(
  await until(function () { return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "1"; });
  await press("btn-menu");
  report("pick-now", 1);
  await proceed("locate");
  await press("menu-locate");
  if (!await within(60000, function () { return toastSeen("Game found"); })) throw new Error("not located: " + text("toasts"));
  if (!await within(60000, function () { return document.body.dataset.activity === "idle" && enabled("menu-uninstall"); }))
    throw new Error("no uninstall offered: " + text("status-text"));
  await press("btn-menu");
  await press("menu-uninstall");
  await press("btn-uninstall-confirm");
  await until(function () { return toastSeen("Ostralin was uninstalled") || toastSeen("Uninstall failed"); });
  report("uninstalled", {toasts: text("toasts")});
  // The note left in the folder is no damaged list of the game's: nothing is installed there.
  await within(30000, function () {
    return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "1";
  });
  report("after", {state: document.body.dataset.gameState});
)", GameRoot().string());
  PickTheFolderThePickerOpensAt(launcher);
  const std::vector<Event> events = WaitDone();
  const Json::Value uninstalled = Tagged(events, "uninstalled");
  EXPECT_NE(uninstalled["toasts"].asString().find("1 item that is not part of the game was left in " + desktop.string()),
            std::string::npos)
      << uninstalled << "\n" << folder_->Log();
  const Json::Value after = Tagged(events, "after");
  EXPECT_EQ(after["state"].asString(), "1") << after << "\n" << folder_->Log();
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(desktop), {{"version.txt", note}})) << "the desktop afterwards";
}

// With the game installed and the CDN answering 503 to everything, an uninstall removes the game (its own
// manifest names its files) and the page then offers the install, never a play of the empty folder.
TEST_F(PageRoadsTest, AnUninstallWhileTheCdnRefusesOffersTheInstall) {
  Configure("1.0.0");
  InstallAndQuit();
  server_->Control("cdn", "fault", R"({"status": 503, "count": -1})");
  StartRealPage(R"(
  await until(function () { return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "7"; });
  await press("btn-menu");
  await press("menu-uninstall");
  await press("btn-uninstall-confirm");
  await until(function () { return toastSeen("Ostralin was uninstalled") || toastSeen("Uninstall failed"); });
  await within(30000, function () {
    return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "1";
  });
  report("uninstalled", {toasts: text("toasts"), state: document.body.dataset.gameState,
                         main: document.getElementById("btn-main").dataset.action});
)", GameRoot().string());
  const std::vector<Event> events = WaitDone();
  const Json::Value uninstalled = Tagged(events, "uninstalled");
  EXPECT_NE(uninstalled["toasts"].asString().find("Ostralin was uninstalled"), std::string::npos) << uninstalled;
  EXPECT_EQ(uninstalled["state"].asString(), "1") << uninstalled << "\n" << folder_->Log();
  EXPECT_EQ(uninstalled["main"].asString(), "install") << uninstalled;
  EXPECT_FALSE(fs::exists(GameRoot() / "game" / kProcessName));
}

// An install into a folder nobody may write fails at once with the write-failure report, and the failed
// run then blocks nothing: on the launcher's own page the user chooses another folder with the settings'
// button (the picker opens at the page's folder) and installs there.
TEST_F(PageRoadsTest, AFailedInstallIntoAnUnwritableFolderLetsTheUserChooseAnotherOne) {
  UnwritableFolder locked(dir_.path() / "locked");
  if (!locked.locked()) GTEST_SKIP() << "no way to make a folder unwritable here (no immutable attribute)";
  SetSettings("game_path", (dir_.path() / "locked" / "Ostralin").string());
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  Configure("1.0.0");
  const pid_t launcher = StartRealPage(R"(
  const main = document.getElementById("btn-main");
  await installUntilItFails();
  report("failed", {detail: text("status-detail"), locate: enabled("menu-locate")});
  await press("btn-settings");
  report("pick-now", 1);
  await proceed("pick");
  await press("btn-settings-change-folder");
  await until(function () { return text("set-game-path") !== "" && text("set-game-path") !== FIRST_PATH; });
  await until(function () { return main.dataset.action === "install" && !main.disabled; });
  report("left", {path: text("set-game-path"), retry: visible("btn-retry"), status: text("status-text"),
                  activity: document.body.dataset.activity});
  await press("btn-settings-close");
  await press("btn-main");
  await press("btn-install-confirm");
  await until(function () { return document.body.dataset.gameState === "3" && document.body.dataset.activity === "idle"; });
  report("installed", {toasts: text("toasts")});
)", (dir_.path() / "locked" / "Ostralin").string());
  // Plays the user: the picker opens at the locked folder; the other one is typed into its location field.
  PickInTheNextPicker(launcher, other);
  const std::vector<Event> events = WaitDone();
  const std::string log = folder_->Log();
  EXPECT_NE(log.find("写入文件失败，请检查磁盘空间"), std::string::npos) << log;
  EXPECT_EQ(log.find("打开文件失败"), std::string::npos) << "the failure waited for retries:\n" << log;
  const Json::Value failed = Tagged(events, "failed");
  EXPECT_NE(failed["detail"].asString().find("free space"), std::string::npos) << failed;
  EXPECT_TRUE(failed["locate"].asBool()) << "locating an install stays open after the failure";
  const Json::Value left = Tagged(events, "left");
  EXPECT_EQ(left["path"].asString(), (other / "Ostralin").string()) << left;
  EXPECT_FALSE(left["retry"].asBool()) << "the failed run stayed on the page: " << left;
  EXPECT_EQ(left["activity"].asString(), "idle") << left;
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(other / "Ostralin" / "game"), files_));
}

// A quit during the uninstall of a large tree does not wait for the deletion: the launcher ends, the files
// not yet deleted stay, the settings still describe the game, and the next start's install check sees a
// game that needs its files again.
TEST_F(PageRoadsTest, QuitDuringTheUninstallOfALargeTreeEndsPromptlyAndLeavesTheRest) {
  Configure("1.0.0");
  const pid_t launcher = Start(R"(
  await install();
  report("fill-now", 1);
  await proceed("uninstall");
  await call("UninstallGame");
  await call("WndClose", {is_close: true});
)");
  constexpr int kFolders = 300, kFilesEach = 100;
  OnReport("fill-now", [this] {
    GrowInstalledGame(kFolders, kFilesEach);
    LetTheRoadGoOn("uninstall");
  });
  // The quit as the log tells it (the page's own report would not leave before the launcher ends).
  const auto deadline = std::chrono::steady_clock::now() + kRoadTimeout;
  while (folder_->Log().find("WndClose isClose:1") == std::string::npos && folder_->Running(launcher) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const auto quitAt = std::chrono::steady_clock::now();
  ASSERT_EQ(folder_->WaitExit(launcher, 120s), 0) << folder_->Log();
  const auto quitTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitAt);
  RecordProperty("quit_ms", std::to_string(quitTook.count()));
  std::cout << "quit during the uninstall took " << quitTook.count() << " ms\n";

  size_t left = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(GameRoot(), ec), end; !ec && it != end; it.increment(ec)) ++left;
  EXPECT_GT(left, 0u) << "the whole deletion ran before the launcher ended";
  // Where the quit caught the pass decides what is left; the game is forgotten before its first file goes and
  // its records go last, so the installed manifest still names what is left, and either the game's settings
  // keys went or nothing of the game did.
  EXPECT_TRUE(fs::exists(GameRoot() / "version.txt")) << "the installed manifest went before the files it names";
  Json::Value settings;
  std::istringstream(folder_->Settings()) >> settings;
  const bool forgotten = !settings.isMember("game_install_ver");
  if (forgotten) {
    EXPECT_NE(folder_->Log().find("uninstall stopped"), std::string::npos) << folder_->Log();
  } else {
    for (const auto& [name, bytes] : files_) EXPECT_EQ(restest::ReadFile(GameRoot() / "game" / name), bytes) << name;
  }

  Start(R"(
  await note(function (n) { return n.type === 1; });
)");
  // This start reads and walks the 30,000 files the quit left, more than once: in the sanitizer build on a
  // loaded two-processor machine that took longer than a road's usual bound.
  const std::vector<Json::Value> states = Notes(WaitDone(kLargeTreeStartTimeout), 1);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["game_state"].asInt(), forgotten ? 1 : 3)
      << (forgotten ? "nothing is recorded as installed" : "the game was not touched") << "; log:\n" << folder_->Log();
  EXPECT_EQ(states.back()["leftover_files"].asBool(), forgotten) << "what is left can be uninstalled";
}

TEST_F(PageRoadsTest, UpdateLauncherHandsOverToTheUpdaterAndEnds) {
  // An older updater beside the executable, and the newer copy an update left: the window's start puts the
  // newer one in place, so the hand-off reaches the stand-in.
  std::ofstream(folder_->exe_dir() / "Updater") << "#!/bin/sh\nexit 1\n";
  fs::permissions(folder_->exe_dir() / "Updater", fs::perms::owner_all);
  fs::copy_file(fs::path(QUOR_BINARY_DIR) / "standins" / "standin_updater", folder_->exe_dir() / "new_updater");
  Configure("1.0.0", "9.9.9.9");
  const pid_t launcher = Start(R"(
  await note(function (n) { return n.type === 7 && n.data.ret === 1; });
  // The reports so far leave before the launcher ends.
  await sleep(700);
  await call("UpdateLauncher");
)");
  EXPECT_EQ(folder_->WaitExit(launcher, 60s), 0) << folder_->Log();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (restest::ReadFile(Record()).find("launcher-ended") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(restest::ReadFile(Record()), std::string("updater\t") + kUpdateLocation + "\nlauncher-ended\n");
  EXPECT_FALSE(fs::exists(folder_->exe_dir() / "new_updater"));
  const std::vector<Json::Value> versions = Notes(Events(), 7);
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(Json::FastWriter().write(versions[0]["info"]), "[\"first line\",\"second line\"]\n");
}

TEST_F(PageRoadsTest, AFailedUpdaterStartIsToldToThePageAndTheLauncherStays) {
  Configure("1.0.0", "9.9.9.9");
  SetSettings("language", "zh-cn");
  const pid_t launcher = Start(R"(
  await note(function (n) { return n.type === 7 && n.data.ret === 1; });
  const from = notes.length;
  await call("UpdateLauncher");
  await note(function (n) { return n.type === 10; }, from);
  await call("GetVersion");
)");
  const std::vector<Event> events = WaitDone();
  const std::vector<Json::Value> notices = Notes(events, 10);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["about"].asString(), "launcher_update") << "the page would take it for a failed game start";
  EXPECT_EQ(notices[0]["title"].asString(), "提示");
  EXPECT_EQ(notices[0]["content"].asString().rfind("更新程序启动失败： ", 0), 0u) << notices[0]["content"];
  EXPECT_TRUE(folder_->Running(launcher));
  EXPECT_EQ(Replies(events, "GetVersion").size(), 1u);
}

TEST_F(PageRoadsTest, EveryPageFunctionAnswersExactlyOnce) {
  const char* const kNames[] = {
      "WndClose", "UpdateGame", "FixGameStart", "VerifyGameStart", "GetGameInfo", "WndMinimize", "UninstallGame",
      "UpdateGameCheck", "GetFixGameInfo", "GetVerifyGameInfo", "StopDownload", "RestartDownload",
      "DownloadVelocity", "DecompressVelocity", "GetLanguage", "SetLanguage", "GetspeedLimit", "SetspeedLimit",
      "OpenInBrowser", "GetGamePath", "ManualLocate", "SelectFolderDialog", "PreDownloadStart",
      "GetTurnOffPreferences", "SetTurnOffPreferences", "GetSelfStarting", "SetSelfStarting", "GetVersion",
      "RestartPreDownload", "StopPreDownload", "PreDownloadVelocity", "PreExtractVelocity", "OpenFolder",
      "GetPreDownloadInfo", "SetConfigInfo", "RefreshPageConfig", "RestartPreDownloadInstall",
      "StopPreDownloadInstall", "CheckUpdateLauncher", "UpdateLauncher", "NewDownload", "CheckGameExe",
      "VQKReport", "GetDXVersion", "SetDXVersion"};
  std::string list;
  for (const char* name : kNames) list += std::string(list.empty() ? "" : ", ") + "\"" + name + "\"";
  Configure("1.0.0");
  Start(R"(
  await note(function (n) { return n.type === 1; });
  const names = [)" + list + R"(];
  const pending = [];
  for (const name of names) {
    if (name === "WndClose") continue;
    pending.push(call(name, name === "SetTurnOffPreferences" ? {preference: "tray"} : undefined));
  }
  pending.push(call("getversion"));
  await Promise.all(pending);
  await call("WndClose", {is_close: false});
  await sleep(3000);
)");
  // The two folder pickers wait for the user: close them as they come.
  const auto deadline = std::chrono::steady_clock::now() + kRoadTimeout;
  std::vector<Event> events;
  for (;;) {
    events = Events();
    bool done = false;
    for (const Event& e : events) done = done || e.tag == "done" || e.tag == "error";
    if (done || std::chrono::steady_clock::now() > deadline) break;
    apptest::Xdotool("key Escape", false);
    std::this_thread::sleep_for(300ms);
  }
  events = WaitDone();
  ASSERT_EQ(std::size(kNames), 45u);
  for (const char* name : kNames) EXPECT_EQ(Replies(events, name).size(), 1u) << name;
  const std::vector<Json::Value> unknown = Replies(events, "getversion");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_TRUE(unknown[0]["has_error"].asBool());
  EXPECT_EQ(unknown[0]["message"].asString(), "Function does not exist.");
}

TEST_F(PageRoadsTest, CrashDumpOfAnEarlierRunIsUploadedAtTheNextStart) {
  Configure("1.0.0");
  // A run that crashes leaves its dump and records it in the settings.
  const pid_t crashed = Start("");
  WaitDone();
  ASSERT_EQ(kill(crashed, SIGSEGV), 0);
  EXPECT_EQ(folder_->WaitExit(crashed, 30s), 128 + SIGSEGV);
  Json::Value settings;
  std::istringstream(folder_->Settings()) >> settings;
  const std::string dump = settings["crash_file_path"].asString();
  ASSERT_FALSE(dump.empty()) << folder_->Settings();
  ASSERT_TRUE(fs::is_regular_file(dump));

  Start("");
  WaitDone();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  Json::Value log;
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream(server_->Control("objstore", "log")) >> log;
    if (!log["accepted"].empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(log["accepted"].size(), 1u) << folder_->Log();
  EXPECT_EQ(log["accepted"][0]["key"].asString(), "crash/1.1.0.5/" + fs::path(dump).filename().string());
  std::this_thread::sleep_for(200ms);
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_EQ(settings["crash_file_path"], "") << folder_->Settings();
  EXPECT_TRUE(fs::exists(dump)) << "the dump stays on disk";
}

TEST_F(PageRoadsTest, WithThePlatformUnreachableTheInstalledGameIsOfferedOfflineUntilARetrySucceeds) {
  Configure("1.0.0");
  ASSERT_NO_FATAL_FAILURE(InstallAndQuit());

  MakeThePlatformUnreachable();
  const auto started = std::chrono::steady_clock::now();
  Start(R"(
  const offline = await note(function (n) { return n.type === 1; });
  report("offline", offline.data.game_state);
  const from = notes.length;
  await poll("RefreshPageConfig", function (r) { return r && r.code === 0; });
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
)");
  std::chrono::milliseconds toOffline{-1};
  // The platform comes back: the page's retry reaches it.
  OnReport("offline", [&] {
    toOffline = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::ofstream(folder_->exe_dir() / "host.ha") << server_->Url() << "/hu\n";
  });
  const std::vector<Event> events = WaitDone();
  std::cout << "start to the offline game state: " << toOffline.count() << " ms" << std::endl;
  RecordProperty("start_to_offline_ms", static_cast<int>(toOffline.count()));

  const std::vector<Json::Value> states = Notes(events, 1);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(Json::FastWriter().write(states[0]), "{\"game_state\":7}\n") << "the installed game is offered offline";
  EXPECT_EQ(states.back()["game_state"].asInt(), 3) << "the configuration brought the normal state back";
  const std::vector<Json::Value> failures = Notes(events, 9);
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures[0]["message"].asString(), "request page config failed");
  EXPECT_NE(failures[0]["code"].asInt(), 200);
  const std::vector<Json::Value> refreshed = Replies(events, "RefreshPageConfig");
  ASSERT_FALSE(refreshed.empty());
  EXPECT_EQ(refreshed.back()["code"].asInt(), 0);
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), files_)) << "the installed game stays";
}

// A folder the launcher cannot open is answered as an error that names it: one that does not exist, and
// an existing one on a desktop without a program to open folders with.
TEST_F(PageRoadsTest, OpenFolderTellsThePageWhyNothingOpened) {
  const fs::path no_programs = dir_.path() / "no-programs";
  fs::create_directories(no_programs);
  folder_->AddEnvironment("PATH=" + no_programs.string());
  fs::create_directories(GameRoot());
  Configure("1.0.0");
  Start(R"(
  await note(function (n) { return n.type === 1; });
  await call("OpenFolder", {path: ")" + GameRoot().string() + R"("});
  await call("OpenFolder", {path: ")" + (dir_.path() / "gone").string() + R"("});
)");
  const std::vector<Json::Value> replies = Replies(WaitDone(), "OpenFolder");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0]["has_error"].asBool());
  EXPECT_EQ(replies[0]["message"].asString(), "no folder opener");
  EXPECT_EQ(replies[0]["path"].asString(), GameRoot().string());
  EXPECT_TRUE(replies[1]["has_error"].asBool());
  EXPECT_EQ(replies[1]["message"].asString(), "not an existing folder");
  EXPECT_EQ(replies[1]["path"].asString(), (dir_.path() / "gone").string());
  const std::string log = folder_->Log();
  EXPECT_NE(log.find("xdg-open could not be started"), std::string::npos) << log;
}


// The game started while the platform was unreachable stays the running game when the platform comes back:
// the reconnect's install check neither reports an end nor lets the main button start a second game over
// it; the page hears the game's end when it really ends.
TEST_F(PageRoadsTest, AGameStartedOfflineIsStillTheRunningGameAfterAReconnect) {
  process_name_ = testsupport::OwnClientName("reconnect_game");
  files_[process_name_] = files_[kProcessName];
  files_.erase(kProcessName);
  cdn_.Build("1.0.1", files_);
  Configure("1.0.1");
  ASSERT_NO_FATAL_FAILURE(InstallAndQuit());

  MakeThePlatformUnreachable();
  const fs::path client = GameRoot() / "game" / process_name_;
  struct EndGames {
    fs::path client;
    ~EndGames() {
      for (pid_t pid : ProcessesOf(client)) kill(pid, SIGKILL);
    }
  } endGames{client};
  Start(R"(
  await note(function (n) { return n.type === 1 && n.data.game_state === 7; });
  let from = notes.length;
  await call("UpdateGame");
  await note(function (n) { return n.type === 11; }, from);
  report("started", 1);
  from = notes.length;
  await poll("RefreshPageConfig", function (r) { return r && r.code === 0; });
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
  // Whatever the reconnect's check still sends arrives before the second press.
  await sleep(1500);
  await call("UpdateGame");
  report("end-game-now", 1);
  await note(function (n) { return n.type === 8; }, from);
)");
  // The platform comes back once the game runs.
  OnReport("started", [&] { std::ofstream(folder_->exe_dir() / "host.ha") << server_->Url() << "/hu\n"; });
  std::vector<pid_t> running;
  OnReport("end-game-now", [&] {
    running = ProcessesOf(client);
    for (pid_t pid : running) kill(pid, SIGKILL);
  });
  const std::vector<Event> events = WaitDone();
  EXPECT_EQ(running.size(), 1u) << "the game started offline was ended, or a second one started";

  const std::vector<Json::Value> starts = Replies(events, "UpdateGame");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(starts[1]["game_running"].asBool()) << "the main button must not start the game over itself";
  // From the start on, the only end the page hears comes after the game was ended.
  bool started = false, ended = false;
  int ends = 0;
  for (const Event& e : events) {
    started = started || e.tag == "started";
    ended = ended || e.tag == "end-game-now";
    if (started && e.tag == "notify" && e.value["type"].asInt() == 8) {
      ++ends;
      EXPECT_TRUE(ended) << "an end was reported while the game ran: " << e.value;
    }
  }
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(restest::ReadFile(Record()), "game\n") << "one game, started once without the platform";
}

// A game left running by an earlier launcher is the running game of the next one: the page shows it
// running and hears its end. The main button ends it only after asking, in words that say unsaved progress
// is lost: kept, the game runs on; agreed, it is ended and started afresh. Nothing else is ended meanwhile.
TEST_F(PageRoadsTest, AGameRunningWhenTheLauncherStartsIsTheRunningGameAndEndsOnlyAfterAsking) {
  launch_params_ = "";  // the game runs until it is ended
  Configure("1.0.0");
  const fs::path client = GameRoot() / "game" / kProcessName;
  // Another program of the user's, a copy of the same client under another name.
  const fs::path bystander = dir_.path() / "bystander" / testsupport::OwnClientName("bystander");
  struct EndGames {
    std::vector<fs::path> programs;
    ~EndGames() {
      for (const fs::path& program : programs)
        for (pid_t pid : ProcessesOf(program)) kill(pid, SIGKILL);
    }
  } endGames{{client, bystander}};
  const pid_t first = Start(R"(
  await install();
  const from = notes.length;
  await call("UpdateGame");
  await note(function (n) { return n.type === 11; }, from);
  await call("WndClose", {is_close: true});
)");
  ASSERT_NE(folder_->WaitExit(first, kRoadTimeout), -1) << "the first launcher did not quit; log:\n" << folder_->Log();
  const std::vector<pid_t> left = ProcessesOf(client);
  ASSERT_EQ(left.size(), 1u) << "the game did not outlive its launcher";
  fs::create_directories(bystander.parent_path());
  fs::copy_file(client, bystander);
  char* argv[] = {const_cast<char*>(bystander.c_str()), nullptr};
  pid_t other = 0;
  ASSERT_EQ(posix_spawn(&other, bystander.c_str(), nullptr, nullptr, argv, environ), 0);

  StartRealPage(R"(
  await until(function () { return document.body.dataset.activity === "running"; });
  report("running", {status: text("status-text"), label: text("btn-main-label")});
  await press("btn-main");
  await until(function () { return visible("dlg-restart-game"); });
  report("asked", document.getElementById("dlg-restart-game").innerText);
  await press("btn-restart-game-cancel");
  await until(function () { return !visible("dlg-restart-game"); });
  // Long enough for a start the launcher might have made to show.
  await sleep(2000);
  report("kept", document.body.dataset.activity);
  await proceed("kept");
  const pressed = Date.now();
  await press("btn-main");
  await press("btn-restart-game-confirm");
  await until(function () {
    return Quor.game.state.startedAt >= pressed && document.body.dataset.activity === "running";
  });
  report("restarted", 1);
  await until(function () { return document.body.dataset.activity === "idle"; });
  report("ended", text("status-detail"));
)", "");
  Json::Value running;
  OnReport("running", [&] { running = Tagged(Events(), "running"); });
  ASSERT_FALSE(HasFailure()) << "the game found running was not shown running";
  std::vector<pid_t> kept, restarted;
  OnReport("kept", [&] {
    kept = ProcessesOf(client);
    LetTheRoadGoOn("kept");
  });
  ASSERT_FALSE(HasFailure());
  OnReport("restarted", [&] {
    // The new game has got going (it notes its start first thing).
    testsupport::WaitUntil([&] { return restest::ReadFile(Record()) == "game\ngame\n"; });
    restarted = ProcessesOf(client);
    for (pid_t pid : restarted) kill(pid, SIGKILL);
  });
  const std::vector<Event> events = WaitDone();

  EXPECT_EQ(running["status"].asString(), "The game is running") << running;
  EXPECT_EQ(running["label"].asString(), "Playing") << running;
  const std::string asked = Tagged(events, "asked").asString();
  EXPECT_NE(asked.find("unsaved progress is lost"), std::string::npos) << asked;
  EXPECT_EQ(Tagged(events, "kept").asString(), "running");
  EXPECT_EQ(kept, left) << "the game was ended without the user's consent";
  ASSERT_EQ(restarted.size(), 1u) << "one game after the start over";
  EXPECT_NE(restarted[0], left[0]) << "the game that ran was not ended";
  EXPECT_EQ(Tagged(events, "ended").asString(), "The game has closed.");
  EXPECT_EQ(restest::ReadFile(Record()), "game\ngame\n") << "one start per launcher";
  EXPECT_EQ(ProcessesOf(bystander).size(), 1u) << "the launcher ended a program that is not its game";
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_NE(folder_->Log().find("the game already runs, watching it"), std::string::npos);
}

// On a screen smaller than the window's usual size the window opens within the screen's work area, and its
// controls (the settings and close buttons, the status line, the main button) lie inside it and take a press.
TEST_F(PageRoadsTest, OnASmallScreenTheWindowOpensWithinItAndItsControlsCanBeReached) {
  apptest::XvfbDisplay small("960x600x24");
  ASSERT_TRUE(small.started()) << small.error();
  folder_->AddEnvironment("DISPLAY=" + small.name());
  Configure("1.0.0");
  StartRealPage(R"(
  await until(function () { return document.body.dataset.activity === "idle"; });
  const inside = {};
  for (const id of ["btn-settings", "btn-close", "status-text", "btn-main"]) {
    const r = document.getElementById(id).getBoundingClientRect();
    inside[id] = r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth &&
                 r.bottom <= innerHeight && pressable(id);
  }
  report("window", {width: outerWidth, height: outerHeight, x: screenX, y: screenY, inside: inside});
)", "");
  const Json::Value window = Tagged(WaitDone(), "window");
  ASSERT_TRUE(window.isObject()) << folder_->Log();
  EXPECT_LE(window["width"].asInt(), 960) << window;
  EXPECT_LE(window["height"].asInt(), 600) << window;
  EXPECT_GE(window["x"].asInt(), 0) << window;
  EXPECT_GE(window["y"].asInt(), 0) << window;
  EXPECT_LE(window["x"].asInt() + window["width"].asInt(), 960) << window;
  EXPECT_LE(window["y"].asInt() + window["height"].asInt(), 600) << window;
  for (const char* id : {"btn-settings", "btn-close", "status-text", "btn-main"})
    EXPECT_TRUE(window["inside"][id].asBool()) << id << " " << window;
}

// An uninstall stopped by a quit leaves no installed game behind: the next start reports nothing installed,
// tells that the game folder still holds files (so the page offers the uninstall again), and an install
// then is a fresh install that records its version.
TEST_F(PageRoadsTest, AnUninstallStoppedByAQuitIsOfferedAgainAndAnInstallAfterItIsAnInstall) {
  Configure("1.0.0");
  const pid_t launcher = Start(R"(
  await install();
  report("fill-now", 1);
  await proceed("uninstall");
  await call("UninstallGame");
  // Quit as soon as the game client is gone.
  while ((await call("CheckGameExe", undefined, true)).r.state_existence) {}
  await call("WndClose", {is_close: true});
)");
  // The installed game grows a large tree, listed in its manifest, which the uninstall deletes last.
  constexpr int kFolders = 300, kFilesEach = 100;
  OnReport("fill-now", [this] {
    GrowInstalledGame(kFolders, kFilesEach);
    LetTheRoadGoOn("uninstall");
  });
  ASSERT_EQ(folder_->WaitExit(launcher, kRoadTimeout), 0) << folder_->Log();
  ASSERT_TRUE(fs::exists(GameRoot() / "game" / "extra")) << "the whole deletion ran before the launcher ended";
  EXPECT_TRUE(fs::exists(GameRoot() / "version.txt")) << "the installed manifest went before the files it names";
  Json::Value settings;
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_FALSE(settings.isMember("game_install_ver")) << folder_->Settings();

  Start(R"(
  const left = await note(function (n) { return n.type === 1; });
  report("left", left.data);
  await call("GetGameInfo");
  const from = notes.length;
  await call("NewDownload");
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
  await call("GetGameInfo");
)");
  const std::vector<Event> events = WaitDone();
  const std::vector<Json::Value> states = Notes(events, 1);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0]["game_state"].asInt(), 1) << states[0];
  EXPECT_TRUE(states[0]["leftover_files"].asBool()) << states[0];
  const std::vector<Json::Value> info = Replies(events, "GetGameInfo");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_NE(info[0]["version"].asString(), "1.0.0") << "a stale installed version";
  EXPECT_EQ(info[1]["version"].asString(), "1.0.0");
  for (const auto& [name, bytes] : files_) EXPECT_EQ(restest::ReadFile(GameRoot() / "game" / name), bytes) << name;
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_EQ(settings["game_install_ver"].asString(), "1.0.0") << folder_->Settings();
}

// Version 2.0.0 pre-downloaded beside 1.0.0, published, and installed from its packages; then "Locate
// installed game" picks the same folder. The located game is version 2.0.0 and ready to play (not the old
// version with its update "ready to install" again), the pre-download is used up, and so it stays after a
// restart.
TEST_F(PageRoadsTest, ALocatedInstallOfAPreDownloadedUpdateIsTheNewVersionAlsoAfterARestart) {
  restest::Files v2 = files_;
  v2["game_version.txt"] = "2.0.0\n";
  v2[kDataFile] = restest::Bytes(7000, 4);
  cdn_.Build("2.0.0", v2, "1.0.0");
  Configure("1.0.0", "", "2.0.0");
  const pid_t first = Start(R"(
  await install();
  await preDownload();
  report("publish-now", 1);
  await sleep(1500);
  let from = notes.length;
  await call("UpdateGameCheck", {show_toast: true});
  await note(function (n) { return n.type === 4; }, from);
  from = notes.length;
  await call("UpdateGame");
  await poll("PreExtractVelocity", function (r) { return r.download_completed === 1; });
  const installed = await note(function (n) { return n.type === 1; }, from);
  report("package-state", installed.data.game_state);
  await call("GetGameInfo");
  from = notes.length;
  report("pick-now", 1);
  const located = await call("ManualLocate");
  if (located.r.ret !== 1) throw new Error("the game was not found: " + JSON.stringify(located.r));
  const after = await note(function (n) { return n.type === 1; }, from);
  report("located-state", after.data.game_state);
  await call("GetGameInfo");
  report("closing", 1);
  await sleep(700);
  await call("WndClose", {is_close: true});
)");
  // The launcher's own windows before the picker opens: the picker is the one that is new.
  std::set<std::string> windows;
  OnReport("publish-now", [&] {
    Configure("2.0.0");
    windows = LauncherWindows(first);
  });
  // Plays the user: the picker opens at the game root, whose selection is that folder.
  OnReport("pick-now", [&] {
    if (!FocusNewLauncherWindow(first, windows).empty()) apptest::Xdotool("key alt+s", false);
  });
  OnReport("closing", [] {});
  ASSERT_NE(folder_->WaitExit(first, kRoadTimeout), -1) << "the launcher did not quit; log:\n" << folder_->Log();
  std::vector<Event> events = Events();
  std::string seen;
  bool closing = false;
  for (const Event& e : events) {
    seen += e.tag + " " + Json::FastWriter().write(e.value);
    closing = closing || e.tag == "closing";
  }
  for (const Event& e : events) ASSERT_NE(e.tag, "error") << e.value << "\nthe page saw:\n" << seen;
  ASSERT_TRUE(closing) << "the road did not reach its end; the page saw:\n" << seen;

  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), v2)) << "the package install";
  int packageState = 0, locatedState = 0;
  for (const Event& e : events) {
    if (e.tag == "package-state") packageState = e.value.asInt();
    if (e.tag == "located-state") locatedState = e.value.asInt();
  }
  EXPECT_EQ(packageState, 3) << "the installed package is ready to play";
  EXPECT_EQ(locatedState, 3) << "the located game is ready to play, not an update ready to install; log:\n"
                             << folder_->Log();
  const std::vector<Json::Value> located = Replies(events, "ManualLocate");
  ASSERT_EQ(located.size(), 1u);
  EXPECT_EQ(located[0]["ret"].asInt(), 1);
  EXPECT_EQ(located[0]["path"].asString(), GameRoot().string());
  const std::vector<Json::Value> info = Replies(events, "GetGameInfo");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0]["version"].asString(), "2.0.0") << "after the package install";
  EXPECT_EQ(info[1]["version"].asString(), "2.0.0") << "after the locate";
  // The size chip: what the disk holds of the installed files, a file under a block taking a block.
  EXPECT_EQ(info[0]["game_size"].asUInt64(), DiskHolds(v2)) << "after the package install";
  EXPECT_EQ(info[1]["game_size"].asUInt64(), DiskHolds(v2)) << "after the locate";
  const std::string log = folder_->Log();
  EXPECT_EQ(log.find("committed installed game version after resource completion version=1.0.0",
                     log.find("[MainWnd] ManualLocate")),
            std::string::npos)
      << log;
  Json::Value settings = SettingsOnceHolding("pre_download_install", "0");
  EXPECT_EQ(settings["game_install_ver"].asString(), "2.0.0") << folder_->Settings();
  EXPECT_EQ(settings["pre_download_install"].asString(), "0") << folder_->Settings();
  EXPECT_EQ(settings["pre_download_ver"].asString(), "") << "the pre-download is used up";
  for (const char* record : {"preversion.txt", "prodownloadinfo.txt", "predownloadplan.txt", "precacheversion.txt"})
    EXPECT_FALSE(fs::exists(GameRoot() / record)) << record;

  // The next start: the install check of the folder still finds version 2.0.0, ready to play.
  Start(R"(
  const state = await note(function (n) { return n.type === 1; });
  report("restart-state", state.data.game_state);
  await call("GetGameInfo");
)");
  events = WaitDone();
  int restartState = 0;
  for (const Event& e : events)
    if (e.tag == "restart-state") restartState = e.value.asInt();
  EXPECT_EQ(restartState, 3) << folder_->Log();
  const std::vector<Json::Value> again = Replies(events, "GetGameInfo");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["version"].asString(), "2.0.0");
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_EQ(settings["game_install_ver"].asString(), "2.0.0") << folder_->Settings();
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), v2));
}

// The pre-download card opens by itself at start and says within seconds what is true: the next version
// offered with its size, then partly downloaded (it continues from the bytes on disk), then downloaded.
TEST_F(PageRoadsTest, ThePreDownloadCardTellsWhatIsTrueAtStart) {
  restest::Files v2 = files_;
  v2["game_version.txt"] = "2.0.0\n";
  v2[kDataFile] = restest::Bytes(7000, 4);
  cdn_.Build("2.0.0", v2, "1.0.0");
  Configure("1.0.0", "", "2.0.0");
  InstallAndQuit();
  // The card's phase, status line and main button once it has left "checking" (at most 20 s after the page
  // started); each start reports it under its tag.
  const std::string card = R"(
  const card = document.getElementById("predownload-card");
  const told = await within(20000, function () { return !card.hidden && card.dataset.phase !== "checking"; });
  const seen = {told: told, phase: card.dataset.phase, text: text("predownload-status"),
                resume: visible("btn-predownload-resume"), start: visible("btn-predownload-start"),
                main: document.getElementById("btn-main").dataset.action};
)";
  // Offered: the size; started slowly, then the launcher quits part way.
  server_->Control("cdn", "fault", R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "throttle": 4000, "count": 1})");
  pid_t launcher = StartRealPage(card + R"(
  report("offered", seen);
  await press("btn-predownload-start");
  // Bytes of the package are on disk (the launcher's own count), then the user quits.
  for (let cur = 0; cur === 0;) {
    await sleep(100);
    cur = await new Promise(function (r) { NimCefWebInstance.call("PreDownloadVelocity", function (e, v) { r(v.str_cur); }); });
  }
  report("quit", 1);
  await sleep(700);
  NimCefWebInstance.call("WndClose", {is_close: true}, function () {});
)", GameRoot().string());
  OnReport("quit", [] {});
  ASSERT_NE(folder_->WaitExit(launcher, kRoadTimeout), -1) << "the launcher did not quit; log:\n" << folder_->Log();
  Json::Value offered = Tagged(Events(), "offered");
  EXPECT_TRUE(offered["told"].asBool()) << offered;
  EXPECT_EQ(offered["phase"].asString(), "ready") << offered;
  EXPECT_NE(offered["text"].asString().find(" KB)"), std::string::npos) << offered;

  // Partly downloaded: resumed from the card, it completes.
  launcher = StartRealPage(card + R"(
  report("partly", seen);
  await press("btn-predownload-resume");
  await until(function () { return card.dataset.phase === "done"; });
  await sleep(700);
  NimCefWebInstance.call("WndClose", {is_close: true}, function () {});
)", GameRoot().string());
  ASSERT_NE(folder_->WaitExit(launcher, kRoadTimeout), -1) << "the launcher did not quit; log:\n" << folder_->Log();
  const Json::Value partly = Tagged(Events(), "partly");
  EXPECT_TRUE(partly["told"].asBool()) << partly;
  EXPECT_EQ(partly["phase"].asString(), "partial") << partly;
  EXPECT_TRUE(partly["resume"].asBool()) << partly;
  // A file's range that starts inside it: the request went on from the bytes on disk.
  std::set<std::string> fileStarts;
  for (const auto& [path, range] : cdn_.Ranges("2.0.0")) fileStarts.insert(std::to_string(range.first));
  Json::Value log;
  std::istringstream(server_->Control("cdn", "log")) >> log;
  bool continued = false;
  for (const Json::Value& request : log["requests"]) {
    const std::string range = request["range"].asString();
    const std::string start = range.substr(range.find('=') + 1, range.find('-') - range.find('=') - 1);
    continued = continued || (request["path"].asString() == "/cdn/2.0.0/pc/projectVorlo.pkg" &&
                              request["fault"].isNull() && !range.empty() && !fileStarts.count(start));
  }
  EXPECT_TRUE(continued) << "the pre-download did not continue from the bytes on disk: " << log;

  // Downloaded: the card says the main button installs it.
  StartRealPage(card + "  report(\"downloaded\", seen);\n", GameRoot().string());
  const std::vector<Event> events = WaitDone();
  const Json::Value downloaded = Tagged(events, "downloaded");
  EXPECT_TRUE(downloaded["told"].asBool()) << downloaded;
  EXPECT_EQ(downloaded["phase"].asString(), "done") << downloaded;
  EXPECT_FALSE(downloaded["start"].asBool() || downloaded["resume"].asBool()) << downloaded;
}

// An update offered, then Menu → Verify, then Update: the verification checks the installed version's files
// (1.0.0 stays recorded, with its files), and the update then fetches only its diff and ends at Play.
TEST_F(PageRoadsTest, AVerificationWhileAnUpdateIsOfferedLeavesTheUpdateItsDiff) {
  const restest::Files v2 = BuildVersionTwo();
  Configure("1.0.0");
  InstallAndQuit();
  Configure("2.0.0");
  StartRealPage(R"(
  const idleWith = function (action) {
    return document.body.dataset.activity === "idle" && document.getElementById("btn-main").dataset.action === action;
  };
  await until(function () { return idleWith("update"); });
  await press("btn-menu");
  await press("menu-check-update");
  await until(function () { return toastSeen("Game update available") && idleWith("update"); });
  await press("btn-menu");
  await press("menu-verify");
  await until(function () { return toastSeen("All game files are intact") || toastSeen("Verification failed"); });
  await until(function () { return document.body.dataset.activity === "idle"; });
  report("verified", {action: document.getElementById("btn-main").dataset.action, toasts: text("toasts")});
  await proceed("update");
  await press("btn-main");
  await until(function () { return idleWith("play") || toastSeen("Update failed"); });
  report("updated", {action: document.getElementById("btn-main").dataset.action, toasts: text("toasts")});
)", GameRoot().string());
  OnReport("verified", [this] {
    Json::Value settings;
    std::istringstream(folder_->Settings()) >> settings;
    EXPECT_EQ(settings["game_install_ver"].asString(), "1.0.0");
    EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), files_)) << "the files are not 1.0.0's";
    server_->Control("cdn", "reset");
    LetTheRoadGoOn("update");
  });
  const std::vector<Event> events = WaitDone();
  const Json::Value verified = Tagged(events, "verified");
  EXPECT_EQ(verified["action"].asString(), "update") << verified;
  EXPECT_NE(verified["toasts"].asString().find("All game files are intact"), std::string::npos) << verified;
  const Json::Value updated = Tagged(events, "updated");
  EXPECT_EQ(updated["action"].asString(), "play") << updated << "\n" << folder_->Log();
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), v2));
  Json::Value settings;
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_EQ(settings["game_install_ver"].asString(), "2.0.0");
  const std::vector<restest::CdnRequest> log = restest::CdnLog(*server_);
  EXPECT_EQ(restest::RequestedBytes(log, "/cdn/2.0.0/pc/projectVorlo.pkg"), 0) << "whole files fetched";
  EXPECT_GT(restest::RequestedBytes(log, "/cdn/2.0.0/pc/diff/diff_1.0.0_2.0.0.pkg"), 0) << "the diff was not fetched";
}

// The pre-download card sized, then Menu → Verify, then "Start pre-download": the pre-download runs as one,
// fetches 2.0.0's packages and the card ends "downloaded".
TEST_F(PageRoadsTest, APreDownloadStartedAfterAVerificationFetchesTheNextVersion) {
  const restest::Files v2 = BuildVersionTwo();
  Configure("1.0.0", "", "2.0.0");
  InstallAndQuit();
  StartRealPage(R"(
  const card = await openPreDownloadCard();
  await press("btn-menu");
  await press("menu-verify");
  await until(function () { return toastSeen("All game files are intact") || toastSeen("Verification failed"); });
  await until(function () { return document.body.dataset.activity === "idle"; });
  report("verified", {toasts: text("toasts")});
  await press("btn-predownload-start");
  await until(function () { return card.dataset.phase === "done" || card.dataset.phase === "failed"; });
  report("ended", {phase: card.dataset.phase, text: text("predownload-status")});
)", GameRoot().string());
  const std::vector<Event> events = WaitDone();
  EXPECT_NE(Tagged(events, "verified")["toasts"].asString().find("All game files are intact"), std::string::npos);
  const Json::Value ended = Tagged(events, "ended");
  EXPECT_EQ(ended["phase"].asString(), "done") << ended << "\n" << folder_->Log();
  int64_t packages = 0;
  for (const auto& [path, range] : cdn_.Ranges("2.0.0")) packages += range.second;
  EXPECT_EQ(restest::RequestedBytes(restest::CdnLog(*server_), "/cdn/2.0.0/pc/projectVorlo.pkg"), packages);
  Json::Value settings;
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_EQ(settings["pre_download_install"].asString(), "1") << folder_->Settings();
  EXPECT_EQ(settings["game_install_ver"].asString(), "1.0.0");
}

// The page script that starts the pre-download the card offers and pauses it once it is under way: once the
// card's bar has moved, part of a package is on disk. Running alone says only that the launcher took the press;
// on a busy machine the first bytes may come seconds later.
constexpr char kPausePreDownloadRoad[] = R"(
  const card = await openPreDownloadCard();
  await press("btn-predownload-start");
  await until(function () {
    return card.dataset.phase === "running" && parseFloat(document.getElementById("predownload-bar").style.width) > 0;
  });
  await press("btn-predownload-pause");
  await until(function () { return card.dataset.phase === "paused"; });
  report("paused", {status: text("predownload-status")});
)";

// Once the test has published the version, Play finds the update, which is installed to its end.
constexpr char kUpdateFoundByPlayRoad[] = R"(
  await proceed("published");
  await press("btn-main");
  await until(function () { return document.body.dataset.activity === "idle" && document.getElementById("btn-main").dataset.action === "update"; });
  report("offered", {label: text("btn-main-label"), status: text("status-text")});
  await press("btn-main");
  await until(function () { return toastSeen("Update complete") || toastSeen("Update failed") || toastSeen("Download failed"); });
  await until(function () { return document.body.dataset.activity === "idle" && document.getElementById("btn-main").dataset.action === "play"; });
)";

// A paused pre-download holds nothing: with the version it fetches published, Play finds the update and the
// update installs it, and the pre-download ends with it. Nothing of it is left, and the card offers nothing.
TEST_F(PageRoadsTest, APausedPreDownloadBlocksNothingAndEndsWithTheUpdateToItsVersion) {
  const restest::Files v2 = BuildVersionTwo();
  Configure("1.0.0", "", "2.0.0");
  InstallAndQuit();
  // Slow enough that the pause comes long before the last package.
  server_->Control("cdn", "fault", R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "throttle": 2000, "count": -1})");
  StartRealPage(std::string(kPausePreDownloadRoad) + kUpdateFoundByPlayRoad + R"(
  await sleep(1000);
  report("updated", {toasts: text("toasts"), version: text("info-version"), card: card.hidden ? "hidden" : card.dataset.phase});
)", GameRoot().string());
  OnReport("paused", [this] {
    server_->Control("cdn", "reset");
    Configure("2.0.0");
    LetTheRoadGoOn("published");
  });
  const std::vector<Event> events = WaitDone();
  EXPECT_NE(Tagged(events, "paused")["status"].asString().find("Pre-download paused"), std::string::npos)
      << Tagged(events, "paused");
  EXPECT_EQ(Tagged(events, "offered")["label"].asString(), "Update") << Tagged(events, "offered");
  const Json::Value updated = Tagged(events, "updated");
  EXPECT_NE(updated["toasts"].asString().find("Update complete"), std::string::npos) << updated;
  EXPECT_EQ(updated["version"].asString(), "2.0.0") << updated;
  EXPECT_EQ(updated["card"].asString(), "hidden") << updated;
  EXPECT_EQ(folder_->Log().find("refused: game folder busy"), std::string::npos) << folder_->Log();
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), v2)) << "packages or files left over";
  for (const char* record : {"precacheversion.txt", "predownloadplan.txt", "prodownloadinfo.txt", "preversion.txt"})
    EXPECT_FALSE(fs::exists(GameRoot() / record)) << record;
  Json::Value settings;
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_EQ(settings["game_install_ver"].asString(), "2.0.0");
}

// An uninstall while a pre-download is paused takes the pre-download along: the card offers no resume, and a
// resume asked for all the same downloads nothing into the removed game's folder.
TEST_F(PageRoadsTest, NoPreDownloadCanBeResumedIntoAnUninstalledGame) {
  BuildVersionTwo();
  Configure("1.0.0", "", "2.0.0");
  InstallAndQuit();
  server_->Control("cdn", "fault", R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "throttle": 2000, "count": -1})");
  StartRealPage(std::string(kPausePreDownloadRoad) + R"(
  await press("btn-menu");
  await press("menu-uninstall");
  await press("btn-uninstall-confirm");
  await until(function () { return toastSeen("Ostralin was uninstalled") || toastSeen("Uninstall failed"); });
  await until(function () { return document.body.dataset.activity === "idle" && document.body.dataset.gameState === "1"; });
  await sleep(1000);
  report("uninstalled", {toasts: text("toasts"), card: card.hidden ? "hidden" : card.dataset.phase,
                         resume: !card.hidden && pressable("btn-predownload-resume")});
  await proceed("counted");
  const ask = function (name) {
    return new Promise(function (r) { NimCefWebInstance.call(name, function (e, v) { r({e: e, v: v}); }); });
  };
  const asked = await ask("RestartPreDownload");
  await sleep(3000);
  report("resume-asked", {e: asked.e, status: (await ask("PreDownloadVelocity")).v.download_completed});
)", GameRoot().string());
  size_t requestsAtUninstall = 0;
  OnReport("uninstalled", [&] {
    requestsAtUninstall = restest::CdnLog(*server_).size();
    LetTheRoadGoOn("counted");
  });
  const std::vector<Event> events = WaitDone();
  const Json::Value uninstalled = Tagged(events, "uninstalled");
  EXPECT_NE(uninstalled["toasts"].asString().find("Ostralin was uninstalled"), std::string::npos) << uninstalled;
  EXPECT_EQ(uninstalled["card"].asString(), "hidden") << uninstalled;
  EXPECT_FALSE(uninstalled["resume"].asBool()) << uninstalled;
  const Json::Value asked = Tagged(events, "resume-asked");
  EXPECT_TRUE(asked["e"].asBool()) << "a pre-download of the removed game resumed: " << asked;
  EXPECT_NE(asked["status"].asInt(), 3) << asked;
  const std::vector<restest::CdnRequest> log = restest::CdnLog(*server_);
  for (size_t i = requestsAtUninstall; i < log.size(); ++i)
    EXPECT_EQ(log[i].path.find(".pkg"), std::string::npos) << "fetched after the uninstall: " << log[i].path;
  EXPECT_FALSE(fs::exists(GameRoot() / "game")) << "the removed game's folder came back";
}

// A paused pre-download of 3.0.0, then 2.0.0 published with 3.0.0 still offered and updated to: the update
// removes the paused packages, and the card then offers Start for 3.0.0, which completes it.
TEST_F(PageRoadsTest, AnUpdateToAnotherVersionEndsThePausedPreDownloadAndTheCardStartsItAgain) {
  BuildVersionTwo();
  restest::Files v3 = files_;
  v3["game_version.txt"] = "3.0.0\n";
  v3[kDataFile] = restest::Bytes(8000, 5);
  cdn_.Build("3.0.0", v3, "1.0.0");
  Configure("1.0.0", "", "3.0.0");
  InstallAndQuit();
  // Slow enough that the pause comes long before the last package.
  server_->Control("cdn", "fault", R"({"path": "/cdn/3.0.0/pc/projectVorlo.pkg", "throttle": 2000, "count": -1})");
  StartRealPage(std::string(kPausePreDownloadRoad) + kUpdateFoundByPlayRoad + R"(
  const told = await within(20000, function () { return !card.hidden && card.dataset.phase !== "checking" && card.dataset.phase !== "paused"; });
  report("updated", {told: told, toasts: text("toasts"), version: text("info-version"), phase: card.hidden ? "hidden" : card.dataset.phase,
                     start: visible("btn-predownload-start"), resume: visible("btn-predownload-resume")});
  await press("btn-predownload-start");
  await until(function () { return card.dataset.phase === "done" || card.dataset.phase === "failed"; });
  report("ended", {phase: card.dataset.phase, status: text("predownload-status")});
)", GameRoot().string());
  OnReport("paused", [this] {
    server_->Control("cdn", "reset");
    Configure("2.0.0", "", "3.0.0");
    LetTheRoadGoOn("published");
  });
  const std::vector<Event> events = WaitDone();
  EXPECT_NE(Tagged(events, "paused")["status"].asString().find("Pre-download paused"), std::string::npos)
      << Tagged(events, "paused");
  const Json::Value updated = Tagged(events, "updated");
  EXPECT_NE(updated["toasts"].asString().find("Update complete"), std::string::npos) << updated;
  EXPECT_EQ(updated["version"].asString(), "2.0.0") << updated;
  EXPECT_TRUE(updated["told"].asBool()) << updated;
  EXPECT_EQ(updated["phase"].asString(), "ready") << updated;
  EXPECT_TRUE(updated["start"].asBool() && !updated["resume"].asBool()) << updated;
  EXPECT_EQ(Tagged(events, "ended")["phase"].asString(), "done") << Tagged(events, "ended") << "\n" << folder_->Log();
  Json::Value settings;
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_EQ(settings["game_install_ver"].asString(), "2.0.0");
  EXPECT_EQ(settings["pre_download_ver"].asString(), "3.0.0");
  EXPECT_TRUE(fs::exists(GameRoot() / "prodownloadinfo.txt"));
}

// A finished pre-download of 2.0.0 in the installed folder, then Locate of a copy of 1.0.0 made before it,
// which holds no packages, and the release of 2.0.0: the main button offers the copy its update (never the
// install of packages it does not hold), the copy is updated by its diff and told as updated, and the folder
// left keeps its packages.
TEST_F(PageRoadsTest, ALocatedCopyWithoutTheFinishedPreDownloadUpdatesFromTheMainButton) {
  const restest::Files v2 = BuildVersionTwo();
  Configure("1.0.0", "", "2.0.0");
  const fs::path copy = dir_.path() / "Documents" / "OldCopy";
  const pid_t first = Start(R"(
  await install();
  report("copy-now", 1);
  await proceed("copied");
  await preDownload();
  await call("WndClose", {is_close: true});
)");
  OnReport("copy-now", [&] {
    fs::create_directories(copy);
    fs::copy(GameRoot(), copy, fs::copy_options::recursive);
    LetTheRoadGoOn("copied");
  });
  ASSERT_NE(folder_->WaitExit(first, kRoadTimeout), -1) << "the first launcher did not quit; log:\n" << folder_->Log();
  ASSERT_TRUE(fs::exists(GameRoot() / "prodownloadinfo.txt")) << folder_->Log();
  ASSERT_FALSE(fs::exists(copy / "prodownloadinfo.txt"));
  const pid_t launcher = StartRealPage(R"(
  const main = document.getElementById("btn-main");
  const seen = function () {
    return {toasts: text("toasts"), action: main.dataset.action, main: text("btn-main-label"),
            status: text("status-text"), detail: text("status-detail"), version: text("info-version")};
  };
  await until(function () { return document.body.dataset.activity === "idle" && enabled("btn-main"); });
  await press("btn-menu");
  report("pick-now", 1);
  await proceed("pick");
  await press("menu-locate");
  if (!await within(60000, function () { return toastSeen("Game found"); })) throw new Error("not located: " + JSON.stringify(seen()));
  await until(function () { return document.body.dataset.activity === "idle" && main.dataset.action === "play" && !main.disabled; });
  // The copy holds no pre-download: its card offers one of its own, sized by a check that ends first.
  const card = document.getElementById("predownload-card");
  if (!await within(60000, function () { return !card.hidden && card.dataset.phase === "ready"; }))
    throw new Error("the copy's card: " + card.dataset.phase + " " + JSON.stringify(seen()));
  report("located", seen());
  await proceed("published");
  await press("btn-menu");
  await press("menu-check-update");
  await until(function () { return document.body.dataset.activity === "idle" && main.dataset.action !== "play" && !main.disabled; });
  report("offered", seen());
  await press("btn-main");
  await until(function () {
    return toastSeen("Update complete") || toastSeen("Update installed") || toastSeen("Update failed") ||
           toastSeen("Download failed") || main.dataset.action === "retry-run";
  });
  await until(function () { return document.body.dataset.activity === "idle"; });
  report("updated", seen());
)", GameRoot().string());
  PickInTheNextPicker(launcher, copy);
  OnReport("located", [this] {
    Configure("2.0.0");
    LetTheRoadGoOn("published");
  });
  const std::vector<Event> events = WaitDone();
  const Json::Value offered = Tagged(events, "offered");
  EXPECT_EQ(offered["action"].asString(), "update") << offered;
  EXPECT_EQ(offered["main"].asString(), "Update") << offered;
  const Json::Value updated = Tagged(events, "updated");
  EXPECT_NE(updated["toasts"].asString().find("Update complete"), std::string::npos) << updated << "\n" << folder_->Log();
  EXPECT_EQ(updated["toasts"].asString().find("Update installed"), std::string::npos) << updated;
  EXPECT_EQ(updated["main"].asString(), "Play") << updated;
  EXPECT_EQ(updated["version"].asString(), "2.0.0") << updated;
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(copy / "game"), v2)) << "the copy was not updated";
  // The folder left keeps its packages and its game.
  EXPECT_TRUE(fs::exists(GameRoot() / "prodownloadinfo.txt"));
  EXPECT_TRUE(fs::exists(GameRoot() / "preversion.txt"));
  EXPECT_EQ(restest::ReadFile(GameRoot() / "game" / "game_version.txt"), "1.0.0\n");
}

// The game updated to 2.0.0 and 3.0.0 pre-downloaded, then Locate of a copy of 1.0.0 kept aside, which holds
// nothing of an unfinished run (its game folder and its list alone): the main button offers the copy its
// update, never the resume of an interrupted one, and the update leaves it identical to 2.0.0.
TEST_F(PageRoadsTest, APreDownloadNeverMakesALocatedCopyOfAnotherVersionResume) {
  const restest::Files v2 = BuildVersionTwo();
  restest::Files v3 = v2;
  v3["game_version.txt"] = "3.0.0\n";
  v3[kDataFile] = restest::Bytes(8000, 5);
  cdn_.Build("3.0.0", v3, "2.0.0");
  Configure("1.0.0");
  InstallAndQuit();
  const fs::path copy = dir_.path() / "Documents" / "OldCopy";
  CopyTheInstallTo(copy);
  Configure("2.0.0", "", "3.0.0");
  const pid_t first = Start(R"(
  await note(function (n) { return n.type === 1 && n.data.game_state === 2; });
  const from = notes.length;
  await call("UpdateGame");
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
  await call("WndClose", {is_close: true});
)");
  ASSERT_NE(folder_->WaitExit(first, kRoadTimeout), -1) << "the first launcher did not quit; log:\n" << folder_->Log();
  const pid_t launcher = StartRealPage(R"(
  const main = document.getElementById("btn-main");
  const seen = function () {
    return {main: text("btn-main-label"), action: main.dataset.action, status: text("status-text"), toasts: text("toasts")};
  };
  const card = await openPreDownloadCard();
  await press("btn-predownload-start");
  await until(function () { return card.dataset.phase === "done" || card.dataset.phase === "failed"; });
  if (card.dataset.phase !== "done") throw new Error("the pre-download failed: " + text("predownload-status"));
  await until(function () { return document.body.dataset.activity === "idle" && main.dataset.action === "play" && !main.disabled; });
  await press("btn-menu");
  report("pick-now", 1);
  await proceed("pick");
  await press("menu-locate");
  if (!await within(60000, function () { return toastSeen("Game found"); })) throw new Error("not located: " + JSON.stringify(seen()));
  await until(function () { return document.body.dataset.activity === "idle" && main.dataset.action !== "play" && !main.disabled; });
  report("offered", seen());
  await press("btn-main");
  await until(function () {
    return toastSeen("Update complete") || toastSeen("Update failed") || toastSeen("Download failed") ||
           main.dataset.action === "retry-run";
  });
  await until(function () { return document.body.dataset.activity === "idle"; });
  report("updated", seen());
)", GameRoot().string());
  PickInTheNextPicker(launcher, copy);
  const std::vector<Event> events = WaitDone();
  const Json::Value offered = Tagged(events, "offered");
  EXPECT_EQ(offered["main"].asString(), "Update") << offered;
  EXPECT_EQ(offered["status"].asString().find("interrupted"), std::string::npos) << offered;
  const Json::Value updated = Tagged(events, "updated");
  EXPECT_NE(updated["toasts"].asString().find("Update complete"), std::string::npos) << updated << "\n" << folder_->Log();
  EXPECT_EQ(updated["main"].asString(), "Play") << updated;
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(copy / "game"), v2)) << "the copy was not updated";
  EXPECT_TRUE(fs::exists(GameRoot() / "prodownloadinfo.txt")) << "the folder left lost its pre-download";
}

// A paused pre-download, then Settings → Change… to an empty folder: the card offers nothing more, a resume,
// start or check of the card asked for all the same is refused, and nothing is written into the new folder;
// the packages stay in the folder left, with its game.
TEST_F(PageRoadsTest, AChangeOfFolderEndsThePausedPreDownloadAndWritesNothingIntoTheNewFolder) {
  BuildVersionTwo();
  Configure("1.0.0", "", "2.0.0");
  InstallAndQuit();
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  server_->Control("cdn", "fault", R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "throttle": 2000, "count": -1})");
  const pid_t launcher = StartRealPage(std::string(kPausePreDownloadRoad) + R"(
  await press("btn-settings");
  await press("btn-settings-change-folder");
  report("pick-now", 1);
  await proceed("pick");
  await press("btn-folder-confirm");
  await until(function () { return text("set-game-path") !== "" && text("set-game-path") !== FIRST_PATH; });
  await until(function () { return document.body.dataset.gameState === "1" && document.body.dataset.activity === "idle"; });
  await press("btn-settings-close");
  await sleep(1000);
  report("changed", {path: text("set-game-path"), phase: card.hidden ? "hidden" : card.dataset.phase,
                     main: text("btn-main-label")});
  await proceed("counted");
  const ask = function (name) {
    return new Promise(function (r) { NimCefWebInstance.call(name, function (e, v) { r({e: e, v: v}); }); });
  };
  const resumed = await ask("RestartPreDownload");
  const started = await ask("PreDownloadStart");
  await ask("GetPreDownloadInfo");
  await sleep(3000);
  report("asked", {resumed: resumed.e, started: started.e, status: (await ask("PreDownloadVelocity")).v.download_completed,
                   phase: card.hidden ? "hidden" : card.dataset.phase});
)", GameRoot().string());
  PickInTheNextPicker(launcher, other);
  size_t requestsAtChange = 0;
  OnReport("changed", [&] {
    requestsAtChange = restest::CdnLog(*server_).size();
    LetTheRoadGoOn("counted");
  });
  const std::vector<Event> events = WaitDone();
  const Json::Value changed = Tagged(events, "changed");
  EXPECT_EQ(changed["path"].asString(), (other / "Ostralin").string()) << changed;
  EXPECT_EQ(changed["phase"].asString(), "hidden") << changed;
  EXPECT_EQ(changed["main"].asString(), "Install") << changed;
  const Json::Value asked = Tagged(events, "asked");
  EXPECT_TRUE(asked["resumed"].asBool() && asked["started"].asBool()) << "the card went on in the new folder: " << asked;
  EXPECT_NE(asked["status"].asInt(), 2) << asked;
  EXPECT_EQ(asked["phase"].asString(), "hidden") << asked;
  const std::vector<restest::CdnRequest> log = restest::CdnLog(*server_);
  for (size_t i = requestsAtChange; i < log.size(); ++i)
    EXPECT_EQ(log[i].path.find(".pkg"), std::string::npos) << "fetched after the change: " << log[i].path;
  EXPECT_TRUE(restest::ReadTree(other / "Ostralin").empty()) << "written into the new folder";
  // The folder left keeps its game and the packages fetched so far.
  restest::Files left = restest::ReadTree(GameRoot() / "game");
  const size_t packages = std::erase_if(left, [](const auto& file) { return file.first.ends_with(".t"); });
  EXPECT_GT(packages, 0u) << folder_->Log();
  EXPECT_TRUE(restest::SameFiles(left, files_));
}

// A pre-download whose package the CDN refuses (HTTP 500) after part of it arrived is told as failed, with
// the server to blame, never as complete; Retry goes on from the bytes on disk and completes it.
TEST_F(PageRoadsTest, AFailedPreDownloadIsToldAsFailedAndRetryCompletesIt) {
  restest::Files v2 = files_;
  v2["game_version.txt"] = "2.0.0\n";
  v2[kDataFile] = restest::Bytes(7000, 4);
  cdn_.Build("2.0.0", v2, "1.0.0");
  Configure("1.0.0", "", "2.0.0");
  InstallAndQuit();
  const std::string package = "/cdn/2.0.0/pc/projectVorlo.pkg";
  server_->Control("cdn", "fault", R"({"path": ")" + package + R"(", "cut_after": 8000, "count": 1})");
  server_->Control("cdn", "fault", R"({"path": ")" + package + R"(", "status": 500, "count": 1})");
  StartRealPage(R"(
  const card = document.getElementById("predownload-card");
  const ended = function () { return card.dataset.phase === "failed" || card.dataset.phase === "done"; };
  await until(function () { return !card.hidden && card.dataset.phase === "ready"; });
  await press("btn-predownload-start");
  await until(ended);
  report("failed", {phase: card.dataset.phase, text: text("predownload-status"), button: text("btn-predownload-resume"),
                    toasts: text("toasts")});
  await press("btn-predownload-resume");
  await until(function () { return card.dataset.phase === "running"; });
  await until(ended);
  report("retried", {phase: card.dataset.phase, text: text("predownload-status"), toasts: text("toasts")});
)", GameRoot().string());
  const std::vector<Event> events = WaitDone();
  const Json::Value failed = Tagged(events, "failed");
  EXPECT_EQ(failed["phase"].asString(), "failed") << failed;
  EXPECT_NE(failed["text"].asString().find("download server answered with an error"), std::string::npos) << failed;
  EXPECT_EQ(failed["button"].asString(), "Retry") << failed;
  EXPECT_EQ(failed["toasts"].asString().find("Pre-download complete"), std::string::npos) << failed;
  const Json::Value retried = Tagged(events, "retried");
  EXPECT_EQ(retried["phase"].asString(), "done") << retried << "\n" << folder_->Log();
  EXPECT_NE(retried["toasts"].asString().find("Pre-download complete"), std::string::npos) << retried;

  // The retry asked only for what was missing: the cut file from where it stopped.
  std::set<std::string> fileStarts;
  for (const auto& [path, range] : cdn_.Ranges("2.0.0")) fileStarts.insert(std::to_string(range.first));
  Json::Value log;
  std::istringstream(server_->Control("cdn", "log")) >> log;
  bool continued = false;
  for (const Json::Value& request : log["requests"]) {
    const std::string range = request["range"].asString();
    const std::string start = range.substr(range.find('=') + 1, range.find('-') - range.find('=') - 1);
    continued = continued || (request["path"].asString() == package && request["fault"].isNull() &&
                              !range.empty() && !fileStarts.count(start));
  }
  EXPECT_TRUE(continued) << "the retry did not continue from the bytes on disk: " << log;
  Json::Value settings;
  std::istringstream(folder_->Settings()) >> settings;
  EXPECT_EQ(settings["pre_download_install"].asString(), "1") << folder_->Settings();
  EXPECT_EQ(settings["pre_download_ver"].asString(), "2.0.0") << folder_->Settings();
  EXPECT_TRUE(fs::exists(GameRoot() / "prodownloadinfo.txt"));
}

// A pre-downloaded package cut short fails its own check when the released version is installed from it:
// the pre-download is given up (packages and records gone), the game stays 1.0.0 and is offered the update,
// and the update then downloads 2.0.0 as any other.
TEST_F(PageRoadsTest, ADamagedPreDownloadedPackageIsGivenUpAndTheUpdateDownloaded) {
  restest::Files v2 = files_;
  v2["game_version.txt"] = "2.0.0\n";
  v2[kDataFile] = restest::Bytes(7000, 4);
  cdn_.Build("2.0.0", v2, "1.0.0");
  Configure("1.0.0", "", "2.0.0");
  Start(R"(
  await install();
  await preDownload();
  report("publish-now", 1);
  await sleep(1500);
  let from = notes.length;
  await call("UpdateGameCheck", {show_toast: false});
  await note(function (n) { return n.type === 4; }, from);
  from = notes.length;
  await call("UpdateGame");
  await poll("PreExtractVelocity", function (r) { return r.download_completed !== 2 || r.package_dropped === true; });
  const offered = await note(function (n) { return n.type === 1; }, from);
  report("offered", offered.data);
  from = notes.length;
  await call("UpdateGame");
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
)");
  const fs::path package = GameRoot() / "game" / (std::string(kDataFile) + ".t");
  OnReport("publish-now", [&] {
    ASSERT_TRUE(fs::exists(package));
    fs::resize_file(package, fs::file_size(package) / 2);
    Configure("2.0.0");
  });
  const std::vector<Event> events = WaitDone();
  const std::vector<Json::Value> extract = Replies(events, "PreExtractVelocity");
  ASSERT_FALSE(extract.empty());
  EXPECT_TRUE(extract.back()["package_dropped"].asBool()) << extract.back();
  const Json::Value offered = Tagged(events, "offered");
  EXPECT_EQ(offered["game_state"].asInt(), 2) << offered;
  EXPECT_EQ(offered["pre_download_install"].asInt(), 0) << offered;
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), v2)) << "the update after the package";
  for (const char* record : {"preversion.txt", "prodownloadinfo.txt", "predownloadplan.txt", "precacheversion.txt"})
    EXPECT_FALSE(fs::exists(GameRoot() / record)) << record;
  Json::Value settings = SettingsOnceHolding("pre_download_install", "0");
  EXPECT_EQ(settings["game_install_ver"].asString(), "2.0.0") << folder_->Settings();
  EXPECT_EQ(settings["pre_download_install"].asString(), "0") << folder_->Settings();
  EXPECT_EQ(settings["pre_download_ver"].asString(), "") << folder_->Settings();
}


// A settings file that cannot be used after an install into a folder of the user's choice (cut short by a
// crash or a full disk, a member of the wrong type from an older or hand-edited file, a folder or a dangling
// link in its place): the next start still finds the game there (the folder from the registry values, the
// version from the game's own manifest), downloads nothing, tells the page once where the damaged file was
// kept, and writes only text members.
TEST_F(PageRoadsTest, ADamagedSettingsFileStillFindsTheInstalledGame) {
  Configure("1.0.0");
  InstallAndQuit();
  const fs::path settings = folder_->data_folder() / "OstralinCache.quor";
  const fs::path aside = settings.string() + ".bad";
  const std::string whole = restest::ReadFile(settings);
  const size_t name = whole.find("\"game_install_name\" : \"");
  ASSERT_NE(name, std::string::npos) << whole;
  const std::string cut = whole.substr(0, name + 25);  // two characters into the value
  ASSERT_EQ(cut.find("\"game_path\""), std::string::npos) << "the folder is not after the cut: " << whole;
  Json::Value numbered;
  std::istringstream(whole) >> numbered;
  numbered["game_path"] = 5;
  const std::string number = Json::FastWriter().write(numbered);
  struct Row {
    const char* name;
    std::function<void()> damage;
    std::function<bool()> kept_aside;
    const char* logged;
  };
  const Row rows[] = {
      {"cut short", [&] { restest::WriteFile(settings, cut); }, [&] { return restest::ReadFile(aside) == cut; },
       "settings file could not be parsed"},
      {"a number in place of the game folder", [&] { restest::WriteFile(settings, number); },
       [&] { return restest::ReadFile(aside) == number; }, "settings file holds more than text members"},
      {"an empty folder in its place",
       [&] {
         fs::remove(settings);
         fs::create_directory(settings);
       },
       [&] { return fs::is_directory(fs::symlink_status(aside)); }, "settings path is not a file, moved aside"},
      {"a link to a missing file in its place",
       [&] {
         fs::remove(settings);
         fs::create_symlink(dir_.path() / "missing.json", settings);
       },
       [&] { return fs::is_symlink(aside); }, "settings path is not a file, moved aside"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(aside);
    fs::remove(cdn_.Cdn() / "go" / "quit.gif");
    row.damage();
    server_->Control("cdn", "reset");
    // The launcher quits only once the test has what the page reported: a quit may cut a report short.
    const pid_t launcher = Start(R"(
  const state = await note(function (n) { return n.type === 1; });
  report("state", state.data);
  await call("GetGameInfo");
  const reset = await note(function (n) { return n.type === 12; });
  report("reset", reset.data);
  await proceed("quit");
  NimCefWebInstance.call("WndClose", {is_close: true}, function () {});
)");
    std::vector<Event> events;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          events = Events();
          return !Tagged(events, "state").isNull() && !Tagged(events, "reset").isNull() &&
                 !Replies(events, "GetGameInfo").empty();
        },
        kRoadTimeout))
        << "the page did not report; log:\n" << folder_->Log();
    LetTheRoadGoOn("quit");
    ASSERT_NE(folder_->WaitExit(launcher, kRoadTimeout), -1) << "the launcher did not quit; log:\n" << folder_->Log();
    EXPECT_EQ(Tagged(events, "reset")["damaged_copy"].asString(), aside.string());
    EXPECT_TRUE(row.kept_aside());
    EXPECT_EQ(Tagged(events, "state")["game_state"].asInt(), 3) << folder_->Log();
    const std::vector<Json::Value> info = Replies(events, "GetGameInfo");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["version"].asString(), "1.0.0") << info[0];
    for (const restest::CdnRequest& r : restest::CdnLog(*server_))
      EXPECT_LT(r.first, 0) << "downloaded again: " << r.path;
    Json::Value stored;
    std::istringstream(folder_->Settings()) >> stored;
    EXPECT_EQ(stored["game_path"].asString(), GameRoot().string()) << folder_->Settings();
    for (const std::string& member : stored.getMemberNames())
      EXPECT_TRUE(stored[member].isString()) << member << " is not text: " << folder_->Settings();
    EXPECT_NE(folder_->Log().find(row.logged), std::string::npos);
  }
}

// Something that is not a file where the registry store belongs: the launcher starts without hanging on it,
// installs, and registers the game folder ("GamePath") in a store that is a file again, the thing that stood
// there moved aside as it was.
TEST_F(PageRoadsTest, ARegistryStoreThatIsNoFileNeverHangsTheLauncher) {
  Configure("1.0.0");
  const fs::path store = folder_->config_home() / "quorZivazed" / "registry.json";
  const fs::path aside = store.string() + ".bad";
  const fs::path elsewhere = dir_.path() / "elsewhere.json";
  struct Row {
    const char* name;
    std::function<void()> make;
    fs::file_type aside;
  };
  const Row rows[] = {
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(store.c_str(), 0600), 0); }, fs::file_type::fifo},
      {"a folder", [&] { restest::WriteFile(store / "inside", "kept"); }, fs::file_type::directory},
      {"a link to a store elsewhere",
       [&] {
         restest::WriteFile(elsewhere, "{}\n");
         fs::create_symlink(elsewhere, store);
       },
       fs::file_type::symlink},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(GameRoot());
    fs::remove(folder_->data_folder() / "OstralinCache.quor");
    SetSettings("game_path", GameRoot().string());
    fs::remove_all(store);
    fs::remove_all(aside);
    fs::create_directories(store.parent_path());
    row.make();
    const pid_t launcher = Start(R"(
  await install();
  await call("WndClose", {is_close: true});
)");
    ASSERT_NE(folder_->WaitExit(launcher, kRoadTimeout), -1) << "the launcher hung; log:\n" << folder_->Log();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store)));
    EXPECT_EQ(fs::symlink_status(aside).type(), row.aside);
    Json::Value registry;
    std::ifstream(store) >> registry;
    EXPECT_EQ(registry["Software\\QuorLauncher\\Ostralin"]["GamePath"]["data"].asString(), GameRoot().string())
        << restest::ReadFile(store);
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(restest::ReadFile(elsewhere), "{}\n") << "the link was followed";
    }
  }
}

// A run that downloads game files, stopped part way by a quit or a kill: the next start names it as what it
// was, its main button resumes it as that, and it ends as that. A first install of a game with an empty file
// writes that file before its download, so something lies in the folder before anything is installed.
enum class Interrupted { kInstall, kInstallWithEmptyFile, kUpdate, kRepair, kVerifyRepairing };
enum class Ending { kQuit, kKill };
struct InterruptedRow {
  Interrupted run;
  Ending ending;
};

class InterruptedRunRoad : public PageRoadsTest, public ::testing::WithParamInterface<InterruptedRow> {
 protected:
  // The state a finished install of version leaves, written directly instead of downloaded: the game files,
  // the installed manifest (path=MD5=size of every CDN manifest line), the settings and the registered folder.
  void SeedInstalled(const std::string& version, const restest::Files& files) {
    std::string manifest;
    std::istringstream lines(restest::ReadFile(cdn_.Folder(version) / "resource.txt"));
    uint64_t size = 0;
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line.substr(0, line.find('\r')));
      for (std::string part; std::getline(fields, part, '=');) f.push_back(part);
      if (f.size() < 6) continue;
      manifest += f[0] + "=" + f[1] + "=" + f[5] + "\r\n";
      size += std::stoull(f[5]);
    }
    for (const auto& [path, bytes] : files) restest::WriteFile(GameRoot() / "game" / path, bytes);
    restest::WriteFile(GameRoot() / "version.txt", manifest);
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"game_install_ver", version}, {"download_version", version}, {"download_status", "1"},
             {"game_size", std::to_string(size)}, {"game_install_name", kProcessName},
             {"game_install_time", "2026-12-01"}})
      SetSettings(key, value);
  }

  // Every package request of version stalls after its first bytes for a minute, so the run is stopped during
  // its download with part of it on disk.
  void StallPackages(const std::string& version) {
    for (const auto& entry : fs::recursive_directory_iterator(cdn_.Folder(version))) {
      if (entry.path().extension() != ".pkg") continue;
      const std::string path = "/cdn/" + fs::relative(entry.path(), cdn_.Cdn()).generic_string();
      server_->Control("cdn", "fault", R"({"path": ")" + path + R"(", "stall_after": 1000, "stall_ms": 60000, "count": -1})");
    }
  }
};

TEST_P(InterruptedRunRoad, ComesBackAsWhatItWas) {
  const InterruptedRow row = GetParam();
  // What the run is started with, what the next start's page says and what it says at the end.
  std::string start, downloading, label, status, done;
  restest::Files expected = files_;
  std::string version = "1.0.0";
  switch (row.run) {
    case Interrupted::kInstallWithEmptyFile:
      expected["data/empty.cfg"] = "";
      version = "1.0.1";
      cdn_.Build(version, expected);
      [[fallthrough]];
    case Interrupted::kInstall:
      start = "await note(function (n) { return n.type === 1 && n.data.game_state === 1; });\n"
              "  await call(\"NewDownload\");";
      downloading = R"(poll("DownloadVelocity", function (r) { return r.str_cur > 0; }))";
      label = "Resume install", status = "The installation was interrupted", done = "Installation complete";
      break;
    case Interrupted::kUpdate:
      SeedInstalled("1.0.0", files_);
      BuildNextVersion();
      expected = next_files_;
      version = "1.1.0";
      start = "await note(function (n) { return n.type === 1 && n.data.game_state === 2; });\n"
              "  await call(\"NewDownload\");";
      downloading = R"(poll("DownloadVelocity", function (r) { return r.str_cur > 0; }))";
      label = "Resume update", status = "The update was interrupted", done = "Update complete";
      break;
    case Interrupted::kRepair:
    case Interrupted::kVerifyRepairing: {
      SeedInstalled("1.0.0", files_);
      std::string bytes = files_[kDataFile];
      bytes[100] ^= 0x5a;
      restest::WriteFile(GameRoot() / "game" / kDataFile, bytes);
      // The start's check compares manifests, not contents: the game is ready, and the user asks for the run.
      start = "await note(function (n) { return n.type === 1 && n.data.game_state === 3; });\n"
              "  await call(\"" + std::string(row.run == Interrupted::kRepair ? "FixGameStart" : "VerifyGameStart") +
              "\");";
      downloading = std::string(R"(poll(")") + (row.run == Interrupted::kRepair ? "GetFixGameInfo" : "GetVerifyGameInfo") +
                    R"(", function (r) { return r.status === 3; }))";
      label = "Resume repair", status = "The repair was interrupted", done = "Repair complete";
      break;
    }
  }
  Configure(version);
  StallPackages(version);
  const pid_t first = Start("  " + start + "\n  await " + downloading + R"(;
  report("downloading", 1);
  // Quits once the test has seen the download begin.
  await proceed("quit");
  await call("WndClose", {is_close: true});
)");
  bool downloadingSeen = false;
  OnReport("downloading", [&] { downloadingSeen = true; });
  ASSERT_TRUE(downloadingSeen);
  if (row.ending == Ending::kQuit) {
    LetTheRoadGoOn("quit");
    ASSERT_NE(folder_->WaitExit(first, kRoadTimeout), -1) << "the launcher did not quit; log:\n" << folder_->Log();
  } else {
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_NE(folder_->WaitExit(first, kRoadTimeout), -1);
  }

  server_->Control("cdn", "reset");
  StartRealPage(R"(
    await until(function () { return document.body.dataset.activity === "idle" && enabled("btn-main"); });
    report("offered", {label: text("btn-main-label"), status: text("status-text")});
    await press("btn-main");
    const ended = function () { return toastSeen(")" + done + R"(") && document.getElementById("btn-main").dataset.action === "play"; };
    if (!await within(60000, ended))
      throw new Error("the resumed run never ended on the page: " + JSON.stringify({
        toasts: text("toasts"), activity: document.body.dataset.activity, state: document.body.dataset.gameState,
        action: document.getElementById("btn-main").dataset.action, status: text("status-text")}));
)", GameRoot().string());
  const std::vector<Event> events = WaitDone();
  const Json::Value offered = Tagged(events, "offered");
  EXPECT_EQ(offered["label"].asString(), label) << offered;
  EXPECT_NE(offered["status"].asString().find(status), std::string::npos) << offered;
  for (const auto& [name, bytes] : expected) EXPECT_EQ(restest::ReadFile(GameRoot() / "game" / name), bytes) << name;
}

std::string InterruptedRowName(const ::testing::TestParamInfo<InterruptedRow>& info) {
  static const std::map<Interrupted, std::string> runs = {{Interrupted::kInstall, "Install"},
                                                          {Interrupted::kInstallWithEmptyFile, "InstallWithEmptyFile"},
                                                          {Interrupted::kUpdate, "Update"},
                                                          {Interrupted::kRepair, "Repair"},
                                                          {Interrupted::kVerifyRepairing, "VerifyRepairing"}};
  return runs.at(info.param.run) + (info.param.ending == Ending::kQuit ? "Quit" : "Kill");
}

INSTANTIATE_TEST_SUITE_P(
    PageRoadsTest, InterruptedRunRoad,
    ::testing::Values(InterruptedRow{Interrupted::kInstall, Ending::kQuit}, InterruptedRow{Interrupted::kInstall, Ending::kKill},
                      InterruptedRow{Interrupted::kInstallWithEmptyFile, Ending::kQuit},
                      InterruptedRow{Interrupted::kUpdate, Ending::kQuit}, InterruptedRow{Interrupted::kUpdate, Ending::kKill},
                      InterruptedRow{Interrupted::kRepair, Ending::kQuit}, InterruptedRow{Interrupted::kRepair, Ending::kKill},
                      InterruptedRow{Interrupted::kVerifyRepairing, Ending::kQuit},
                      InterruptedRow{Interrupted::kVerifyRepairing, Ending::kKill}),
    InterruptedRowName);

// An update killed once it has finished a file of the same size in both versions with other bytes, then
// Repair and Update in the next start: the repair puts the installed version back and its check offers the
// update (never "up to date" over a file of another version); the update then ends identical to 2.0.0, and
// only after it does a check say the game is up to date.
TEST_F(InterruptedRunRoad, RepairAfterAKilledUpdateThenUpdateEndsIdenticalToTheVersion) {
  // The file of the same size comes first in the packages, a large one after it.
  files_["0same.dat"] = restest::Bytes(3000, 5);
  cdn_.Build("1.0.0", files_);
  restest::Files v2 = files_;
  v2["0same.dat"] = restest::Bytes(3000, 6);
  v2["game_version.txt"] = "2.0.0\n";
  v2[kDataFile] = restest::Bytes(4 * 1048576, 4);
  cdn_.Build("2.0.0", v2, "1.0.0");
  Configure("1.0.0");
  InstallAndQuit();
  Configure("2.0.0");
  // Paced so that the large file is still coming when the run is killed.
  for (const auto& entry : fs::recursive_directory_iterator(cdn_.Folder("2.0.0"))) {
    if (entry.path().extension() != ".pkg") continue;
    const std::string path = "/cdn/" + fs::relative(entry.path(), cdn_.Cdn()).generic_string();
    server_->Control("cdn", "fault", R"({"path": ")" + path + R"(", "throttle": 40000, "count": -1})");
  }
  const pid_t first = Start(R"(
  await note(function (n) { return n.type === 1 && n.data.game_state === 2; });
  await call("NewDownload");
  await proceed("never");
)");
  const fs::path record = GameRoot() / "cacheversion.txt";
  const bool recorded = testsupport::WaitUntil(
      [&] { return fs::exists(record) && restest::ReadFile(record).find("0same.dat=") != std::string::npos; },
      kRoadTimeout);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_NE(folder_->WaitExit(first, kRoadTimeout), -1);
  ASSERT_TRUE(recorded) << "the update never finished 0same.dat; log:\n" << folder_->Log();
  ASSERT_EQ(restest::ReadFile(GameRoot() / "game" / "0same.dat"), v2.at("0same.dat"));
  ASSERT_NE(restest::ReadFile(GameRoot() / "game" / kDataFile), v2.at(kDataFile)) << "the update was not cut short";

  // The next start offers to resume the update; the page's own menu offers no repair then, so the road asks
  // for it by the page function the menu calls.
  server_->Control("cdn", "reset");
  Start(R"(
  await note(function (n) { return n.type === 1 && n.data.game_state === 4; });
  await call("FixGameStart");
  report("repaired", (await poll("GetFixGameInfo", function (r) { return r.status === 0 || r.status === 1; })));
  await proceed("repaired");
  let from = notes.length;
  await call("UpdateGameCheck", {show_toast: false});
  report("checked", (await note(function (n) { return n.type === 4; }, from)).data);
  from = notes.length;
  await call("UpdateGame");
  await note(function (n) { return n.type === 1 && n.data.game_state === 3; }, from);
  from = notes.length;
  await call("UpdateGameCheck", {show_toast: false});
  report("upToDate", (await note(function (n) { return n.type === 4; }, from)).data);
)");
  std::optional<restest::Files> repairedFiles;
  OnReport("repaired", [&, this] {
    repairedFiles = restest::ReadTree(GameRoot() / "game");
    LetTheRoadGoOn("repaired");
  });
  const std::vector<Event> events = WaitDone();
  const std::vector<Json::Value> repairs = Replies(events, "GetFixGameInfo");
  ASSERT_FALSE(repairs.empty()) << folder_->Log();
  EXPECT_EQ(repairs.back()["status"].asInt(), 0) << repairs.back();
  ASSERT_TRUE(repairedFiles) << "no repair was reported";
  // The part of the large file the update had fetched stays for its resumption.
  std::erase_if(*repairedFiles, [](const auto& file) { return file.first.ends_with(".t"); });
  EXPECT_TRUE(restest::SameFiles(*repairedFiles, files_)) << "the repair did not put 1.0.0 back";
  EXPECT_TRUE(Tagged(events, "checked")["ret"].asBool()) << "up to date over a file of 1.0.0";
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), v2)) << "not identical to 2.0.0";
  EXPECT_FALSE(Tagged(events, "upToDate")["ret"].asBool()) << Tagged(events, "upToDate");
}

// An install that fills the disk is told as a full disk, whether the download's part files or the unpacked
// files met it, and what it wrote can be uninstalled from the menu beside Retry: the files go and the game
// is offered for install again. The disk is a small one under the game folder, preloaded into the launcher,
// which refuses writes with ENOSPC once it is full.
struct FullDiskRow {
  const char* name;
  const char* calls;  // the writes that meet the full disk
  const char* bytes;  // what fits before it is full
};
void PrintTo(const FullDiskRow& row, std::ostream* os) { *os << row.name; }

class FullDiskRoad : public PageRoadsTest, public ::testing::WithParamInterface<FullDiskRow> {};

TEST_P(FullDiskRoad, TheFailureSaysTheDiskIsFullAndWhatTheInstallWroteCanBeUninstalled) {
#ifndef QUOR_FULL_DISK_SHIM
  GTEST_SKIP() << "no full disk to preload in a sanitizer tree";
#else
  folder_->AddEnvironment(std::string("LD_PRELOAD=") + QUOR_FULL_DISK_SHIM);
  folder_->AddEnvironment("QUOR_FULL_DISK_UNDER=" + GameRoot().string());
  folder_->AddEnvironment(std::string("QUOR_FULL_DISK_CALLS=") + GetParam().calls);
  folder_->AddEnvironment(std::string("QUOR_FULL_DISK_BYTES=") + GetParam().bytes);
  Configure("1.0.0");
  StartRealPage(R"(
  const main = document.getElementById("btn-main");
  await installUntilItFails();
  report("failed", {detail: text("status-detail"), uninstall: enabled("menu-uninstall"),
                    openFolder: enabled("menu-open-folder"), verify: enabled("menu-verify")});
  await press("btn-menu");
  await press("menu-uninstall");
  await press("btn-uninstall-confirm");
  const installOffered = await within(60000, function () {
    return document.body.dataset.activity === "idle" && main.dataset.action === "install" && !main.disabled;
  });
  report("cleared", {installOffered: installOffered, activity: document.body.dataset.activity,
                     action: main.dataset.action, detail: text("status-detail"), retry: visible("btn-retry"),
                     toasts: text("toasts")});
)", GameRoot().string());
  const std::vector<Event> events = WaitDone();
  const std::string log = folder_->Log();
  EXPECT_NE(log.find("写入文件失败，磁盘空间已满"), std::string::npos) << log;
  const Json::Value failed = Tagged(events, "failed");
  EXPECT_NE(failed["detail"].asString().find("The disk is full"), std::string::npos) << failed;
  EXPECT_TRUE(failed["uninstall"].asBool()) << failed;
  EXPECT_TRUE(failed["openFolder"].asBool()) << failed;
  EXPECT_FALSE(failed["verify"].asBool()) << "nothing is installed to verify: " << failed;
  const Json::Value cleared = Tagged(events, "cleared");
  EXPECT_TRUE(cleared["installOffered"].asBool()) << cleared;
  EXPECT_FALSE(cleared["retry"].asBool()) << cleared;
  EXPECT_EQ(cleared["detail"].asString(), "") << cleared;
  EXPECT_NE(cleared["toasts"].asString().find("uninstalled"), std::string::npos) << cleared;
  ASSERT_TRUE(fs::is_directory(GameRoot()));
  EXPECT_TRUE(fs::is_empty(GameRoot())) << "files of the failed install are left";
#endif
}

INSTANTIATE_TEST_SUITE_P(PageRoadsTest, FullDiskRoad,
                         ::testing::Values(FullDiskRow{"PartFiles", "write", "4096"},
                                           FullDiskRow{"Unpacking", "fwrite", "0"}),
                         [](const ::testing::TestParamInfo<FullDiskRow>& info) { return std::string(info.param.name); });

}  // namespace
