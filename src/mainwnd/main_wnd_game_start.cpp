// Game start and watch. Only what the page configuration and the tick need exists so far.
#include "core/log.h"
#include "mainwnd/main_wnd.h"

void MainWnd::_gameVersionCompare() {}

void MainWnd::_listenGameProcess() {}

void MainWnd::DetectUpdatesRet(bool, uint64_t) {}
