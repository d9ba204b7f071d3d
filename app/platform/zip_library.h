#pragma once

// The libzip functions the ZIP reader and writer call, opened at their first use (see
// RuntimeLibrary). Include only from .cpp files: libzip stays out of the other headers.
#include <zip.h>

#ifdef _WIN32
#define LAUNCHER_ZIP_FILE_SOURCE(X) X(zip_source_win32w_create)
#else
#define LAUNCHER_ZIP_FILE_SOURCE(X) X(zip_source_file_create)
#endif

#define LAUNCHER_ZIP_FUNCTIONS(X)                                                                  \
  LAUNCHER_ZIP_FILE_SOURCE(X)                                                                      \
  X(zip_close) X(zip_discard) X(zip_error_code_zip) X(zip_error_fini) X(zip_error_init)            \
  X(zip_error_set) X(zip_error_strerror) X(zip_error_to_data) X(zip_fclose) X(zip_file_add)        \
  X(zip_file_get_error) X(zip_file_get_external_attributes) X(zip_file_set_external_attributes)    \
  X(zip_file_set_mtime) X(zip_fopen_index) X(zip_fread) X(zip_get_error) X(zip_get_num_entries)    \
  X(zip_open_from_source) X(zip_set_file_compression) X(zip_source_buffer)                         \
  X(zip_source_function_create) X(zip_source_free) X(zip_source_seek_compute_offset)               \
  X(zip_stat_index) X(zip_stat_init) X(zip_strerror)

namespace launcher {

struct ZipLibrary {
#define LAUNCHER_ZIP_SLOT(name) decltype(&::name) name = nullptr;
  LAUNCHER_ZIP_FUNCTIONS(LAUNCHER_ZIP_SLOT)
#undef LAUNCHER_ZIP_SLOT
};

// Opened on the first call, from any thread; fails with a Failure when libzip cannot be loaded.
const ZipLibrary& libzip();

}  // namespace launcher
