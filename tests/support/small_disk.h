#pragma once

#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QString>

namespace testsupport {

// A small tmpfs mounted over a folder for as long as the object lives: a disk that fills up.
// Mounting needs root (as CI runs); reason() says why it is not mounted otherwise.
class SmallDisk {
 public:
  SmallDisk(const QString& folder, const QString& size) : _folder(folder) {
    if (::geteuid() != 0) {
      _reason = QStringLiteral("mounting a small disk needs root");
      return;
    }
    QDir().mkpath(folder);
    QProcess mount;
    mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder});
    _mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    if (!_mounted) _reason = QStringLiteral("mount failed: ") + QString::fromLocal8Bit(mount.readAllStandardError());
  }
  ~SmallDisk() {
    if (!_mounted) return;
    QProcess umount;
    umount.start(QStringLiteral("umount"), {"-l", _folder});
    umount.waitForFinished(10000);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return _mounted; }
  const QString& reason() const { return _reason; }

 private:
  QString _folder;
  bool _mounted = false;
  QString _reason;
};

}  // namespace testsupport
