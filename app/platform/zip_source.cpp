/*
 * Serves libzip's reads from one in-memory window over a disk file. forReading opens the file,
 * records its size and hands a BufferedFile to libzip as the callback's state; from then on libzip
 * drives the work through callback, one command at a time. Seeks only move a position, and the
 * file is read again when a request falls outside the window. Once the source exists libzip owns
 * the state, until its free command deletes it.
 */
#include "app/platform/zip_source.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <memory>

namespace launcher::zipsource {

namespace {

// Each unpacking thread holds one: 256 KiB unpacked as fast as a mebibyte and holds less.
constexpr qint64 kChunk = 262144;

struct BufferedFile {
  explicit BufferedFile(const QString& path) : file(path) {}

  QFile file;
  qint64 size = 0;
  qint64 position = 0;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  qint64 bufferStart = 0;
  qint64 bufferLength = 0;
  zip_error_t error{};

  zip_int64_t fail(int code) {
    libzip().zip_error_set(&error, code, 0);
    return -1;
  }

  zip_int64_t read(char* out, zip_uint64_t wanted) {
    zip_uint64_t done = 0;
    while (done < wanted && position < size) {
      // Refills at the position itself, not at a multiple of kChunk. With bytes 0 to 262143
      // buffered, a read of 100 at 262100 copies 44, refills at 262144 and copies 56. The initial
      // bufferLength of 0 forces the first refill.
      if (position < bufferStart || position >= bufferStart + bufferLength) {
        if (!file.seek(position)) return fail(ZIP_ER_SEEK);
        const qint64 got = file.read(buffer.get(), kChunk);
        // The position is still below the size recorded at opening, so even an end of file here is
        // an error, not a short result.
        if (got <= 0) return fail(ZIP_ER_READ);
        bufferStart = position;
        bufferLength = got;
      }
      const qint64 offset = position - bufferStart;
      const qint64 take = std::min<qint64>(bufferLength - offset, static_cast<qint64>(wanted - done));
      std::memcpy(out + done, buffer.get() + offset, static_cast<size_t>(take));
      done += static_cast<zip_uint64_t>(take);
      position += take;
    }
    return static_cast<zip_int64_t>(done);
  }
};

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<BufferedFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return source->read(static_cast<char*>(data), length);
    // The file stays open and the buffer stays valid, so libzip can open the source again; opening
    // only rewinds.
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      // What ZIP_SOURCE_GET_ARGS checks, with the library's function reached as every other.
      if (length < sizeof(zip_stat_t)) return source->fail(ZIP_ER_INVAL);
      auto* stat = static_cast<zip_stat_t*>(data);
      libzip().zip_stat_init(stat);
      stat->size = static_cast<zip_uint64_t>(source->size);
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return libzip().zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      libzip().zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t target = libzip().zip_source_seek_compute_offset(
          static_cast<zip_uint64_t>(source->position), static_cast<zip_uint64_t>(source->size), data, length,
          &source->error);
      if (target < 0) return -1;
      source->position = target;
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return source->position;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      libzip().zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* forReading(const QString& path, zip_error_t* error) {
  auto state = std::make_unique<BufferedFile>(path);
  // Unbuffered: this buffer is the only one.
  if (!state->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    libzip().zip_error_set(error, ZIP_ER_OPEN, 0);
    return nullptr;
  }
  state->size = state->file.size();
  libzip().zip_error_init(&state->error);
  zip_source_t* source = libzip().zip_source_function_create(callback, state.get(), error);
  // Without a source the unique_ptr keeps the state and frees it, which also closes the file.
  if (source) state.release();
  return source;
}

}  // namespace launcher::zipsource
