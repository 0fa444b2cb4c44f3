/*
 * Runs one installed-files look at a time on its own thread. m_running refuses overlapping starts,
 * and m_leaving lets the destructor stop a look under way.
 */
#include "mainwnd/installed_files_check.h"

#include <utility>

namespace mainwnd {

InstalledFilesCheck::~InstalledFilesCheck() {
  m_leaving = true;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_thread.joinable()) m_thread.join();
}

bool InstalledFilesCheck::Start(std::u16string root, Done done) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The exchange tests and claims m_running in one step, so two callers cannot both start a look.
  if (m_running.exchange(true)) return false;
  if (m_thread.joinable()) m_thread.join();  // the last look has ended; its thread is only collected here
  m_thread = std::thread([this, root = std::move(root), done = std::move(done)] {
    const resources::InstalledFilesLook look = resources::LookAtInstalledFiles(root, m_leaving);
    m_running = false;
    if (done) done(look);
  });
  return true;
}

}  // namespace mainwnd
