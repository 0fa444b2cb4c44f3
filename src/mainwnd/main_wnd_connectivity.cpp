// Connectivity probe: tells the page an offline game state when no configuration could be obtained.
#include "core/log.h"
#include "mainwnd/main_wnd.h"

void MainWnd::_canAccessInternet() { LOG(INFO) << "[MainWnd] connectivity probe requested"; }
