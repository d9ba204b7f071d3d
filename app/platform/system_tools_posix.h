#pragma once

#include "app/platform/system_tools.h"

namespace launcher {

// Answers the same questions from the C library and /proc, so the launcher runs here end to end.
class PosixSystemTools final : public SystemTools {
 public:
  // Space an unprivileged user may fill. Raises Failure when the folder cannot be examined.
  QCoro::Task<std::optional<qint64>> freeBytes(QString folder) override;

  // A process counts when its executable file or its process name is imageName; the name is
  // what a script or an emulated program goes by. Zombies have ended and do not count, nor
  // does this process. Raises Failure when /proc cannot be read.
  QCoro::Task<bool> isProcessRunning(QString imageName) override;
  // The process exists and is not a zombie waiting to be collected.
  QCoro::Task<bool> isProcessIdRunning(qint64 processId) override;
  // SIGKILL to each of them; processes that cannot be signalled (another user's) are left.
  QCoro::Task<> killProcesses(QString imageName) override;

  // The names of the running processes, one per line, each under both names it may go by.
  // Raises Failure when /proc cannot be read.
  QCoro::Task<std::optional<QString>> processListing() override;
  // xdg-open on the file's folder.
  void revealFile(const QString& path) override;
  // /etc/machine-id, else the D-Bus copy of it; none when neither holds one.
  QCoro::Task<std::optional<QString>> machineId() override;
};

}  // namespace launcher
