// App and device identity: the session id of this process, and the device key, device id and sent-event
// flags kept per host executable in the registry store.
#pragma once

#include <string>

namespace vqk {

// A new UUID, 36 lower-case characters; empty when none could be made.
std::string GenerateUuid();

// Made once per process on first use; the texts stay valid until the library unloads.
const char* GetSessionId();
const char* GetDeviceKey();
const char* GetDeviceId();

// The REG_DWORD flag under the host's key: false when missing or not a DWORD, else true with *flag set.
bool ReadRegistryFlag(const std::string& name, bool* flag);
// Stores the flag as 1; false when the store could not be written.
bool WriteRegistryFlag(const std::string& name);

}  // namespace vqk
