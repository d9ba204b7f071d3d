#include "app/platform/streaming_sha256.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "app/platform/failure.h"

namespace launcher {

StreamingSha256::StreamingSha256(qint64 backlogLimit) : _backlogLimit(backlogLimit) {
  // One thread: the pool then runs the steps in the order they were queued.
  _thread.setMaxThreadCount(1);
}

StreamingSha256::~StreamingSha256() { _thread.waitForDone(); }

void StreamingSha256::_run(std::function<bool()> step, qint64 bytes) {
  // Once a step has failed the digest no longer matches the file: the rest is not worth hashing.
  QFuture<void> hashed = QtConcurrent::run(&_thread, [this, step = std::move(step)] {
    if (!_coversFile) return;
    try {
      if (!step()) _coversFile = false;
    } catch (const Failure&) {
      _coversFile = false;
    }
  });
  _queued.push_back({hashed, bytes});
  _backlog += bytes;
}

void StreamingSha256::feedFile(const QString& path, qint64 bytes) {
  _run([this, path, bytes] { return _digest.updateFromFile(path, bytes) == bytes; }, 0);
}

void StreamingSha256::feed(const QByteArray& piece) {
  _run(
      [this, piece] {
        _digest.update(piece);
        return true;
      },
      piece.size());
}

QCoro::Task<> StreamingSha256::backlogUnderLimit() {
  while (!_queued.empty() && (_backlog > _backlogLimit || _queued.front().hashed.isFinished())) {
    QFuture<void> oldest = _queued.front().hashed;
    co_await oldest;
    _backlog -= _queued.front().bytes;
    _queued.pop_front();
  }
}

QCoro::Task<std::optional<QString>> StreamingSha256::finish() {
  // The pool runs in order: once this empty step has run, every piece is in the digest.
  QFuture<void> hashed = QtConcurrent::run(&_thread, [] {});
  co_await hashed;
  if (!_coversFile) co_return std::nullopt;
  co_return _digest.hexDigest();
}

}  // namespace launcher
