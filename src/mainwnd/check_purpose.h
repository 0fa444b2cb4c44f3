// What the update check the main window asked for is for: a game start waits for it, or the menu asked.
// The check's start sets it, and its result takes it in the same step that reads it, so it never outlives
// the check: a later check's result (the install check after an uninstall, say) is no game start's.
#pragma once

#include <atomic>

#include "mainwnd/game_state.h"

namespace mainwnd {

class CheckPurposeSlot {
 public:
  // The check's start. Any thread.
  void Begin(CheckPurpose purpose) { m_purpose = purpose; }
  // While the check runs: whether it is for that purpose. Any thread.
  bool RunsFor(CheckPurpose purpose) const { return m_purpose.load() == purpose; }
  // The check's result (its answer, its refusal, a request that failed, the end of the run behind it): what
  // the check was for, which ends here. Any thread.
  CheckPurpose End() { return m_purpose.exchange(kCheckPurposeDefault); }

 private:
  std::atomic<CheckPurpose> m_purpose{kCheckPurposeDefault};
};

}  // namespace mainwnd
