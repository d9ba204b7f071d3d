/*
 * Runs real programs through ProcessRunner and checks what a caller gets from a finished run, a
 * program that cannot start, a run past its time-out and a detached start. Awaited runs are driven
 * by runTask, while startDetached is called directly and returns a process id.
 */
#include "app/platform/process_runner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

TEST(ProcessRunnerTest, CapturesStreamsAndExitCodeWithoutAShell) {
  ProcessRunner runner;
  // The word after the script text becomes the shell's $0, so the last argument is $1, which
  // printf receives quoted.
  const ProcessResult result = testsupport::runTask(
      runner.run("sh", {"-c", "printf '映像名称 %s' \"$1\"; printf oops >&2; exit 3", "sh", "pellamy.exe; rm -rf /"}));
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_FALSE(result.crashed);
  // The argument arrives as one word; nothing in it is executed.
  EXPECT_EQ(result.standardOutput, "映像名称 pellamy.exe; rm -rf /");
  EXPECT_EQ(result.standardError, "oops");
}

TEST(ProcessRunnerTest, MissingProgramFails) {
  ProcessRunner runner;
  EXPECT_THROW(testsupport::runTask(runner.run("/nonexistent/tasklist", {})), ProcessFailure);
}

TEST(ProcessRunnerTest, TimeOutKillsTheProgram) {
  ProcessRunner runner;
  try {
    // The program would outlast the watchdog: only the time-out can end this run.
    testsupport::runTask(runner.run("sleep", {"30"}, 200ms), 10s);
    ADD_FAILURE() << "the run did not time out";
  } catch (const ProcessFailure& failure) {
    EXPECT_EQ(failure.message(), "sleep 超时未结束");
  }
}

TEST(ProcessRunnerTest, DetachedProgramOutlivesTheCall) {
  QTemporaryDir dir;
  ProcessRunner runner;
  const qint64 pid = runner.startDetached("sh", {"-c", "sleep 0.2; echo done > marker"}, dir.path());
  EXPECT_GT(pid, 0);
  // Polls for up to 100 times 50 ms, about 5 s, for a file due after 0.2 s. The script writes to a
  // relative path, so finding it in dir also proves the working directory was applied.
  for (int i = 0; i < 100 && !QFile::exists(dir.path() + "/marker"); ++i) QThread::msleep(50);
  EXPECT_TRUE(QFile::exists(dir.path() + "/marker"));
  EXPECT_THROW(runner.startDetached("/nonexistent/program", {}), ProcessFailure);
}

}  // namespace
}  // namespace launcher
