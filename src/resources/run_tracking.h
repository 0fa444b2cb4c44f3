// What the runs of the resource manager tell the event tracking. The resource layer sees only this
// interface; run_tracking.cpp passes the calls on to the tracking services.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace resources {

class IRunTracking {
 public:
  virtual ~IRunTracking() = default;
  // A tracking point with its properties.
  virtual void Dot(const std::string& name, const std::map<std::string, std::string>& properties) = 0;
  // The size of the work list, in bytes.
  virtual void WorkSize(int64_t bytes) = 0;
  // The result of a comparison with the CDN manifest.
  virtual void UpdateChecked(bool needUpdate) = 0;
  // Bytes the run's download has fetched so far.
  virtual void Downloaded(int64_t bytes) = 0;
  // The end of an install or update download.
  virtual void DownloadEnded(bool ok) = 0;
};

// The tracking of the launcher's services; lives as long as the process.
IRunTracking& ServiceRunTracking();

}  // namespace resources
