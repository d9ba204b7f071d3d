/*
 * Moves startup reports from the callers of take() to the database through one deque, emptied by
 * one thread. take() appends under the mutex; _run() copies a batch from the front, stores it with
 * the mutex released and erases it only once it is stored. A failed batch therefore stays at the
 * front and is tried again after a pause that doubles. The counters _taken and _stored follow the
 * same order, which lets take() tell when its own report is in the database.
 */
#include "tools/update-server/report_queue.h"

#include <QDateTime>
#include <QThread>
#include <algorithm>

#include "app/platform/failure.h"
#include "tools/update-server/report_location.h"

namespace updateserver {

namespace {

QString seconds(std::chrono::milliseconds pause) {
  return QString::number(double(pause.count()) / 1000.0, 'g', 3) + QStringLiteral(" s");
}

}  // namespace

ReportQueue::ReportQueue(StoreOpener open, QString shownLocation, Options options, Log log)
    : _open(std::move(open)),
      _shown(std::move(shownLocation)),
      _options(options),
      _sink(std::move(log)),
      _context(std::make_unique<QObject>()),
      _pause(options.firstRetry) {
  // Started last, when every other member is ready, because _run() uses them at once.
  _thread = std::thread([this] { _run(); });
}

ReportQueue::~ReportQueue() {
  {
    // Set under the mutex, so the thread cannot check its wait condition, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _work.notify_all();
  _thread.join();
  if (!_waiting.empty()) {
    _log(QStringLiteral("%1 reports were never stored in %2 and are lost").arg(_waiting.size()).arg(_shown));
  }
}

std::unique_ptr<ReportQueue> ReportQueue::forLocation(const QString& location, Options options, Log log) {
  // Parsed here only for the name, but this also makes a location that does not parse throw in the
  // caller, before a thread exists.
  const QString shown = ReportLocation::parse(location).shown();
  return std::make_unique<ReportQueue>([location] { return ReportStore::open(location); }, shown, options,
                                       std::move(log));
}

ReportQueue::Taken ReportQueue::take(StartupReports::Entry entry) {
  std::unique_lock lock(_mutex);
  if (int(_waiting.size()) >= _options.capacity) {
    const bool first = !_fullLogged;
    _fullLogged = true;
    // The sink may run directly inside _log, so the mutex is released first: a sink that called
    // waiting() would otherwise block on it for ever.
    lock.unlock();
    if (first) {
      _log(QStringLiteral("the queue is full (%1 reports waiting for %2): refusing new reports with 503 until the "
                          "database takes them")
               .arg(_options.capacity)
               .arg(_shown));
    }
    return Taken::refused;
  }
  _fullLogged = false;
  // A batch being written is still in _waiting, so a report that arrives meanwhile is answered as
  // queued without waiting.
  const bool wait = _waiting.empty() && !_failing;
  _waiting.push_back(std::move(entry));
  // Reports are stored in the order taken, so the third report is stored as soon as _stored
  // reaches 3. Refused reports are not counted.
  const quint64 mine = ++_taken;
  _work.notify_one();
  if (!wait) return Taken::queued;
  _progress.wait_for(lock, _options.patience, [&] { return _stored >= mine || _failing; });
  return _stored >= mine ? Taken::stored : Taken::queued;
}

int ReportQueue::waiting() const {
  std::lock_guard lock(_mutex);
  return int(_waiting.size());
}

int ReportQueue::retryAfterSeconds() const {
  std::lock_guard lock(_mutex);
  // Rounded up to whole seconds: 500 ms gives 1, 1500 ms gives 2.
  return std::max<int>(1, int((_pause.count() + 999) / 1000));
}

bool ReportQueue::waitUntilEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(_mutex);
  return _progress.wait_for(lock, timeout, [&] { return _waiting.empty(); });
}

void ReportQueue::_run() {
  std::unique_ptr<ReportStore> store;
  QString lastProblem;
  bool recovering = false;
  std::unique_lock lock(_mutex);
  while (true) {
    _work.wait(lock, [&] { return _stopping || !_waiting.empty(); });
    // Stopping: what is waiting still gets stored while the database takes it.
    if (_waiting.empty()) break;
    const auto n = std::min<std::size_t>(_waiting.size(), std::size_t(std::max(1, _options.batch)));
    // A copy, since take() may append while the mutex is released. Only this thread erases, so the
    // first n entries are still this batch afterwards.
    const QList<StartupReports::Entry> batch(_waiting.begin(), _waiting.begin() + qsizetype(n));
    lock.unlock();
    QString problem;
    try {
      if (!store) store = _open();
      store->add(batch);
    } catch (const launcher::Failure& failure) {
      problem = failure.message();
    } catch (const std::exception& error) {
      problem = QString::fromUtf8(error.what());
    }
    // A connection that failed once is not trusted again: the server may have restarted.
    if (!problem.isEmpty()) store.reset();
    lock.lock();

    if (problem.isEmpty()) {
      _waiting.erase(_waiting.begin(), _waiting.begin() + qsizetype(n));
      _stored += n;
      if (_failing) {
        _failing = false;
        _pause = _options.firstRetry;
        lastProblem.clear();
        recovering = true;
        // The batch is already erased, so n is added back: 500 stored out of 1200 logs 1200.
        _log(QStringLiteral("%1 takes reports again; storing the %2 waiting").arg(_shown).arg(_waiting.size() + n));
      }
      if (recovering && _waiting.empty()) {
        recovering = false;
        _log(QStringLiteral("every waiting report is stored in %1").arg(_shown));
      }
      _progress.notify_all();
      continue;
    }
    // A failure while stopping ends the loop without another try, so a dead database cannot hold
    // up the destructor through the retries.
    if (_stopping) break;
    // An outage is logged once per distinct message, not at each try; recovery clears lastProblem,
    // so the next outage is logged again.
    if (problem != lastProblem) {
      _log(QStringLiteral("%1; keeping reports in memory and trying again, every %2 at most (%3 waiting, room for %4)")
               .arg(problem, seconds(_options.longestRetry))
               .arg(_waiting.size())
               .arg(_options.capacity));
      lastProblem = problem;
    }
    _failing = true;
    _progress.notify_all();
    // Wakes early only for a stop. New reports do not shorten the pause. With the default options
    // the pauses run 0.5, 1, 2, 4, 8, 16 and then 30 seconds.
    _work.wait_for(lock, _pause, [&] { return _stopping; });
    _pause = std::min(_pause * 2, _options.longestRetry);
    if (_stopping) break;
  }
  lock.unlock();
  // Closed on this thread because Qt allows a database connection to be used only in the thread
  // that created it.
  store.reset();
}

void ReportQueue::_log(const QString& text) {
  if (!_sink) return;
  const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                       QStringLiteral(" startup reports: ") + text;
  if (QThread::currentThread() == _context->thread()) {
    _sink(line);
    return;
  }
  // The lambda holds its own copies of the sink and the line, so it needs nothing from the queue
  // when the event loop runs it.
  QMetaObject::invokeMethod(_context.get(), [sink = _sink, line] { sink(line); }, Qt::QueuedConnection);
}

}  // namespace updateserver
