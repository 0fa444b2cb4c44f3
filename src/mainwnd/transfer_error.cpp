/*
 * Stores the last transfer error and writes it into a poll's JSON answer, under one mutex, so the
 * code and text a poll writes come from the same Set.
 */
#include "mainwnd/transfer_error.h"

#include "base/text.h"

namespace mainwnd {

void TransferError::Set(int code, const std::u16string& text, ManifestFault server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_code = code;
  m_text = text;
  m_server = server;
}

void TransferError::Clear() { Set(0, {}); }

void TransferError::WriteTo(Json::Value* object) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  (*object)["download_error_code"] = m_code;
  (*object)["download_error_message"] = Utf16ToUtf8(m_text);
  // download_server is written only when ManifestFaultName gives a name, which leaves it out for
  // kNone.
  if (const char* server = ManifestFaultName(m_server)) (*object)["download_server"] = server;
}

}  // namespace mainwnd
