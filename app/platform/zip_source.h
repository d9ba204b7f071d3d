#pragma once

#include <QFile>
#include <QString>

#include "app/platform/zip_library.h"

// Internal to the ZIP reader and writer: a libzip source over a file named by a QString, in the
// platform's own file-name encoding.
namespace launcher::zipsource {

inline zip_source_t* forPath(const QString& path, zip_error_t* error) {
#ifdef _WIN32
  return libzip().zip_source_win32w_create(reinterpret_cast<const wchar_t*>(path.utf16()), 0, -1, error);
#else
  return libzip().zip_source_file_create(QFile::encodeName(path).constData(), 0, -1, error);
#endif
}

// A read-only source that reads the file 256 KiB at a time and serves libzip's small reads and
// near seeks from that buffer. The plain file source costs a system call and a seek for
// every few kilobytes, more than the unpacking itself on a package of many files.
zip_source_t* forReading(const QString& path, zip_error_t* error);

}  // namespace launcher::zipsource
