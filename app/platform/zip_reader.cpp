#include "app/platform/zip_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <optional>
#include <vector>

#include "app/platform/failure.h"
#include "app/platform/zip_source.h"

namespace launcher {

struct ZipReader::Archive {
  zip_t* zip = nullptr;
  QString path;
  ~Archive() {
    if (zip) libzip().zip_discard(zip);  // read only: nothing to write back
  }
};

namespace {

// Codes that say the archive's bytes are not a sound ZIP; the rest are I/O troubles.
bool isFormatError(int code) {
  switch (code) {
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_EOF:
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    // Encrypted entries land here too, since this code sets no password.
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_COMPRESSED_DATA:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void raise(zip_error_t* error, const QString& what) {
  const QString text = QString::fromUtf8(libzip().zip_error_strerror(error));
  const int code = libzip().zip_error_code_zip(error);
  if (isFormatError(code)) throw FormatFailure(QStringLiteral("ZIP 文件已损坏: ") + what + QStringLiteral(" (") + text + QLatin1Char(')'));
  throw Failure(QStringLiteral("无法读取 ZIP 文件: ") + what + QStringLiteral(" (") + text + QLatin1Char(')'));
}

QDateTime modificationTime(const zip_stat_t& stat) {
  if (!(stat.valid & ZIP_STAT_MTIME)) return {};
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(stat.mtime));
}

// A Unix mode kept in the external attributes, when the entry was stored on a Unix system.
std::optional<quint32> unixMode(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (libzip().zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return std::nullopt;
  if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
  return attributes >> 16;
}

}  // namespace

ZipReader::ZipReader(const QString& path) : _archive(std::make_unique<Archive>()) {
  _archive->path = path;
  const QFileInfo info(path);
  if (!info.exists()) throw Failure(QStringLiteral("ZIP 文件不存在: ") + path);
  if (!info.isFile()) throw Failure(QStringLiteral("不是文件: ") + path);
  // libzip reads an empty file as an archive without entries; a package never is one.
  if (info.size() == 0) throw FormatFailure(QStringLiteral("ZIP 文件已损坏: ") + path + QStringLiteral(" (空文件)"));

  zip_error_t error;
  libzip().zip_error_init(&error);
  zip_source_t* source = zipsource::forReading(path, &error);
  if (!source) {
    const auto cleanup = qScopeGuard([&] { libzip().zip_error_fini(&error); });
    raise(&error, path);
  }
  _archive->zip = libzip().zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!_archive->zip) {
    libzip().zip_source_free(source);
    const auto cleanup = qScopeGuard([&] { libzip().zip_error_fini(&error); });
    raise(&error, path);
  }
  libzip().zip_error_fini(&error);

  const zip_int64_t count = libzip().zip_get_num_entries(_archive->zip, 0);
  if (count < 0) throw Failure(QStringLiteral("无法读取 ZIP 目录: ") + path);
  _entries.reserve(static_cast<int>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    libzip().zip_stat_init(&stat);
    if (libzip().zip_stat_index(_archive->zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
      raise(libzip().zip_get_error(_archive->zip), path);
    }
    Entry entry;
    entry.name = QString::fromUtf8(stat.name);
    entry.isDirectory = entry.name.endsWith(QLatin1Char('/')) || entry.name.endsWith(QLatin1Char('\\'));
    entry.size = (stat.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(stat.size) : 0;
    entry.modified = modificationTime(stat);
    _entries.append(entry);
  }
}

ZipReader::~ZipReader() = default;

void ZipReader::readEntry(int index, const std::function<void(const char*, qint64)>& sink) {
  if (index < 0 || index >= _entries.size()) {
    throw Failure(QStringLiteral("ZIP 条目不存在: %1").arg(index));
  }
  const Entry& entry = _entries[index];
  const QString what = _archive->path + QStringLiteral(" → ") + entry.name;

  zip_file_t* file = libzip().zip_fopen_index(_archive->zip, static_cast<zip_uint64_t>(index), 0);
  if (!file) raise(libzip().zip_get_error(_archive->zip), what);
  bool fileOpen = true;
  const auto closeEntry = qScopeGuard([&] {
    if (fileOpen) libzip().zip_fclose(file);
  });

  // One buffer for every entry: filling a fresh one per entry costs more than small entries
  // themselves.
  if (!_buffer) _buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(kWriteBuffer));
  qint64 total = 0;
  for (;;) {
    const zip_int64_t read = libzip().zip_fread(file, _buffer.get(), static_cast<zip_uint64_t>(kWriteBuffer));
    if (read < 0) raise(libzip().zip_file_get_error(file), what);
    if (read == 0) break;
    sink(_buffer.get(), read);
    total += read;
  }
  // libzip checks the data's CRC but not its length, so a directory that names another size
  // than the data has would pass unnoticed.
  zip_stat_t stat;
  libzip().zip_stat_init(&stat);
  if (libzip().zip_stat_index(_archive->zip, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
      static_cast<zip_uint64_t>(total) != stat.size) {
    throw FormatFailure(QStringLiteral("ZIP 文件已损坏: ") + what +
                        QStringLiteral(" (解压出 %1 字节，目录记载 %2 字节)").arg(total).arg(stat.size));
  }
  fileOpen = false;
  if (const int code = libzip().zip_fclose(file); code != 0) {
    zip_error_t error;
    libzip().zip_error_init(&error);
    libzip().zip_error_set(&error, code, 0);
    const auto cleanup = qScopeGuard([&] { libzip().zip_error_fini(&error); });
    raise(&error, what);
  }
}

// The limit is checked twice: against the directory's size before anything is unpacked, then
// against the bytes that really come. With a limit of 300000 and a directory that says 1000, a
// first piece of 262144 is kept and a second of 50000 throws before it is appended. An index out
// of range passes the first check and fails in readEntry.
QByteArray ZipReader::entryBytes(int index, qint64 limit) {
  if (index >= 0 && index < _entries.size() && _entries[index].size > limit) {
    throw FormatFailure(QStringLiteral("ZIP 条目太大: %1 (%2 字节，最多 %3 字节)")
                            .arg(_entries[index].name)
                            .arg(_entries[index].size)
                            .arg(limit));
  }
  QByteArray bytes;
  readEntry(index, [&](const char* data, qint64 size) {
    if (bytes.size() + size > limit) throw FormatFailure(QStringLiteral("ZIP 条目太大: ") + _entries[index].name);
    bytes.append(data, size);
  });
  return bytes;
}

void ZipReader::extractEntry(int index, const QString& target) {
  // Checked before the file is opened, so a wrong index does not truncate an existing target.
  if (index < 0 || index >= _entries.size()) {
    throw Failure(QStringLiteral("ZIP 条目不存在: %1").arg(index));
  }
  QFile out(target);
  // Unbuffered: the one buffer between the archive and the disk is ours.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    throw Failure(QStringLiteral("无法写入文件: ") + target + QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
  }
  bool written = false;
  // Set up after the open succeeded, so a target that could not be opened is left alone. The file
  // is closed first because Windows does not remove one that is open.
  const auto dropPartial = qScopeGuard([&] {
    if (written) return;
    out.close();
    QFile::remove(target);
  });
  readEntry(index, [&](const char* data, qint64 size) {
    if (out.write(data, size) != size) {
      throw Failure(QStringLiteral("无法写入文件: ") + target + QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
    }
  });
  if (!out.flush()) {
    throw Failure(QStringLiteral("无法写入文件: ") + target + QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
  }
  out.close();
  // Some write errors surface only at close, so the file counts as written after this check and
  // not before.
  if (out.error() != QFileDevice::NoError) {
    throw Failure(QStringLiteral("无法写入文件: ") + target + QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
  }
  written = true;

  // Programs packed on a Unix system stay runnable there.
  if (const auto mode = unixMode(_archive->zip, static_cast<zip_uint64_t>(index)); mode && (*mode & 0111)) {
    // Execute bits are added to the permissions the new file already has; nothing is taken away.
    // Mode 0755 adds all three, 0744 only the owner's.
    QFileDevice::Permissions permissions = QFile::permissions(target);
    if (*mode & 0100) permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (*mode & 0010) permissions |= QFileDevice::ExeGroup;
    if (*mode & 0001) permissions |= QFileDevice::ExeOther;
    QFile::setPermissions(target, permissions);
  }
}

// One execute bit of the three is enough. The index is not checked here: libzip refuses one out of
// range, and the answer is then false.
bool ZipReader::isExecutable(int index) const {
  const auto mode = unixMode(_archive->zip, static_cast<zip_uint64_t>(index));
  return mode && (*mode & 0111);
}

}  // namespace launcher
