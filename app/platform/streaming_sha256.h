#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>

#include "app/platform/sha256.h"

namespace launcher {

// SHA-256 of a file as it is being written: the caller feeds what it writes and goes on while a
// thread of the hash's own takes the pieces in order, so the file is never read back. A part
// already on disk before the writing began is read once, ahead of the pieces.
class StreamingSha256 {
 public:
  // Pieces waiting for the thread are held in memory, and a fast line outruns the hash: beyond
  // this much, backlogUnderLimit() waits for the oldest piece to be hashed. Four of the
  // download's 64 KiB pieces: a gibibyte over loopback downloads as fast as with eight.
  static constexpr qint64 kBacklogLimit = 262144;

  explicit StreamingSha256(qint64 backlogLimit = kBacklogLimit);
  // Waits for the thread: a piece being hashed is never cut off.
  ~StreamingSha256();
  StreamingSha256(const StreamingSha256&) = delete;
  StreamingSha256& operator=(const StreamingSha256&) = delete;

  // The first `bytes` of the file, hashed before any piece fed after. It counts as nothing held:
  // pieces fed while it is read wait behind it.
  void feedFile(const QString& path, qint64 bytes);
  void feed(const QByteArray& piece);
  // Completes once the pieces not yet hashed hold no more than the limit.
  QCoro::Task<> backlogUnderLimit();
  // The lower-case hexadecimal digest of everything fed; nothing when part of the file could
  // not be read, so the digest does not cover it.
  QCoro::Task<std::optional<QString>> finish();

 private:
  void _run(std::function<bool()> step, qint64 bytes);

  struct Queued {
    QFuture<void> hashed;
    qint64 bytes;
  };

  Sha256 _digest;
  std::atomic<bool> _coversFile = true;
  qint64 _backlogLimit;
  qint64 _backlog = 0;
  std::deque<Queued> _queued;
  QThreadPool _thread;
};

}  // namespace launcher
