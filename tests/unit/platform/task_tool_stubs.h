#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "tests/support/temp_environment.h"
#include "tests/support/tool_stubs.h"

namespace testsupport {

// What tasklist prints when the filter finds the application, on an English system.
inline QString englishListing(const QString& imageName) {
  return QStringLiteral(
             "\r\n"
             "Image Name                     PID Session Name        Session#    Mem Usage\r\n"
             "========================= ======== ================ =========== ============\r\n"
             "%1                   4312 Console                    1     85,432 K\r\n"
             "%1                   5120 Console                    1     61,004 K\r\n")
      .arg(imageName);
}

inline const QString kNoTasksEnglish =
    QStringLiteral("INFO: No tasks are running which match the specified criteria.\r\n");
inline const QString kNoTasksChinese = QStringLiteral("信息: 没有运行的任务匹配指定标准。\r\n");


// Real processes under a chosen file name: copies of sleep, which the kernel then names after
// the copy. Whatever is still running at the end is killed.
class NamedSleepers {
 public:
  explicit NamedSleepers(const QString& fileName) : _path(_dir.path() + "/" + fileName) {
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    EXPECT_FALSE(sleep.isEmpty());
    EXPECT_TRUE(QFile::copy(sleep, _path));
    EXPECT_TRUE(QFile::setPermissions(_path, QFile::ReadOwner | QFile::ExeOwner));
  }
  ~NamedSleepers() {
    for (auto& process : _processes) {
      process->kill();
      process->waitForFinished(5000);
    }
  }

  const QString& path() const { return _path; }

  QProcess& start() {
    auto& process = _processes.emplace_back(std::make_unique<QProcess>());
    process->start(_path, {QStringLiteral("60")});
    EXPECT_TRUE(process->waitForStarted(5000)) << process->errorString().toStdString();
    return *process;
  }

 private:
  QTemporaryDir _dir;
  QString _path;
  std::vector<std::unique_ptr<QProcess>> _processes;
};

}  // namespace testsupport
