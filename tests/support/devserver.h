// Starts the development platform server (tools/devserver) for one test and stops it afterwards.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

namespace testsupport {

class DevServer {
 public:
  // root: folder the server's file-serving roles read from (CDN content, server lists).
  explicit DevServer(const std::string& root = ".", const std::string& listeners = "main,cdn2");
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  int Port(const std::string& listener = "main") const;
  // "http://127.0.0.1:PORT" of a listener, without a trailing slash.
  std::string Url(const std::string& listener = "main") const;
  // POST /_ctl/<role>/<command> with a JSON body; returns the answer body. Throws on failure.
  std::string Control(const std::string& role, const std::string& command, const std::string& json = "{}") const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::map<std::string, int> ports_;
};

}  // namespace testsupport
