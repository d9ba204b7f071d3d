#include "app/platform/zip_unpacker.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "app/platform/entry_paths.h"
#include "app/platform/folders.h"
#include "app/platform/function_thread.h"
#include "app/platform/on_worker.h"
#include "app/platform/zip_reader.h"

namespace launcher {
namespace {

using namespace entrypaths;

// Carries (done, total) reports from the unpacking threads to the thread that awaits the
// unpacking. The workers queue them and post one drain at a time; the awaiting thread calls
// onEntry in order. A callback that fails stops the unpacking, and its failure becomes the task's.
struct EntryReports {
  explicit EntryReports(std::function<void(int, int)> callback) : onEntry(std::move(callback)) {}

  // Worker side.
  void post(QObject* context, const std::shared_ptr<EntryReports>& self, int done, int total) {
    bool first;
    {
      const QMutexLocker lock(&mutex);
      first = pending.empty();
      pending.emplace_back(done, total);
    }
    if (first)
      QMetaObject::invokeMethod(
          context, [self] { self->drain(); }, Qt::QueuedConnection);
  }

  // Awaiting thread's side.
  void drain() {
    std::vector<std::pair<int, int>> batch;
    {
      const QMutexLocker lock(&mutex);
      batch.swap(pending);
    }
    for (const auto& [done, total] : batch) {
      if (callbackError) return;
      try {
        onEntry(done, total);
      } catch (...) {
        callbackError = std::current_exception();
        stop = true;
      }
    }
  }

  const std::function<void(int, int)> onEntry;
  std::atomic<bool> stop = false;
  std::exception_ptr callbackError;  // awaiting thread only

 private:
  QMutex mutex;
  std::vector<std::pair<int, int>> pending;
};

QString parentOf(const QString& path) { return path.left(path.lastIndexOf(QLatin1Char('/'))); }

// How many threads unpack at once: inflating and writing keep a core each busy.
int unpackingThreads() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

// The whole unpacking, on a worker and helpers of its own. The entries are judged and their
// folders made first; the files then go to the threads by their path, so two entries for the
// same file are written in archive order by one thread. The count reported grows by one per
// entry, in order.
std::optional<QString> unpackAll(const QString& archivePath, const Root& root,
                                 const std::shared_ptr<EntryReports>& reports, QObject* context) {
  ZipReader reader(archivePath);
  const int total = static_cast<int>(reader.entries().size());
  const int threads = unpackingThreads();

  struct Job {
    int index;
    QString path;
  };
  std::vector<std::vector<Job>> jobs(static_cast<size_t>(threads));
  std::vector<QString> neededFolders;
  int folderEntries = 0;
  std::optional<QString> outside;
  for (int i = 0; i < total && !outside; ++i) {
    const ZipReader::Entry& entry = reader.entries()[i];
    const Placement target = place(root, entry.name);
    if (target.where == Where::root) continue;
    if (target.where == Where::outside) {
      outside = entry.name;
      continue;
    }
    if (entry.isDirectory) {
      neededFolders.push_back(target.path);
      ++folderEntries;
    } else {
      neededFolders.push_back(parentOf(target.path));
      jobs[qHash(asciiLower(target.path)) % static_cast<size_t>(threads)].push_back(
          {i, target.path});
    }
  }
  std::sort(neededFolders.begin(), neededFolders.end());
  neededFolders.erase(std::unique(neededFolders.begin(), neededFolders.end()), neededFolders.end());
  for (const QString& folder : neededFolders) folders::makeFolder(folder);

  QMutex progress;
  int count = 0;
  std::atomic<bool> failed = false;
  std::exception_ptr failure;
  const auto done = [&](int entries) {
    const QMutexLocker lock(&progress);
    for (int n = 0; n < entries; ++n) {
      ++count;
      if (reports) reports->post(context, reports, count, total);
    }
  };
  done(folderEntries);

  const auto unpack = [&](size_t slot, ZipReader& own) {
    try {
      for (const Job& job : jobs[slot]) {
        if (failed || (reports && reports->stop)) return;
        own.extractEntry(job.index, job.path);
        done(1);
      }
    } catch (...) {
      const QMutexLocker lock(&progress);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  // Qt's threads: the Windows compiler's runtime has no std::thread.
  std::vector<std::unique_ptr<FunctionThread>> helpers;
  for (size_t slot = 1; slot < jobs.size(); ++slot) {
    if (jobs[slot].empty()) continue;
    helpers.push_back(std::make_unique<FunctionThread>([&, slot] {
      try {
        ZipReader own(archivePath);
        unpack(slot, own);
      } catch (...) {
        const QMutexLocker lock(&progress);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }));
    helpers.back()->start();
  }
  unpack(0, reader);
  for (const std::unique_ptr<FunctionThread>& helper : helpers) helper->wait();
  if (failure) std::rethrow_exception(failure);
  return outside;
}

}  // namespace

QCoro::Task<std::optional<QString>> unpackZip(QString archivePath, QString destination,
                                              std::function<void(int, int)> onEntry) {
  const Root root = rootOf(destination);
  // Lives on this thread; reports posted to it run here.
  const auto context = std::make_unique<QObject>();
  const std::shared_ptr<EntryReports> reports =
      onEntry ? std::make_shared<EntryReports>(std::move(onEntry)) : nullptr;
  QObject* const target = context.get();
  const auto outside = std::make_shared<std::optional<QString>>();

  const auto unpack = [archivePath, root, reports, target, outside] {
    *outside = unpackAll(archivePath, root, reports, target);
  };
  std::exception_ptr failure;
  try {
    co_await onWorker(unpack);
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever the workers queued and no drain has delivered yet arrives before the task ends.
  if (reports) {
    reports->drain();
    if (reports->callbackError) std::rethrow_exception(reports->callbackError);
  }
  if (failure) std::rethrow_exception(failure);
  co_return *outside;
}

}  // namespace launcher
