#pragma once

#include <functional>
#include <optional>

#include "app/platform/system_tools.h"

namespace testsupport {

// The platform's own answers, except where a test bends one: a process table that sees
// nothing, a kill that ends nothing, a machine without an identifier. Counts the process checks.
class ForwardingTools : public launcher::SystemTools {
 public:
  QCoro::Task<std::optional<qint64>> freeBytes(QString folder) override {
    if (freeSpace) co_return freeSpace(folder);
    co_return co_await platform().freeBytes(folder);
  }
  QCoro::Task<bool> isProcessRunning(QString imageName) override {
    ++runningChecks;
    if (blind) co_return false;
    co_return co_await platform().isProcessRunning(imageName);
  }
  QCoro::Task<bool> isProcessIdRunning(qint64 processId) override {
    ++idChecks;
    co_return co_await platform().isProcessIdRunning(processId);
  }
  QCoro::Task<> killProcesses(QString imageName) override {
    ++kills;
    if (ignoreKill) co_return;
    co_await platform().killProcesses(imageName);
  }
  QCoro::Task<std::optional<QString>> processListing() override {
    co_return co_await platform().processListing();
  }
  void revealFile(const QString& path) override { platform().revealFile(path); }
  QCoro::Task<std::optional<QString>> machineId() override {
    if (noMachineId) co_return std::nullopt;
    co_return co_await platform().machineId();
  }

  // Given: the free bytes of every folder asked about.
  std::function<std::optional<qint64>(const QString&)> freeSpace;
  bool blind = false;
  bool ignoreKill = false;
  bool noMachineId = false;
  int runningChecks = 0;
  int idChecks = 0;
  int kills = 0;
};

}  // namespace testsupport
