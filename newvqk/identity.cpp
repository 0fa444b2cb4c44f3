#include "identity.h"

#include <easylogging++.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "rules.h"

namespace vqk {
namespace {

std::u16string TrackUtf8ToWide(const std::string& text) { return Utf8ToUtf16(text); }
std::string TrackWideToUtf8(const std::u16string& text) { return Utf16ToUtf8(text); }

// The host's executable file name, extension and case unchanged. A Linux file name need not be UTF-8;
// undecodable bytes become U+FFFD rather than an empty name that every such host would share.
std::u16string GetExeFileName() {
  std::u16string path;
  Utf8PtrToCString(platform::ExecutablePath().c_str(), &path);
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string GetAppRegistryKey() { return u"Software\\NewVQK\\CPelmar\\Apps\\" + GetExeFileName() + u"_"; }

// The registry store reports its own troubles through the logging library, whose copy inside this
// library is private and unconfigured. Registry errors of the library are not reported at all, so that
// copy is switched off before the store is first used.
platform::RegistryStore Store() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false"); });
  return platform::RegistryStore::CurrentUser();
}

bool ReadRegistryString(const std::u16string& name, std::u16string* text) {
  std::u16string value;
  if (Store().GetString(GetAppRegistryKey(), name, &value) != platform::RegistryStore::Status::kOk) return false;
  *text = value.substr(0, value.find(u'\0'));
  return true;
}

bool ReadRegistryStringUtf8(const std::string& name, std::string* text) {
  std::u16string value;
  if (!ReadRegistryString(TrackUtf8ToWide(name), &value)) return false;
  *text = TrackWideToUtf8(value);
  return true;
}

bool WriteRegistryString(const std::string& name, const std::string& text) {
  return Store().SetString(GetAppRegistryKey(), TrackUtf8ToWide(name), TrackUtf8ToWide(text)) ==
         platform::RegistryStore::Status::kOk;
}

std::string GetMacAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "000000000000";
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  std::vector<std::vector<unsigned char>> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    addresses.emplace_back(link->sll_addr, link->sll_addr + length);
  }
  return MacAddressText(addresses);
}

std::string LoadOrCreateDeviceKey() {
  std::string key;
  if (ReadRegistryStringUtf8("device_key", &key) && !key.empty()) return key;
  key = GenerateUuid();
  WriteRegistryString("device_key", key);  // an empty key is made again by the next process
  return key;
}

std::string LoadOrCreateDeviceId() {
  std::string id;
  if (ReadRegistryStringUtf8("device_id", &id) && !id.empty()) return id;
  id = GetMacAddress();
  if (!IsUsableMacAddress(id)) id = GenerateUuid();
  WriteRegistryString("device_id", id);
  return id;
}

}  // namespace

std::string GenerateUuid() {
  unsigned char bytes[16];
  std::string text = GuidBytesToText(NewGuidBytes(bytes), "-");
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const char* GetSessionId() {
  static const std::string session_id = GenerateUuid();
  return session_id.c_str();
}

const char* GetDeviceKey() {
  static std::once_flag once;
  static std::string device_key;
  std::call_once(once, [] { device_key = LoadOrCreateDeviceKey(); });
  return device_key.c_str();
}

const char* GetDeviceId() {
  static std::once_flag once;
  static std::string device_id;
  std::call_once(once, [] { device_id = LoadOrCreateDeviceId(); });
  return device_id.c_str();
}

bool ReadRegistryFlag(const std::string& name, bool* flag) {
  uint32_t value = 0;
  if (Store().GetDword(GetAppRegistryKey(), TrackUtf8ToWide(name), &value) != platform::RegistryStore::Status::kOk) {
    return false;
  }
  *flag = value != 0;
  return true;
}

bool WriteRegistryFlag(const std::string& name) {
  return Store().SetDword(GetAppRegistryKey(), TrackUtf8ToWide(name), 1) == platform::RegistryStore::Status::kOk;
}

}  // namespace vqk
