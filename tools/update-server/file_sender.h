#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

namespace updateserver {

// Streams bytes [offset, offset + length) of a file to a socket after the response head has been
// written, a chunk at a time as the socket drains, so a large package never sits in memory. Lives
// as a child of the socket and deletes itself when done; when the file cannot deliver what the
// head promised, it aborts the connection so the client sees a short body, not a wrong one.
class FileSender : public QObject {
 public:
  // Takes over an open file.
  FileSender(QTcpSocket* socket, std::unique_ptr<QFile> file, qint64 offset, qint64 length);

  // Starts sending; the sender owns itself from here on.
  void start();

 private:
  void _pump();
  void _fail();

  QPointer<QTcpSocket> _socket;
  std::unique_ptr<QFile> _file;
  qint64 _offset;
  qint64 _remaining;
};

}  // namespace updateserver
