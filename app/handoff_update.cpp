/*
 * Tells the client that the launcher has taken over its update, by a file named after the client's
 * process id, and asks whether that process has ended. Failures come back as values, not
 * exceptions: a failed write as the text to show, a failed check as still running.
 */
#include "app/handoff_update.h"

#include <QCoreApplication>
#include <QDir>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/folders.h"
#include "app/platform/stack_trace.h"
#include "app/utils/launcher_log.h"

namespace launcher {

const QString HandoffUpdate::kWaitingText = QStringLiteral("正在等待收银端安全退出");
const QString HandoffUpdate::kSignalFailedText =
    QStringLiteral("无法建立安全更新交接，为避免损坏程序文件，更新没有开始。请退出后重试。");
const QString HandoffUpdate::kStillRunningText =
    QStringLiteral("收银端仍未退出，为避免损坏程序文件，更新没有开始。请关闭收银端后重新操作。");

QString HandoffUpdate::_signalPath(qint64 waitPid) {
  return QDir(QDir(AppConfig::appRoot()).filePath(QStringLiteral("Tokens")))
      .filePath(QStringLiteral("update_handoff_%1.ready").arg(waitPid));
}

std::optional<QString> HandoffUpdate::_writeHandoffReady(qint64 waitPid) {
  try {
    folders::writeWhole(_signalPath(waitPid), QByteArray::number(QCoreApplication::applicationPid()));
    return std::nullopt;
  } catch (...) {
    Log::e(QStringLiteral("写入更新交接就绪信号失败"), std::current_exception(), currentStackTrace());
    return kSignalFailedText;
  }
}

QCoro::Task<bool> HandoffUpdate::_isProcessRunning(SystemTools& tools, qint64 processId) {
  try {
    co_return co_await tools.isProcessIdRunning(processId);
  } catch (...) {
    Log::w(QStringLiteral("检查主程序进程失败 pid=%1: %2")
               .arg(processId)
               .arg(describeException(std::current_exception())));
  }
  // Reached only from the handler above; a caller that polls goes on waiting until its own
  // deadline.
  co_return true;
}

}  // namespace launcher
