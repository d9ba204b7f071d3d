#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/update-server/report_store.h"

namespace updateserver {

// Stands between the service and its report store. Reports are written on a thread of the queue's
// own, so a slow or absent database never holds up a check. A report the database does not take
// (down, restarting, full, locked) stays in memory and is tried again with a growing pause; while
// the queue has room nothing is lost. When the queue is full, reports are refused.
class ReportQueue {
 public:
  using StoreOpener = std::function<std::unique_ptr<ReportStore>()>;
  using Log = std::function<void(const QString&)>;

  struct Options {
    int capacity = 10000;
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds longestRetry{30000};
    // How long take() waits for a report to be stored when nothing is waiting before it: with a
    // healthy database the answer to a report means it is in the database.
    std::chrono::milliseconds patience{1000};
    int batch = 500;
  };

  enum class Taken { stored, queued, refused };

  // `open` is called on the queue's thread, again after every failure (a fresh connection).
  // `shownLocation` names the database in log lines. Lines go to `log` on the thread that made the
  // queue, from its event loop; each starts with the time (UTC) and "startup reports:".
  ReportQueue(StoreOpener open, QString shownLocation, Options options, Log log);
  // The reports still waiting are named in the log as lost.
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // A queue over ReportStore::open(location).
  static std::unique_ptr<ReportQueue> forLocation(const QString& location, Options options, Log log);

  Taken take(StartupReports::Entry entry);
  // Reports waiting to be stored.
  int waiting() const;
  // Seconds a refused sender should wait: the current pause between tries, at least 1.
  int retryAfterSeconds() const;
  // Waits until nothing is waiting (true) or the time is up (false).
  bool waitUntilEmpty(std::chrono::milliseconds timeout);

 private:
  void _run();
  void _log(const QString& line);

  StoreOpener _open;
  QString _shown;
  Options _options;
  Log _sink;
  // Log lines from the queue's thread reach the sink through this object's thread.
  std::unique_ptr<QObject> _context;

  mutable std::mutex _mutex;
  std::condition_variable _work;     // reports arrived, or stop
  std::condition_variable _progress; // reports stored, or a failure
  std::deque<StartupReports::Entry> _waiting;
  quint64 _taken = 0;
  quint64 _stored = 0;
  bool _failing = false;
  bool _fullLogged = false;
  bool _stopping = false;
  std::chrono::milliseconds _pause;
  std::thread _thread;
};

}  // namespace updateserver
