/*
 * Sends a byte range of an open file through a socket, paced by the socket itself. start() seeks
 * and queues the first chunks; after that each bytesWritten signal refills the buffer until the
 * range is used up, the connection ends or a read fails. Each of these ends in deleteLater().
 */
#include "tools/update-server/file_sender.h"

#include <QTimer>
#include <algorithm>

namespace updateserver {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;
// Refill the socket only while less than this waits in its buffer.
constexpr qint64 kHighWaterBytes = 1024 * 1024;

}  // namespace

FileSender::FileSender(QTcpSocket* socket, std::unique_ptr<QFile> file, qint64 offset,
                       qint64 length)
    : QObject(socket),
      _socket(socket),
      _file(std::move(file)),
      _offset(offset),
      _remaining(length) {}

void FileSender::start() {
  if (_remaining <= 0) {
    deleteLater();
    return;
  }
  if (!_file->seek(_offset)) {
    _fail();
    return;
  }
  connect(_socket, &QTcpSocket::bytesWritten, this, &FileSender::_pump);
  connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  _pump();
}

void FileSender::_pump() {
  if (!_socket || _socket->state() != QAbstractSocket::ConnectedState) {
    deleteLater();
    return;
  }
  QByteArray chunk;
  // The buffer can pass the mark by just under one chunk.
  while (_remaining > 0 && _socket->bytesToWrite() < kHighWaterBytes) {
    chunk = _file->read(std::min(kChunkBytes, _remaining));
    if (chunk.isEmpty()) {  // read error, or the file shrank under us
      _fail();
      return;
    }
    _socket->write(chunk);
    _remaining -= chunk.size();
  }
  if (_remaining == 0) {
    // The last bytes may still wait in the socket's buffer; the socket sends them without this
    // object.
    disconnect(_socket, nullptr, this, nullptr);
    deleteLater();
  }
}

void FileSender::_fail() {
  if (_socket) _socket->abort();
  deleteLater();
}

}  // namespace updateserver
