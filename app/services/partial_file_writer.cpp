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
  // The batch never grows past its own size: a big chunk goes out as it is, never copied.
  if (_pending.size() + bytes.size() > kWriteBatch) flush();
  if (bytes.size() >= kWriteBatch) {
    _writeOut(bytes);
    return;
  }
  if (_pending.capacity() < kWriteBatch) _pending.reserve(kWriteBatch);
  _pending.append(bytes);
}

void PartialFileWriter::flush() {
  if (_pending.isEmpty() || !_file.isOpen()) return;
  const qint64 written = _file.write(_pending);
  // Kept allocated for the next batch; a failed write is not retried.
  const qint64 wanted = _pending.size();
  _pending.resize(0);
  _check(written, wanted);
}

void PartialFileWriter::_writeOut(const QByteArray& bytes) {
  if (!_file.isOpen()) return;
  _check(_file.write(bytes), bytes.size());
}

// A full disk first shows as a short write: the file would lack bytes the hash has seen.
void PartialFileWriter::_check(qint64 written, qint64 wanted) {
  if (written != wanted || !_file.flush()) {
    const QString reason = written >= 0 && written < wanted && _file.error() == QFileDevice::NoError
                               ? QStringLiteral("只写入了 %1 / %2 字节").arg(written).arg(wanted)
                               : _file.errorString();
    throw Failure(QStringLiteral("写入下载文件失败 %1: %2").arg(_file.fileName(), reason));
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
