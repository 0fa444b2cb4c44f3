// Identifiers and the JSON text of a string map.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <json/json.h>

#include "base/text.h"

namespace {

// Namespace of the name-based identifiers made from adapter hardware addresses. Changing it changes
// every device identifier, so it is fixed for good.
constexpr uuid_t kAdapterNamespace = {0xea, 0x82, 0x87, 0x34, 0xc5, 0x80, 0x4e, 0x5b,
                                      0xac, 0x76, 0xe7, 0x2f, 0xc6, 0x82, 0x74, 0xc8};

// Linux interfaces have no identifier of the kind a Windows adapter name is (its GUID in braces), so
// the adapter's name here is the name-based UUID of its hardware address in the same braced form.
std::string AdapterName(const unsigned char* hardwareAddress, std::size_t length) {
  uuid_t id;
  uuid_generate_md5(id, kAdapterNamespace, reinterpret_cast<const char*>(hardwareAddress), length);
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string("{") + text + "}";
}

bool HasDevice(const char* interfaceName) {
  const std::string path = std::string("/sys/class/net/") + interfaceName + "/device";
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace

unsigned char* NewGuidBytes(unsigned char* bytes) {
  uuid_t id;
  uuid_generate(id);  // uuid_t bytes already stand in printed order
  std::memcpy(bytes, id, sizeof id);
  return bytes;
}

std::string GuidBytesToText(const unsigned char* bytes, const std::string& separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32 + 4 * separator.size());
  for (int i = 0; i < 16; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
    if (i == 3 || i == 5 || i == 7 || i == 9) text += separator;
  }
  return text;
}

std::string GetAdapterDeviceId() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  // Link-layer entries come in interface index order. Loopback is no adapter. Virtual interfaces
  // (bridges, ifb, veth, tun) often get a random address at every boot, so adapters backed by a device
  // come first; the others count only when the machine has none.
  const sockaddr_ll* chosen = nullptr;
  for (const bool needDevice : {true, false}) {
    for (const ifaddrs* entry = list; entry != nullptr && chosen == nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
      if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      if (link->sll_halen == 0) continue;
      if (needDevice && !HasDevice(entry->ifa_name)) continue;
      chosen = link;
    }
    if (chosen != nullptr) break;
  }
  if (chosen == nullptr) return {};
  std::string name = AdapterName(chosen->sll_addr, std::min<std::size_t>(chosen->sll_halen, sizeof chosen->sll_addr));
  if (name.size() > 2) name = name.substr(1, name.size() - 2);
  return name;
}

std::string MapToJsonText(const std::map<std::string, std::string>& map) {
  Json::Value root;
  for (const auto& [key, value] : map) {
    root[key] = value;
  }
  // One line, no spaces, non-ASCII escaped as \uXXXX: the form the request signatures are made over.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = false;
  return Json::writeString(builder, root) + "\n";
}
