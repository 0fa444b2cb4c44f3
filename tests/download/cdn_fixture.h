// A development server whose CDN root holds one package of known bytes, and its request log.
#pragma once

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devserver.h"
#include "download_fakes.h"
#include "temp_dir.h"

namespace downloadtest {

// One request from the server's log, as Log parses it out of the control reply.
struct LoggedRequest {
  std::string listener;
  std::string range;  // empty without a Range header
  int status = 0;
};

class CdnFixture {
 public:
  // The constructor writes the package under root at res/v1/projectVorlo.pkg, which is the part of
  // this path after /cdn.
  static constexpr const char* kPackagePath = "/cdn/res/v1/projectVorlo.pkg";

  // The package is written before the server is made, so the file exists before the server starts.
  explicit CdnFixture(std::size_t package_size) : package(Bytes(package_size)) {
    WriteFile(root.path() / "res" / "v1" / "projectVorlo.pkg", package);
    server = std::make_unique<testsupport::DevServer>(root.str());
  }

  std::string Url(const std::string& listener) const { return server->Url(listener) + kPackagePath; }

  // Queues a fault; "{main}"/"{cdn2}" in the text become those hosts' package URLs.
  void Fault(std::string json) const {
    for (const std::string& name : {std::string("main"), std::string("cdn2")}) {
      std::string token = "{" + name + "}";
      // Each occurrence of the token is replaced by that listener's package URL, and the search
      // starts again from the beginning after every replacement.
      for (auto at = json.find(token); at != std::string::npos; at = json.find(token)) json.replace(at, token.size(), Url(name));
    }
    server->Control("cdn", "fault", json);
  }
  void Reset() const { server->Control("cdn", "reset"); }

  std::vector<LoggedRequest> Log() const {
    Json::Value root_value;
    std::istringstream text(server->Control("cdn", "log"));
    text >> root_value;
    std::vector<LoggedRequest> out;
    for (const Json::Value& r : root_value["requests"]) {
      // A missing or non-string range becomes empty, as LoggedRequest::range expects.
      out.push_back({r["listener"].asString(), r["range"].isString() ? r["range"].asString() : "", r["status"].asInt()});
    }
    return out;
  }

  std::string Slice(int64_t start, int64_t length) const {
    // std::string::substr throws if start is past the package's end, and it shortens a length that
    // runs past the end.
    return package.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
  }

  // Members are destroyed in reverse order, so the server goes before the package and before the
  // temporary folder it serves.
  testsupport::TempDir root;
  std::string package;
  std::unique_ptr<testsupport::DevServer> server;
};

// Both ends are inclusive, as in an HTTP Range header: RangeText(0, 99) gives "bytes=0-99", which
// is 100 bytes.
inline std::string RangeText(int64_t first, int64_t last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace downloadtest
