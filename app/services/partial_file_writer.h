#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace launcher {

// Collects small network chunks into large file writes. Whatever was received reaches the
// file before it is closed, so a resume starts after the last byte that arrived.
class PartialFileWriter {
 public:
  explicit PartialFileWriter(const QString& path) : _file(path) {}
  ~PartialFileWriter() { close(); }
  PartialFileWriter(const PartialFileWriter&) = delete;
  PartialFileWriter& operator=(const PartialFileWriter&) = delete;

  // Appends to what is there, or starts the file afresh.
  void open(bool append);
  void write(const QByteArray& bytes);
  void flush();
  // Never throws: used on the way out of a failure too.
  void close() noexcept;

  // Small writes cost more than the network on the slow disks of shop computers. As large as the
  // pieces the network hands out (64 KiB), so those go to the disk as they are, never copied.
  static constexpr qint64 kWriteBatch = 65536;

 private:
  void _writeOut(const QByteArray& bytes);
  void _check(qint64 written, qint64 wanted);

  QFile _file;
  QByteArray _pending;
};

}  // namespace launcher
