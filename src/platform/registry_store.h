// The per-user registry stand-in: a typed key/value store kept in one JSON file,
// $XDG_CONFIG_HOME/quorZivazed/registry.json. Key paths keep their Windows spelling
// ("Software\QuorLauncher\Ostralin\0"); value names and texts are UTF-16 as in the callers.
// Shared by the launcher and newvqk; every write rewrites the file whole through a temporary file and a
// rename, under an exclusive file lock, so concurrent writers (threads or processes) never lose values.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class RegistryStore {
 public:
  enum class Status {
    kOk,
    kKeyMissing,    // the key itself does not exist
    kValueMissing,  // the key exists, the value does not
    kWrongType,     // the value exists with the other type (REG_SZ vs REG_DWORD)
    kIoError,       // the store could not be read or written
  };

  // The current user's store; the location follows XDG_CONFIG_HOME (then HOME) at the time of the call.
  static RegistryStore CurrentUser();
  explicit RegistryStore(std::string file_path);

  Status GetString(const std::u16string& key, const std::u16string& name, std::u16string* value) const;
  Status GetDword(const std::u16string& key, const std::u16string& name, uint32_t* value) const;
  // Both setters create the key (and its parents) when missing.
  Status SetString(const std::u16string& key, const std::u16string& name, const std::u16string& value);
  Status SetDword(const std::u16string& key, const std::u16string& name, uint32_t value);
  Status CreateKey(const std::u16string& key);
  bool KeyExists(const std::u16string& key) const;
  Status DeleteValue(const std::u16string& key, const std::u16string& name);

  const std::string& file_path() const { return file_path_; }

 private:
  std::string file_path_;
};

}  // namespace platform
