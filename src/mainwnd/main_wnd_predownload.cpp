// Pre-download and package install: the resource manager's pre-download reports.
#include "mainwnd/main_wnd.h"

void MainWnd::OnPreDownloadProgress(int64_t, int64_t) {}
void MainWnd::OnPreDownloadStatus() {}
void MainWnd::OnPreDownloadComplete(int, CString) {}
void MainWnd::PreDownloadPause() {}
void MainWnd::OnPreDownloadSize(bool, int64_t) {}
