// The integers the page reads for the main button and the download: sent as "game_state" in notification
// type 1 and kept in the settings key "download_status". The numbers are what the page and the settings
// file understand; keep them.
#pragma once

namespace mainwnd {

// What the page's main button offers.
enum GameState : int {
  kGameNothingInstalled = 1,   // nothing of the game is installed
  kGameNeedsDownload = 2,      // installed version differs from the configured one, or incomplete
  kGameInstalled = 3,          // installed and complete (also the state at construction)
  kGameResumable = 4,          // an interrupted download of the current version can be continued
  kGamePreDownloadReady = 5,   // a pre-downloaded version is ready to be installed
  kGameFilesDamaged = 6,       // the configured version is installed, but files are missing or damaged
  kGameManifestUnavailable = 7,  // the CDN manifest could not be fetched; the game can still be started
  // Offline, and the game cannot start as it is installed: the page offers the connection first (sent, never
  // stored). The notification's members say what is missing: none, the game's program; "missing_files", how
  // many files of the installed list are missing or of another size; "installed_list_damaged", the list.
  kGameOfflineFilesMissing = 8,
};

// State of the game download.
enum DownloadStatus : int {
  kDownloadIdle = 1,           // no download running (idle, finished)
  kDownloadRunning = 2,        // a download (or a package install) is running
  kDownloadPaused = 3,         // paused
  kDownloadFailed = 4,         // failed
  kDownloadStopRequested = 5,  // a stop was requested and is not confirmed yet
};

// Why an update check runs.
enum CheckPurpose : int {
  kCheckPurposeDefault = 2,
  kCheckPurposeGameStart = 3,  // a game start waits for the update check
  kCheckPurposeMenu = 4,       // the user asked for the check from the menu and waits for its answer
};

}  // namespace mainwnd
