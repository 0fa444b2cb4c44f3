// A StatusNotifier host for one test, as a desktop's panel is one: a session bus of its own (dbus-daemon in a
// child process, without service activation) on which this process owns the watcher's name, takes the items'
// registrations and reads what an item shows: its title and the labels of its menu. The bus ends with this
// object, and with this process when a crash or a time-out ends it.
//
// Threads: the watcher answers on a thread of its own; every member may be called from any one test thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "announcing_child.h"
#include "temp_dir.h"

namespace apptest {

class StatusNotifierHost {
 public:
  StatusNotifierHost();
  ~StatusNotifierHost();
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  bool started() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The value for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // Waits until an item has registered; false after the timeout.
  bool WaitRegistered(std::chrono::milliseconds timeout);
  // What the first registered item shows now; empty (and why in *why) when it cannot be read.
  std::string Title(std::string* why = nullptr);
  std::vector<std::string> MenuLabels(std::string* why = nullptr);

 private:
  struct Watcher;

  testsupport::TempDir dir_;
  std::optional<AnnouncingChild> bus_;  // the bus: dbus-daemon
  std::string address_;
  std::string error_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace apptest
