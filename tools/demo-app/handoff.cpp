/*
 * Hands control to a separate launcher process. runHandoff asks findLauncher for the program,
 * starts it detached, then polls for a signal file until it appears or the timeout runs out. Each
 * way out returns an outcome with a line for the log.
 */
#include "tools/demo-app/handoff.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace demoapp {

QString findLauncher(const DemoSettings& settings, const QString& appFolder) {
  const QDir folder(appFolder);
  if (!settings.launcher.isEmpty()) {
    // An absolute setting is kept as it is. If the configured file is missing, the result is empty
    // and the search below is not tried.
    const QString path = folder.absoluteFilePath(settings.launcher);
    return QFileInfo(path).isFile() ? path : QString();
  }
#ifdef Q_OS_WIN
  const QString name = QStringLiteral("launcher.exe");
#else
  const QString name = QStringLiteral("launcher");
#endif
  for (const QString& relative : {name, QStringLiteral("../") + name, QStringLiteral("../TarvoLauncher/") + name}) {
    const QFileInfo candidate(folder.absoluteFilePath(relative));
    if (candidate.isFile() && candidate.isExecutable()) return candidate.canonicalFilePath();
  }
  return {};
}

HandoffOutcome runHandoff(const DemoSettings& settings, const QString& appFolder) {
  const QString launcher = findLauncher(settings, appFolder);
  if (launcher.isEmpty()) return {false, QStringLiteral("handoff failed: launcher not found")};

  // The process id links both sides: 4312 gives "--wait-pid=4312" and the signal
  // "update_handoff_4312.ready".
  const QString pid = QString::number(QCoreApplication::applicationPid());
  const QStringList arguments{QStringLiteral("--update"), QStringLiteral("--wait-pid=") + pid};
  if (!QProcess::startDetached(launcher, arguments, QFileInfo(launcher).absolutePath())) {
    return {false, QStringLiteral("handoff failed: could not start ") + launcher};
  }

  const QString signal = appFolder + QStringLiteral("/Tokens/update_handoff_") + pid + QStringLiteral(".ready");
  QDeadlineTimer deadline(settings.handoffTimeoutMs);
  while (!QFileInfo::exists(signal)) {
    // The file is looked for before the deadline, so even a timeout of 0 checks once.
    if (deadline.hasExpired()) {
      return {false, QStringLiteral("handoff failed: no signal from the launcher within ") +
                         QString::number(settings.handoffTimeoutMs) + QStringLiteral(" ms")};
    }
    QThread::msleep(250);
  }
  return {true, QStringLiteral("handed over to ") + launcher + QStringLiteral(" (wait-pid=") + pid +
                    QStringLiteral("), exiting")};
}

}  // namespace demoapp
