// The batch apply script as the launcher writes and starts it, run by Wine's cmd over a user
// folder whose name holds Chinese, spaces, "%", "&", "^" and parentheses: the cases that break
// a script which carries its paths in its text or on a command line.
//
// Wine's tasklist lists nothing, so the script's wait for the old launcher ends at once here;
// the wait itself is only exercised on Windows.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/services/apply_script.h"
#include "tests/support/launcher_process.h"
#include "tests/support/test_files.h"

namespace launcher::apply_script {
namespace {

using namespace std::chrono_literals;
using testsupport::readAll;
using testsupport::waitUntil;
using testsupport::writeFile;

class ApplyScriptUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(staging());
    QDir().mkpath(install());
  }

  QString root() const { return dir.path() + QStringLiteral("/张三 50% 折扣 & ^ (分店) %PATH%"); }
  QString staging() const { return root() + QStringLiteral("/temp/launcher_update_pellamy"); }
  QString install() const { return root() + QStringLiteral("/收银 启动器 (x86)"); }
  QString script() const { return root() + QStringLiteral("/temp/apply_launcher_update_pellamy.bat"); }
  // The same file as Windows programs under Wine name it.
  static QString windows(const QString& path) { return QStringLiteral("Z:") + path; }

  Input input(const QString& currentProgram) const {
    Input in;
    in.processId = 999'999;  // long gone
    in.staging = windows(staging());
    in.install = windows(install());
    in.newProgram = windows(install() + "/launcher.exe");
    in.currentProgram = windows(currentProgram);
    return in;
  }

  // Writes the script and starts it as the launcher does; the script runs on after cmd returns.
  void start(const Input& in) {
    writeFile(script(), windowsText(in).toLatin1());
    const Command command = windowsCommand(windows(script()), in);
    QProcess cmd;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = command.environment.begin(); it != command.environment.end(); ++it) {
      environment.insert(it.key(), it.value());
    }
    cmd.setProcessEnvironment(environment);
    cmd.setWorkingDirectory(root() + "/temp");
    cmd.start(QStringLiteral(WINE_LOADER), QStringList{command.program} + command.arguments);
    ASSERT_TRUE(cmd.waitForFinished(120000)) << "cmd did not return";
    ASSERT_EQ(cmd.exitCode(), 0) << cmd.readAllStandardError().toStdString();
  }

  QTemporaryDir dir;
};

TEST_F(ApplyScriptUnderWine, CopiesTheTreeStartsTheNewLauncherAndDeletesItself) {
  const QByteArray marker = readAll(QStringLiteral(APPLY_MARKER_EXE));
  writeFile(staging() + "/launcher.exe", marker);
  writeFile(staging() + "/data/收银规则.json", "new rules");
  writeFile(staging() + "/lib dir (新)/x%y%.dll", "new library");
  writeFile(install() + "/launcher.exe", "old program");
  writeFile(install() + "/data/收银规则.json", "old rules");
  writeFile(install() + "/Data/shop.db", "the shop's own data");
  // The old launcher ran under another name, so the new program is copied over it too.
  const QString current = install() + "/旧 launcher (1).exe";
  writeFile(current, "old program under another name");

  start(input(current));

  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(install() + "/started.txt"); }, 60s))
      << "the new launcher was not started";
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(script()); }, 30s)) << "the script deletes itself";
  EXPECT_FALSE(QFileInfo::exists(staging())) << "the staging folder is removed";
  EXPECT_TRUE(readAll(install() + "/launcher.exe") == marker);
  EXPECT_TRUE(readAll(current) == marker);
  EXPECT_EQ(readAll(install() + "/data/收银规则.json"), "new rules");
  EXPECT_EQ(readAll(install() + "/lib dir (新)/x%y%.dll"), "new library");
  EXPECT_EQ(readAll(install() + "/Data/shop.db"), "the shop's own data");
  EXPECT_FALSE(QFileInfo::exists(install() + "/launcher_update_error.log"));
}

TEST_F(ApplyScriptUnderWine, AFailedCopyLeavesTheLogLineTheStagingFolderAndTheScript) {
  writeFile(staging() + "/launcher.exe", readAll(QStringLiteral(APPLY_MARKER_EXE)));
  writeFile(staging() + "/plugins/a.dll", "new");
  // The old program cannot be replaced (a folder by that name stands in for a locked file).
  QDir().mkpath(install() + "/launcher.exe/locked");

  start(input(install() + "/launcher.exe"));

  // cmd creates the file before it writes the line: wait for the line, not for the file.
  const QString errorLog = install() + "/launcher_update_error.log";
  ASSERT_TRUE(waitUntil([&] { return readAll(errorLog).startsWith("xcopy failed"); }, 60s))
      << "no \"xcopy failed\" line; the log holds: " << readAll(errorLog).toStdString();
  EXPECT_TRUE(QFileInfo::exists(staging() + "/plugins/a.dll"));
  EXPECT_TRUE(QFileInfo::exists(script()));
  EXPECT_FALSE(QFileInfo::exists(install() + "/started.txt"));
}

}  // namespace
}  // namespace launcher::apply_script
