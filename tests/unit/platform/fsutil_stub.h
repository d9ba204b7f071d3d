#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/temp_environment.h"

namespace testsupport {

// A stand-in "fsutil" first on PATH: prints a canned report, exits with a chosen code and
// appends its arguments, one call per line, to a file the test reads back.
class FsutilStub {
 public:
  explicit FsutilStub(TempEnvironment& env) {
    QDir().mkpath(binDir());
    env.set("PATH", QFile::encodeName(binDir()) + ':' + qgetenv("PATH"));
  }

  void answer(const QString& report, int exitCode = 0) {
    QFile reportFile(_dir.path() + "/report");
    ASSERT_TRUE(reportFile.open(QIODevice::WriteOnly));
    reportFile.write(report.toLocal8Bit());
    reportFile.close();
    QFile script(binDir() + "/fsutil");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n"
                                "printf '%s\\n' \"$*\" >> '%1/calls'\n"
                                "cat '%1/report'\n"
                                "exit %2\n")
                     .arg(_dir.path())
                     .arg(exitCode)
                     .toLocal8Bit());
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  // "volume diskfree C:" for each time the stub ran.
  QStringList calls() const {
    QFile file(_dir.path() + "/calls");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QString binDir() const { return _dir.path() + "/bin"; }

  QTemporaryDir _dir;
};

// How fsutil reports 1 GB free on an English system.
inline QString englishReport(const QString& freeGrouped, const QString& freeShort) {
  return QStringLiteral(
             "Total free bytes                :  %1 (%2)\r\n"
             "Total bytes                     : 254,721,126,400 (237.2 GB)\r\n"
             "Total quota free bytes          :  %1 (%2)\r\n"
             "Unavailable pending bytes       :               0 (  0.0 KB)\r\n")
      .arg(freeGrouped, freeShort);
}

}  // namespace testsupport
