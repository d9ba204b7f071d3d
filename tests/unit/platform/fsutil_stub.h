#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/temp_environment.h"
#include "tests/support/tool_stubs.h"

namespace testsupport {

// A stand-in "fsutil" first on PATH: prints a canned report and exits with a chosen code.
class FsutilStub {
 public:
  explicit FsutilStub(TempEnvironment& env) : _tools(env) {}

  void answer(const QString& report, int exitCode = 0) { _tools.answer(QStringLiteral("fsutil"), report, exitCode); }

  // "volume diskfree C:" for each time the stub ran.
  QStringList calls() const {
    QStringList runs;
    for (const QStringList& arguments : _tools.calls(QStringLiteral("fsutil"))) runs.append(arguments.join(' '));
    return runs;
  }

 private:
  ToolStubs _tools;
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
