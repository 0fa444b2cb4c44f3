// One blocking read of a CDN manifest, for the uninstaller: it needs the configured version's file list when
// the game folder's own records cannot name the game's files, and it runs on a worker thread of its own, not
// inside a run of the download engine.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "download/resource_config_info.h"

namespace resources {

// The longest the whole read may take, over every URL: a host that trickles keeps the game folder held.
inline constexpr std::chrono::seconds kManifestReadLimit{120};

// Tries the manifest URLs in order and gives the entries of the first whole manifest; none when no URL gives
// one, cancel is set meanwhile (checked while a transfer runs) or timeLimit has passed since the call. Only
// http and https, peers verified, a manifest of at most 256 MiB; a host that says nothing for 20 s is given up.
std::optional<std::vector<ResoureConfigInfo>> FetchManifest(const std::vector<std::string>& urls,
                                                            const std::atomic<bool>& cancel,
                                                            std::chrono::milliseconds timeLimit = kManifestReadLimit);

}  // namespace resources
