#include "app/services/partial_file_writer.h"

#include "app/platform/failure.h"

namespace launcher {

void PartialFileWriter::open(bool append) {
  const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                   (append ? QIODevice::Append : QIODevice::Truncate);
  if (!_file.open(mode)) {
    throw Failure(
        QStringLiteral("无法写入下载文件 %1: %2").arg(_file.fileName(), _file.errorString()));
  }
}

void PartialFileWriter::write(const QByteArray& bytes) {
  _pending.append(bytes);
  if (_pending.size() >= kWriteBatch) flush();
}

void PartialFileWriter::flush() {
  if (_pending.isEmpty() || !_file.isOpen()) return;
  const qint64 written = _file.write(_pending);
  _pending.clear();
  if (written < 0 || !_file.flush()) {
    throw Failure(
        QStringLiteral("写入下载文件失败 %1: %2").arg(_file.fileName(), _file.errorString()));
  }
}

void PartialFileWriter::close() noexcept {
  try {
    flush();
  } catch (...) {
  }
  _file.close();
}

}  // namespace launcher
