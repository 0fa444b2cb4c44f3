// Repair and verification: the resource manager's check reports.
#include "mainwnd/main_wnd.h"

void MainWnd::OnResourceCheckProgress(int, uint64_t, uint64_t, double, double) {}
void MainWnd::FixGameComplete(PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE, CString) {}
