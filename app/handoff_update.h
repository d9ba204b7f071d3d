#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/platform/system_tools.h"

namespace launcher {

// The launcher's side of an update the running cashier client hands over: a signal file that
// says we have taken over, and the check whether the client has ended yet.
class HandoffUpdate {
 public:
  static const QString kWaitingText;        // "正在等待收银端安全退出"
  static const QString kSignalFailedText;   // the signal file could not be written
  static const QString kStillRunningText;   // the client did not end in time

  // Writes Tokens/update_handoff_<waitPid>.ready in the application folder with our own process
  // id. Nothing on success; the text to show when it failed (logged).
  static std::optional<QString> _writeHandoffReady(qint64 waitPid);
  static QString _signalPath(qint64 waitPid);

  // True also when the check itself fails (logged): an update never starts over a client that
  // might still be running.
  static QCoro::Task<bool> _isProcessRunning(SystemTools& tools, qint64 processId);
};

}  // namespace launcher
