/*
 * Reads the handover switches in one pass and decides on update mode after the loop, so their
 * order on the command line does not matter.
 */
#include "app/launch_arguments.h"

namespace launcher {

LaunchArguments LaunchArguments::parse(const QStringList& arguments) {
  static const QLatin1String kWaitPid("--wait-pid=");
  LaunchArguments parsed;
  bool updateRequested = false;
  for (const QString& argument : arguments) {
    if (argument == QLatin1String("--update")) {
      updateRequested = true;
    } else if (argument.startsWith(kWaitPid)) {
      bool ok = false;
      const qint64 pid = argument.mid(kWaitPid.size()).toLongLong(&ok, 10);
      // A malformed value, zero or a negative number leaves an earlier valid pid in place.
      if (ok && pid > 0) parsed.waitPid = pid;
    }
  }
  parsed.updateMode = updateRequested && parsed.waitPid.has_value();
  return parsed;
}

}  // namespace launcher
