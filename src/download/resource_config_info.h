// One manifest entry (the spelling of the type name is the system's own). The download engine passes
// entries to its listeners and checks local files against them; the game resource manager reads and
// writes the manifest files they come from.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/text.h"

// Where a manifest entry comes from (resourceKind here, entryKind of a work item).
enum ResourceKind : int32_t {
  kResourceWholeFile = -1,  // the full manifest, or a manifest file of the game root
  kResourceDiffEntry = 3,   // "diff.json": the file changes against the installed version
};

// "changeType" of a "diff.json" entry, carried by the entry, its work item and its download task.
enum ChangeType : int32_t {
  kChangeWholeFile = -1,  // no diff entry: the file comes whole from the full version's package
  kChangeAdded = 1,       // the diff package holds the file whole
  kChangePatched = 2,     // the diff package holds a binary patch against the installed file
  kChangeRemoved = 3,     // the new version removes the file; nothing is fetched
};

struct ResoureConfigInfo {
  ResoureConfigInfo() = default;
  ResoureConfigInfo(CString path, CString md5, CString version, int64_t offset, int64_t length, int64_t size)
      : path(std::move(path)), md5(std::move(md5)), version(std::move(version)), offset(offset), length(length),
        size(size) {}

  CString path;         // relative to the game folder, as the manifest spells it
  CString md5;          // hexadecimal text
  CString version;      // the CDN version folder the file is fetched from
  int64_t offset = -1;  // start of the file's data in its package
  int64_t length = -1;  // bytes of that data; the local file check weighs files by it
  int64_t size = -1;    // size once installed
  int resourceKind = kResourceWholeFile;  // a ResourceKind
  int changeType = kChangeWholeFile;      // a ChangeType
  CString diffPatchMd5;
  std::string pkgName;  // UTF-8: the diff package holding the patch
};

// Manifests keyed by path, in code-unit order.
using ResourceConfigMap = std::map<CString, ResoureConfigInfo>;
