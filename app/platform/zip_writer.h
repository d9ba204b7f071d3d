#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>

namespace launcher {

// Writes a new ZIP archive (deflated entries, or stored ones for data that is compressed already). Nothing is on disk until close(), which writes
// the archive in one go; a failure raises Failure and leaves no archive behind.
class ZipWriter {
 public:
  enum class Compression { deflate, store };
  explicit ZipWriter(const QString& path, Compression compression = Compression::deflate);
  ~ZipWriter();  // discards an archive that was not closed
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Stores a file from disk under `name`, with its modification time.
  void addFile(const QString& name, const QString& sourcePath);
  // Stores bytes under `name` as given, even a name no extractor should accept.
  void addBytes(const QString& name, const QByteArray& bytes,
                const QDateTime& modified = QDateTime::currentDateTime());
  void addDirectory(const QString& name);
  void close();

 private:
  struct Archive;
  std::unique_ptr<Archive> _archive;
};

}  // namespace launcher
