// One manifest entry (the spelling of the type name is the system's own). The download engine passes
// entries to its listeners and checks local files against them; the game resource manager reads and
// writes the manifest files they come from.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/text.h"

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
  int resourceKind = -1;  // 3: an entry of the diff manifest
  int changeType = -1;
  CString diffPatchMd5;
  std::string pkgName;  // UTF-8: the diff package holding the patch
};

// Manifests keyed by path, in code-unit order.
using ResourceConfigMap = std::map<CString, ResoureConfigInfo>;
