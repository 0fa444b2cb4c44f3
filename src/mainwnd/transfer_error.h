// The last error of a download or pre-download as its poll tells it: the code, and the text that came with
// it, which tells a server's error answer from a failed connection (they share one code), and, for a run
// that could not read its manifest, why the download server could not be read. Cleared when the run goes
// on. Any thread.
#pragma once

#include <json/value.h>

#include <mutex>
#include <string>

#include "download/manifest_fault.h"

namespace mainwnd {

class TransferError {
 public:
  void Set(int code, const std::u16string& text, ManifestFault server = ManifestFault::kNone);
  void Clear();
  // "download_error_code" and "download_error_message" of the poll's answer, and "download_server" when the
  // manifest could not be read.
  void WriteTo(Json::Value* object) const;

 private:
  mutable std::mutex m_mutex;  // guards m_code, m_text and m_server, so a poll reads the text of its code
  int m_code = 0;
  std::u16string m_text;
  ManifestFault m_server = ManifestFault::kNone;
};

}  // namespace mainwnd
