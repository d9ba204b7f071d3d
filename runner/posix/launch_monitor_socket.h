#pragma once

#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>
#include <string>

// The POSIX stand-in for the Windows monitor window: a Unix datagram socket named
// "Tarvo_Launcher_Monitor" in the user's runtime folder. Only processes of the same user may
// notify it: the folder is private to the user, and each datagram's sender is checked.
class LaunchMonitorSocket {
 public:
  using NoticeHandler = std::function<void(const std::string& appName)>;

  explicit LaunchMonitorSocket(NoticeHandler onNotice);
  ~LaunchMonitorSocket();
  LaunchMonitorSocket(const LaunchMonitorSocket&) = delete;
  LaunchMonitorSocket& operator=(const LaunchMonitorSocket&) = delete;

  // Binds the socket, replacing a stale one a crashed launcher left behind. False when there
  // is no socket; it is not retried.
  bool create();
  const QString& path() const { return _path; }

  // <runtime folder>/Tarvo_Launcher_Monitor; empty when there is no private runtime folder.
  static QString defaultPath();

 private:
  void _receive();

  NoticeHandler _onNotice;
  QString _path;
  int _fd = -1;
  std::unique_ptr<QSocketNotifier> _notifier;
};
