/*
 * Collects entries in a libzip handle and has them written out by close. The constructor opens the
 * handle for a new archive, ignoring what the path held; each add method wraps its content in a
 * libzip source and passes it to addEntry. Content is read at close, so an added file must stay
 * unchanged until then, and its source keeps it open that long. The handle doubles as the open
 * flag: close sets it to null, and requireOpen then refuses further calls.
 */
#include "app/platform/zip_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cstdlib>
#include <cstring>

#include "app/platform/failure.h"
#include "app/platform/zip_source.h"

namespace launcher {

struct ZipWriter::Archive {
  zip_t* zip = nullptr;
  QString path;
  int entries = 0;
  bool deflate = true;
  ~Archive() {
    // The handle is still set only when close did not finish; discarding drops the entries and
    // frees their sources without writing.
    if (zip) libzip().zip_discard(zip);
  }
};

namespace {

// The error text is copied into the exception before unwinding runs the caller's scope guard,
// which finalises the error.
[[noreturn]] void raise(const QString& what, zip_error_t* error) {
  throw Failure(what + QStringLiteral(" (") + QString::fromUtf8(libzip().zip_error_strerror(error)) + QLatin1Char(')'));
}

constexpr zip_uint32_t kFileMode = 0100644;
constexpr zip_uint32_t kDirectoryMode = 040755;

}  // namespace

ZipWriter::ZipWriter(const QString& path, Compression compression) : _archive(std::make_unique<Archive>()) {
  _archive->path = path;
  _archive->deflate = compression == Compression::deflate;
  zip_error_t error;
  libzip().zip_error_init(&error);
  const auto cleanup = qScopeGuard([&] { libzip().zip_error_fini(&error); });
  zip_source_t* source = zipsource::forPath(path, &error);
  if (!source) raise(QStringLiteral("无法创建 ZIP 文件: ") + path, &error);
  _archive->zip = libzip().zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!_archive->zip) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it.
    libzip().zip_source_free(source);
    raise(QStringLiteral("无法创建 ZIP 文件: ") + path, &error);
  }
}

ZipWriter::~ZipWriter() = default;

namespace {

// Adds `source` under `name` (libzip takes the source over, also on failure here) and sets the
// entry's compression, time and Unix mode.
void addEntry(zip_t* zip, const QString& archivePath, const QString& name, zip_source_t* source,
              const QDateTime& modified, zip_uint32_t mode, bool compress) {
  const QByteArray utf8 = name.toUtf8();
  const zip_int64_t index = libzip().zip_file_add(zip, utf8.constData(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // zip_file_add keeps the source only when it succeeds, so a refused one, for instance under a
    // name already added, is freed here.
    libzip().zip_source_free(source);
    raise(QStringLiteral("无法加入 ZIP 条目: ") + archivePath + QStringLiteral(" → ") + name, libzip().zip_get_error(zip));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  // Stops at the first setting that fails, so zip_get_error still describes that one. The Unix
  // mode belongs in the upper 16 bits of the attributes: 0100644 becomes 0x81A40000.
  const bool ok =
      libzip().zip_set_file_compression(zip, at, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0 &&
      libzip().zip_file_set_mtime(zip, at, static_cast<time_t>(modified.toSecsSinceEpoch()), 0) == 0 &&
      libzip().zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, mode << 16) == 0;
  if (!ok) raise(QStringLiteral("无法加入 ZIP 条目: ") + archivePath + QStringLiteral(" → ") + name, libzip().zip_get_error(zip));
}

void requireOpen(const zip_t* zip) {
  if (!zip) throw Failure(QStringLiteral("ZIP 文件已关闭"));
}

}  // namespace

void ZipWriter::addFile(const QString& name, const QString& sourcePath) {
  requireOpen(_archive->zip);
  const QFileInfo info(sourcePath);
  if (!info.isFile()) throw Failure(QStringLiteral("不是文件: ") + sourcePath);
  zip_error_t error;
  libzip().zip_error_init(&error);
  const auto cleanup = qScopeGuard([&] { libzip().zip_error_fini(&error); });
  zip_source_t* source = zipsource::forReading(sourcePath, &error);
  if (!source) raise(QStringLiteral("无法读取文件: ") + sourcePath, &error);
  zip_uint32_t mode = kFileMode;
  // Only execute bits are carried over from the disk; read and write bits stay those of kFileMode.
  // A file with mode 0750 is stored as 0100754.
  if (info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeUser)) mode |= 0100;
  if (info.permissions() & QFileDevice::ExeGroup) mode |= 0010;
  if (info.permissions() & QFileDevice::ExeOther) mode |= 0001;
  addEntry(_archive->zip, _archive->path, name, source, info.lastModified(), mode, _archive->deflate);
  ++_archive->entries;
}

void ZipWriter::addBytes(const QString& name, const QByteArray& bytes, const QDateTime& modified) {
  requireOpen(_archive->zip);
  // libzip reads the bytes at close(); it owns (and frees) this copy. No bytes: no copy.
  void* copy = nullptr;
  if (!bytes.isEmpty()) {
    copy = std::malloc(static_cast<size_t>(bytes.size()));
    if (!copy) throw Failure(QStringLiteral("内存不足"));
    std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  // The last argument, 1, makes libzip release the copy with free, which is why it comes from
  // malloc. Empty bytes pass null, length 0 and nothing to free.
  zip_source_t* source = libzip().zip_source_buffer(_archive->zip, copy, static_cast<zip_uint64_t>(bytes.size()), copy ? 1 : 0);
  if (!source) {
    std::free(copy);
    raise(QStringLiteral("无法加入 ZIP 条目: ") + _archive->path + QStringLiteral(" → ") + name,
          libzip().zip_get_error(_archive->zip));
  }
  addEntry(_archive->zip, _archive->path, name, source, modified, kFileMode, _archive->deflate);
  ++_archive->entries;
}

void ZipWriter::addDirectory(const QString& name) {
  requireOpen(_archive->zip);
  // The trailing slash marks a ZIP entry as a directory: "logs" is stored as "logs/", while
  // "logs/" stays as it is.
  const QString stored = name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/');
  zip_source_t* source = libzip().zip_source_buffer(_archive->zip, nullptr, 0, 0);
  if (!source) {
    raise(QStringLiteral("无法加入 ZIP 条目: ") + _archive->path + QStringLiteral(" → ") + stored,
          libzip().zip_get_error(_archive->zip));
  }
  addEntry(_archive->zip, _archive->path, stored, source, QDateTime::currentDateTime(), kDirectoryMode, false);
  ++_archive->entries;
}

void ZipWriter::close() {
  requireOpen(_archive->zip);
  if (_archive->entries == 0) {
    // libzip writes no file for an archive without entries; an empty archive is its end record.
    libzip().zip_discard(_archive->zip);
    _archive->zip = nullptr;
    // After the four signature bytes the other 18 stay zero: no entries, no directory size or
    // offset, no comment.
    QByteArray end(22, '\0');
    std::memcpy(end.data(), "PK\x05\x06", 4);
    QFile file(_archive->path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(end) != end.size() || !file.flush()) {
      // Read before close(), which resets the file's error.
      const QString reason = file.errorString();
      file.close();
      QFile::remove(_archive->path);
      throw Failure(QStringLiteral("无法写入 ZIP 文件: ") + _archive->path + QStringLiteral(" (") + reason + QLatin1Char(')'));
    }
    return;
  }
  // A failed zip_close leaves the handle alive, so the reason is read from it before it is
  // discarded. A successful one frees it. Either way the pointer is cleared, or the destructor
  // would discard it a second time.
  if (libzip().zip_close(_archive->zip) != 0) {
    const QString reason = QString::fromUtf8(libzip().zip_strerror(_archive->zip));
    libzip().zip_discard(_archive->zip);
    _archive->zip = nullptr;
    throw Failure(QStringLiteral("无法写入 ZIP 文件: ") + _archive->path + QStringLiteral(" (") + reason + QLatin1Char(')'));
  }
  _archive->zip = nullptr;
}

}  // namespace launcher
