#include "app/platform/process_release.h"

#include <QObject>
#include <vector>

namespace launcher {
namespace {

// Plain pointers in a process-wide list: never destroyed at exit, so nothing kills the
// children then, and still reachable, so leak checkers do not count them.
std::vector<QProcess*>& released() {
  static auto* list = new std::vector<QProcess*>;
  return *list;
}

void forget(QProcess* process) {
  auto& list = released();
  std::erase(list, process);
  process->deleteLater();
}

}  // namespace

void releaseProcess(std::unique_ptr<QProcess> process) {
  if (!process) return;
  if (process->state() == QProcess::NotRunning) return;  // destroyed here, nothing to kill
  QProcess* child = process.release();
  child->setParent(nullptr);
  released().push_back(child);
  QObject::connect(child, &QProcess::finished, child, [child] { forget(child); });
}

int _releasedProcessCount() { return static_cast<int>(released().size()); }

}  // namespace launcher
