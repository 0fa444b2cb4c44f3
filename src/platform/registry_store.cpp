#include "platform/registry_store.h"

#include <easylogging++.h>
#include <json/json.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "base/json_text.h"
#include "base/text.h"
#include "platform/ascii.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

// File layout: one JSON object whose members are key paths ("Software\QuorLauncher\Ostralin"), each an
// object of values {"type": "REG_SZ" | "REG_DWORD", "data": string | number}. Every parent of a key has
// a member of its own, as in the registry. Key paths and value names match without regard to ASCII case.

namespace platform {
namespace {

constexpr char kTypeString[] = "REG_SZ";
constexpr char kTypeDword[] = "REG_DWORD";

std::mutex& ProcessLock() {
  static std::mutex mutex;
  return mutex;
}

// The stored spelling of name among the members of object, or name itself when there is none.
std::string StoredName(const Json::Value& object, const std::string& name) {
  if (!object.isObject() || object.isMember(name)) return name;
  for (const std::string& member : object.getMemberNames()) {
    if (EqualsIgnoreAsciiCase(member, name)) return member;
  }
  return name;
}

// The type tag of a stored value; empty for anything that is not one.
std::string TypeOf(const Json::Value& entry) {
  const Json::Value& type = entry["type"];
  return type.isString() ? type.asString() : std::string();
}

const Json::Value* FindMember(const Json::Value& object, const std::string& name) {
  if (!object.isObject()) return nullptr;
  const std::string stored = StoredName(object, name);
  return object.isMember(stored) ? &object[stored] : nullptr;
}

// Key path as UTF-8 without leading or trailing separators; false when the text cannot be converted.
bool KeyPath(const std::u16string& key, std::string* path) {
  size_t begin = key.find_first_not_of(u'\\');
  if (begin == std::u16string::npos) {
    path->clear();
    return true;
  }
  size_t end = key.find_last_not_of(u'\\');
  *path = Utf16ToUtf8(std::u16string_view(key).substr(begin, end - begin + 1));
  return !path->empty();
}

bool ValueName(const std::u16string& name, std::string* out) {
  *out = Utf16ToUtf8(name);
  return out->size() > 0 || name.empty();
}

enum class Load { kLoaded, kMissing, kCorrupt, kNotAFile, kUnreadable };

// Only a regular file is read: a pipe there would block the reading thread for ever, and a link would lead
// the store elsewhere.
Load LoadStore(const std::string& path, Json::Value* root) {
  std::string text;
  if (path.empty()) return Load::kUnreadable;
  switch (ReadRegularFile(path, &text)) {
    case RegularFileRead::kRead: break;
    case RegularFileRead::kMissing: return Load::kMissing;
    case RegularFileRead::kNotAFile: return Load::kNotAFile;
    case RegularFileRead::kFailed: return Load::kUnreadable;
  }
  Json::Value parsed;
  if (!ParseJsonText(text, &parsed) || !parsed.isObject()) return Load::kCorrupt;
  *root = std::move(parsed);
  return Load::kLoaded;
}

std::string Serialize(const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, root) + "\n";
}

// Creates every missing key along path, parents first; returns the stored spelling of the full path.
std::string EnsureKey(Json::Value* root, const std::string& path) {
  std::string stored;
  size_t sep = 0;
  do {
    sep = path.find('\\', sep + 1);
    stored = StoredName(*root, path.substr(0, sep));
    if (!(*root)[stored].isObject()) (*root)[stored] = Json::Value(Json::objectValue);
  } while (sep != std::string::npos);
  return stored;
}

}  // namespace

RegistryStore RegistryStore::CurrentUser() {
  const std::string config = RoamingAppDataFolder();
  return RegistryStore(config.empty() ? std::string() : config + "/quorZivazed/registry.json");
}

RegistryStore::RegistryStore(std::string file_path) : file_path_(std::move(file_path)) {}

namespace {

// Looks up key and name for the two getters.
RegistryStore::Status FindValue(const std::string& file, const std::u16string& key,
                                const std::u16string& name, Json::Value* value) {
  std::string key_path, value_name;
  if (!KeyPath(key, &key_path) || !ValueName(name, &value_name)) return RegistryStore::Status::kIoError;
  Json::Value root;
  switch (LoadStore(file, &root)) {
    case Load::kLoaded: break;
    case Load::kMissing: return key_path.empty() ? RegistryStore::Status::kValueMissing
                                                 : RegistryStore::Status::kKeyMissing;
    case Load::kCorrupt:
    case Load::kNotAFile:
    case Load::kUnreadable: return RegistryStore::Status::kIoError;
  }
  const Json::Value* values = key_path.empty() ? &root[""] : FindMember(root, key_path);
  if (!key_path.empty() && (values == nullptr || !values->isObject())) return RegistryStore::Status::kKeyMissing;
  const Json::Value* entry = FindMember(*values, value_name);
  if (entry == nullptr || !entry->isObject()) return RegistryStore::Status::kValueMissing;
  *value = *entry;
  return RegistryStore::Status::kOk;
}

}  // namespace

RegistryStore::Status RegistryStore::GetString(const std::u16string& key, const std::u16string& name,
                                               std::u16string* value) const {
  Json::Value entry;
  const Status status = FindValue(file_path_, key, name, &entry);
  if (status != Status::kOk) return status;
  if (TypeOf(entry) != kTypeString) return Status::kWrongType;
  if (!entry["data"].isString()) return Status::kIoError;
  const std::string data = entry["data"].asString();
  std::u16string wide = Utf8ToUtf16(data);
  if (wide.empty() && !data.empty()) return Status::kIoError;
  *value = std::move(wide);
  return Status::kOk;
}

RegistryStore::Status RegistryStore::GetDword(const std::u16string& key, const std::u16string& name,
                                              uint32_t* value) const {
  Json::Value entry;
  const Status status = FindValue(file_path_, key, name, &entry);
  if (status != Status::kOk) return status;
  if (TypeOf(entry) != kTypeDword) return Status::kWrongType;
  const Json::Value& data = entry["data"];
  if (!data.isUInt()) return Status::kIoError;
  *value = data.asUInt();
  return Status::kOk;
}

namespace {

// Runs change on the store's document under the process lock and the file lock, and writes the result
// back whole when change returns kOk. A store that does not parse is kept beside it as ".bad" and the
// change starts from an empty document, so the launcher goes on working without destroying the file; a link,
// folder or pipe in its place is moved aside as it is (what a link leads to is never touched), so that a file
// can take its place.
template <typename Change>
RegistryStore::Status Modify(const std::string& file, Change change) {
  using Status = RegistryStore::Status;
  if (file.empty()) return Status::kIoError;
  std::lock_guard<std::mutex> guard(ProcessLock());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  FileLock lock(file + ".lock");
  if (!lock.locked()) {
    LOG(WARNING) << "registry store cannot be locked: " << file;
    return Status::kIoError;
  }
  Json::Value root(Json::objectValue);
  switch (LoadStore(file, &root)) {
    case Load::kLoaded:
    case Load::kMissing: break;
    case Load::kUnreadable:
      LOG(WARNING) << "registry store cannot be read: " << file;
      return Status::kIoError;
    case Load::kCorrupt:
      LOG(WARNING) << "registry store is damaged, kept as " << file << ".bad; starting afresh";
      if (rename(file.c_str(), (file + ".bad").c_str()) != 0) return Status::kIoError;
      break;
    case Load::kNotAFile:
      if (rename(file.c_str(), (file + ".bad").c_str()) != 0) {
        LOG(WARNING) << "registry store is not a file, and moving it aside failed: " << file << " errno=" << errno;
        return Status::kIoError;
      }
      LOG(WARNING) << "registry store is not a file, moved aside to " << file << ".bad; starting afresh";
      break;
  }
  const Status status = change(&root);
  if (status != Status::kOk) return status;
  int error = 0;
  if (!WriteFileAtomically(file, Serialize(root), &error)) {
    LOG(WARNING) << "registry store cannot be written: " << file << " errno=" << error;
    return Status::kIoError;
  }
  return Status::kOk;
}

template <typename MakeEntry>
RegistryStore::Status SetValue(const std::string& file, const std::u16string& key, const std::u16string& name,
                               MakeEntry make_entry) {
  std::string key_path, value_name;
  if (!KeyPath(key, &key_path) || !ValueName(name, &value_name)) return RegistryStore::Status::kIoError;
  return Modify(file, [&](Json::Value* root) {
    Json::Value& values = (*root)[EnsureKey(root, key_path)];
    Json::Value entry(Json::objectValue);
    make_entry(&entry);
    values[StoredName(values, value_name)] = entry;
    return RegistryStore::Status::kOk;
  });
}

}  // namespace

RegistryStore::Status RegistryStore::SetString(const std::u16string& key, const std::u16string& name,
                                               const std::u16string& value) {
  const std::string data = Utf16ToUtf8(value);
  if (data.empty() && !value.empty()) return Status::kIoError;
  return SetValue(file_path_, key, name, [&](Json::Value* entry) {
    (*entry)["type"] = kTypeString;
    (*entry)["data"] = data;
  });
}

RegistryStore::Status RegistryStore::SetDword(const std::u16string& key, const std::u16string& name,
                                              uint32_t value) {
  return SetValue(file_path_, key, name, [&](Json::Value* entry) {
    (*entry)["type"] = kTypeDword;
    (*entry)["data"] = Json::UInt(value);
  });
}

RegistryStore::Status RegistryStore::CreateKey(const std::u16string& key) {
  std::string key_path;
  if (!KeyPath(key, &key_path)) return Status::kIoError;
  return Modify(file_path_, [&](Json::Value* root) {
    EnsureKey(root, key_path);
    return Status::kOk;
  });
}

bool RegistryStore::KeyExists(const std::u16string& key) const {
  std::string key_path;
  if (!KeyPath(key, &key_path)) return false;
  if (key_path.empty()) return true;
  Json::Value root;
  if (LoadStore(file_path_, &root) != Load::kLoaded) return false;
  const Json::Value* values = FindMember(root, key_path);
  return values != nullptr && values->isObject();
}

RegistryStore::Status RegistryStore::DeleteValue(const std::u16string& key, const std::u16string& name) {
  std::string key_path, value_name;
  if (!KeyPath(key, &key_path) || !ValueName(name, &value_name)) return Status::kIoError;
  return Modify(file_path_, [&](Json::Value* root) {
    const std::string stored_key = StoredName(*root, key_path);
    if (!key_path.empty() && (!root->isMember(stored_key) || !(*root)[stored_key].isObject())) {
      return Status::kKeyMissing;
    }
    Json::Value& values = (*root)[stored_key];
    const std::string stored_name = StoredName(values, value_name);
    if (!values.isObject() || !values.isMember(stored_name)) return Status::kValueMissing;
    values.removeMember(stored_name);
    return Status::kOk;
  });
}

}  // namespace platform
