// What every fuzz target shares: a silent log (a hostile input must not fill the disk with log lines) and
// the input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log.h"

namespace fuzzsupport {

inline void SilenceLog() {
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToFile, "false");
}

inline std::string Text(const uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzzsupport
