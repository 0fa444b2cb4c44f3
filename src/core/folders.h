// Where things are: the executable and its folder, the per-user data folder, path parts, the fixed
// drives and the folder proposed for a first installation of the game. Nothing here keeps state; every
// call asks the system again. Folder texts from GetAppDataFolder, GetExeDirectory and GetModuleDirectory
// end with a separator, so callers append names directly; GetExeFolderPath has none.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"

// The product word as the launcher shows it and names its files with.
inline constexpr char16_t kProductName[] = u"Ostralin";

// The product folder inside the data folder; the entry function sets it at start-up (kProductName).
void SetDataFolderProductName(const std::u16string& name);

// A module is named by any address inside it; nullptr is the executable itself.
using ModuleHandle = const void*;

// Full path of the module's file; empty when it cannot be read.
std::u16string GetModuleFilePath(ModuleHandle module = nullptr);
// Folder of the module's file with its trailing separator; empty when the path has no folder part.
std::u16string GetModuleDirectory(ModuleHandle module = nullptr);

// The folder part of path up to and including its last '\' or '/' (the whole path when that separator is
// its last character). False, folder unchanged, for paths of length 0 or 1 and paths whose only separator
// is their first character.
bool GetDirectoryPart(const std::u16string& path, std::u16string& folder);

// The per-user data folder: $XDG_DATA_HOME (else ~/.local/share) + "/quorZivazed/" + product + "/".
// Relative ("quorZivazed/Ostralin/") when no home folder is known. Nothing is created.
std::u16string GetAppDataFolder();

// The text after the last '\' or '/'; the whole path when it has neither.
std::u16string GetFileNameFromPath(const std::u16string& path);

// The executable's folder with a trailing '/'; empty on failure.
std::u16string GetExeDirectory();
// The executable's folder without a trailing separator; empty on failure.
std::u16string GetExeFolderPath();

// Appends the root of every fixed drive (a mount point ending with '/'); false when the list cannot be read.
bool ListFixedDrives(std::vector<CString>& drives);

// The folder (ending with a separator) exists afterwards, it is created when missing, and a file can be
// written in it.
bool IsDirectoryWritable(const CString& folder);

// The writable fixed drive with the most free space, first one on a tie; the root keeps its trailing '/'.
bool FindLargestWritableDrive(CString& root);

// $XDG_CONFIG_HOME + "/RAZE_RI/Quor/" when writable (IsDirectoryWritable creates it), else that tail under the
// largest writable drive, else the first candidate untested.
CString GetFallbackInstallFolder();

// The folder proposed for a first installation: exe_folder + "/" + kProductName; when exe_folder is empty
// the largest writable drive or else the fallback folder takes its place. Never empty.
CString GetDefaultGamePath(const std::u16string& exe_folder);
// The same for the running executable's folder.
CString GetDefaultGamePath();
