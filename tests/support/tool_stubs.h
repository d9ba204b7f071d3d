#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/temp_environment.h"

namespace testsupport {

// Stand-ins for Windows tools ("tasklist", "taskkill", "fsutil", ...) first on PATH. Each prints a canned
// report, exits with a chosen code and records its arguments one by one, so a test can tell
// "IMAGENAME eq pellamy.exe" as one argument from three.
class ToolStubs {
 public:
  explicit ToolStubs(TempEnvironment& env) {
    QDir().mkpath(binDir());
    env.set("PATH", QFile::encodeName(binDir()) + ':' + qgetenv("PATH"));
  }

  void answer(const QString& tool, const QString& report, int exitCode = 0) {
    write(tool, report, QStringLiteral("exit %1").arg(exitCode));
  }

  // Prints the report, then dies by a signal, as a tool that crashes does.
  void crash(const QString& tool, const QString& report = {}) {
    write(tool, report, QStringLiteral("kill -KILL $$"));
  }

  // The arguments of each run of the tool, in order.
  QList<QStringList> calls(const QString& tool) const {
    QFile file(_dir.path() + "/" + tool + ".calls");
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QStringList> runs;
    QStringList current;
    for (const QString& line : QString::fromLocal8Bit(file.readAll()).split('\n')) {
      if (line == QStringLiteral("\x1e")) {
        runs.append(current);
        current.clear();
      } else if (!line.isEmpty()) {
        current.append(line);
      }
    }
    return runs;
  }

 private:
  void write(const QString& tool, const QString& report, const QString& ending) {
    QFile reportFile(_dir.path() + "/" + tool + ".report");
    ASSERT_TRUE(reportFile.open(QIODevice::WriteOnly));
    reportFile.write(report.toLocal8Bit());
    reportFile.close();
    QFile script(binDir() + "/" + tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '%1/%2.calls'\n"
                                "printf '\\036\\n' >> '%1/%2.calls'\n"
                                "cat '%1/%2.report'\n"
                                "%3\n")
                     .arg(_dir.path(), tool, ending)
                     .toLocal8Bit());
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  QString binDir() const { return _dir.path() + "/bin"; }

  QTemporaryDir _dir;
};

}  // namespace testsupport
