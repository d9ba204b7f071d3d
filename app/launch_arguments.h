#pragma once

#include <QStringList>
#include <optional>

namespace launcher {

// What the command line asks of this start. "--api=" is read by AppConfig.
struct LaunchArguments {
  bool updateMode = false;        // "--update" together with a valid "--wait-pid="
  std::optional<qint64> waitPid;  // the last valid "--wait-pid=" (> 0)

  static LaunchArguments parse(const QStringList& arguments);
};

}  // namespace launcher
