// Answers of the configuration servers: the signed server-list file and the timeouts and addresses it
// holds. The input is the list's payload; the target signs it with the key as a genuine list would be,
// so that the fuzzer reaches the decoding and the entries behind the signature check. Inputs that start
// with '!' go in unsigned, to exercise the signature check itself.
#include "fuzz_support.h"
#include "services/launcher_config_request.h"
#include "services/signed_request.h"

namespace {

constexpr char kKey[] = "fuzz-list-key";

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input = fuzzsupport::Text(data, size);
  std::string text = input;
  if (input.empty() || input[0] != '!') {
    text = services::Md5Hex("data=" + Trimmed(input) + "&" + kKey) + "&" + input;
  }
  std::vector<services::LauncherConfigRequest::Server> servers;
  if (services::LauncherConfigRequest::ParseServerList(text, kKey, 5000, &servers)) {
    for (const auto& server : servers) {
      if (server.base.empty() || server.timeout_ms < 1000) __builtin_trap();
      services::LauncherConfigRequest::BuildConfigUrl(server.base);
    }
  }
  // The same text as a configuration answer's address and timeout fields.
  Json::Value value(input);
  services::LauncherConfigRequest::ParseTimeoutMs(value);
  services::LauncherConfigRequest::BuildConfigUrl(input);
  return 0;
}
