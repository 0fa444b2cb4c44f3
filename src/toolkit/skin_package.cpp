/*
 * Holds the process's single open zip archive in a global guarded by one mutex. Opening discards
 * any previous archive first. Every read runs under the same lock, so reads from many threads are
 * serialised. The archive reads straight from the caller's buffer, which libzip is told not to
 * free.
 */
#include "toolkit/skin_package.h"

#include <zip.h>

#include <mutex>

#include "core/log.h"

namespace toolkit {

namespace {

// Entries above this size are refused: the skin holds small text and image files.
constexpr zip_uint64_t kMaxEntrySize = 64ull * 1024 * 1024;

std::mutex g_mutex;       // guards g_archive and every libzip call on it (an archive is not thread-safe)
zip_t* g_archive = nullptr;

void CloseLocked() {
  if (g_archive != nullptr) zip_discard(g_archive);  // read-only: nothing to write back
  g_archive = nullptr;
}

}  // namespace

bool SkinPackage::OpenFromMemory(const void* bytes, size_t size, const std::string& password) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CloseLocked();
  // The old package is already closed at this point, so bad input leaves no package open.
  if (bytes == nullptr || size == 0) return false;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
  if (source == nullptr) {
    LOG(WARNING) << "Skin package cannot be read: " << zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    LOG(WARNING) << "Skin package is not a readable zip archive: " << zip_error_strerror(&error);
    // The failed open did not take the source, so it is released here.
    zip_source_free(source);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  if (!password.empty()) zip_set_default_password(archive, password.c_str());
  g_archive = archive;
  return true;
}

void SkinPackage::Close() {
  std::lock_guard<std::mutex> lock(g_mutex);
  CloseLocked();
}

bool SkinPackage::IsOpen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_archive != nullptr;
}

bool SkinPackage::ReadFile(const std::string& path, std::string* content) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_archive == nullptr) return false;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // A missing entry, or one whose size libzip cannot report, reads as absent.
  if (zip_stat(g_archive, path.c_str(), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return false;
  if (stat.size > kMaxEntrySize) {
    LOG(WARNING) << "Skin package entry too large: " << path;
    return false;
  }
  zip_file_t* file = zip_fopen_index(g_archive, stat.index, 0);
  if (file == nullptr) return false;
  std::string data(static_cast<size_t>(stat.size), '\0');
  // An empty entry skips the read and counts as a full read of 0 bytes.
  zip_int64_t read = data.empty() ? 0 : zip_fread(file, data.data(), data.size());
  zip_fclose(file);
  // A short read counts as a failure, and content is left untouched.
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return false;
  *content = std::move(data);
  return true;
}

}  // namespace toolkit
