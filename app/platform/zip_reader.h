#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

namespace launcher {

// Reads a ZIP archive's directory and writes single entries to files. A damaged archive or
// entry raises FormatFailure; a file that cannot be opened or written raises Failure. The
// archive is closed when the reader is destroyed, also after a failure.
class ZipReader {
 public:
  struct Entry {
    QString name;  // as stored, UTF-8 decoded, separators untouched
    bool isDirectory = false;
    qint64 size = 0;  // uncompressed
    QDateTime modified;  // as stored (two-second steps); invalid when the archive has none
  };

  explicit ZipReader(const QString& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Every entry in archive order.
  const QVector<Entry>& entries() const { return _entries; }

  // Writes entry `index` to `target`, replacing an existing file, through a buffer of
  // kWriteBuffer bytes; nothing of the entry stays in memory afterwards.
  void extractEntry(int index, const QString& target);
  // Hands entry `index`'s content to `sink` in pieces of at most kWriteBuffer bytes, in order.
  void readEntry(int index, const std::function<void(const char*, qint64)>& sink);
  // Whether the entry was packed as a program on a Unix system.
  bool isExecutable(int index) const;
  // Entry `index`'s whole content; FormatFailure when it holds more than `limit` bytes.
  QByteArray entryBytes(int index, qint64 limit);

  // One per unpacking thread, beside its file source's read buffer of the same size.
  static constexpr qint64 kWriteBuffer = 262144;

 private:
  struct Archive;
  std::unique_ptr<Archive> _archive;
  QVector<Entry> _entries;
  std::unique_ptr<char[]> _buffer;
};

}  // namespace launcher
