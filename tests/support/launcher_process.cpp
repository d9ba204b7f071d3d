/*
 * Runs a program as a child process and lets a test watch and steer it from outside, through its
 * log file, its exit code and lines on its standard streams. start launches it, and the waiting
 * methods then poll through waitUntil, which keeps this process's Qt events running between
 * checks. Output piles up in two strings filled by _drain, and command takes its answers from
 * there in order. shows, lacks and click are built on command and compare the whole answer line.
 */
#include "tests/support/launcher_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace testsupport {

// The predicate is tested before the clock, so a condition that already holds succeeds even with a
// zero timeout.
bool waitUntil(const std::function<bool()>& predicate, milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!predicate()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  // A closing newline leaves an extra empty piece: "a\nb\n" splits into "a", "b" and "", and the
  // last is dropped.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

LauncherProcess::LauncherProcess(Kind kind) : _kind(kind) {}

LauncherProcess::LauncherProcess(QString program, QStringList leadingArguments, QProcessEnvironment environment)
    : _kind(Kind::given),
      _program(std::move(program)),
      _leadingArguments(std::move(leadingArguments)),
      _environment(std::move(environment)) {}

LauncherProcess::~LauncherProcess() {
  if (_process.state() != QProcess::NotRunning) {
    _process.kill();
    _process.waitForFinished(5000);
  }
}

void LauncherProcess::start(const QStringList& arguments) {
  if (_kind == Kind::given) {
    _process.setProcessEnvironment(_environment);
    _process.setProgram(_program);
    _process.setArguments(_leadingArguments + arguments);
    _process.start();
    if (!_process.waitForStarted(10000)) {
      throw std::runtime_error("program did not start: " + _process.errorString().toStdString());
    }
    return;
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // One offscreen display of the given size, as a shop computer has. The ratio comes from the
  // display's DPI, as on Windows, so the toolkit scales and reports logical sizes.
  _screenConfig.open();
  _screenConfig.resize(0);
  // A ratio of 1.5 gives logicalDpi 144 over the base of 96, while dpr stays 1.
  _screenConfig.write(QStringLiteral(R"({"screens":[{"name":"Shop","x":0,"y":0,"width":%1,"height":%2,)"
                                     R"("logicalDpi":%3,"logicalBaseDpi":96,"dpr":1}]})")
                          .arg(_screen.width())
                          .arg(_screen.height())
                          .arg(96 * _devicePixelRatio)
                          .toUtf8());
  // The child opens this file by name, so the text must have left the buffer before the start.
  _screenConfig.flush();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + _screenConfig.fileName());
  _process.setProcessEnvironment(environment);
  _process.setProgram(QString::fromUtf8(_kind == Kind::shipped ? LAUNCHER_BINARY : LAUNCHER_DRIVEN_BINARY));
  _process.setArguments(arguments);
  _process.start();
  if (!_process.waitForStarted(10000)) {
    throw std::runtime_error("launcher did not start: " + _process.errorString().toStdString());
  }
}

void LauncherProcess::_drain() {
  _stdout += QString::fromUtf8(_process.readAllStandardOutput());
  _stderr += QString::fromUtf8(_process.readAllStandardError());
}

bool LauncherProcess::waitForLogLine(const QString& logFile, const QString& text, milliseconds timeout) {
  return waitUntil(
      [&] {
        _drain();
        for (const QString& line : readLines(logFile)) {
          if (line.contains(text)) return true;
        }
        return false;
      },
      timeout);
}

std::optional<int> LauncherProcess::waitForExit(milliseconds timeout) {
  // Events keep running meanwhile: the launcher may be talking to a server in this process.
  const bool ended = waitUntil([this] { return _process.state() == QProcess::NotRunning; }, timeout);
  // Drained before the early returns, so the output can also be read after a time-out or a crash.
  _drain();
  if (!ended) {
    _process.kill();
    _process.waitForFinished(5000);
    return std::nullopt;
  }
  if (_process.exitStatus() != QProcess::NormalExit) return std::nullopt;
  return _process.exitCode();
}

// Answers are matched to commands by order alone, so the program must print one line per command.
// A time-out gives an empty string.
QString LauncherProcess::command(const QString& line, milliseconds timeout) {
  _process.write((line + QLatin1Char('\n')).toUtf8());
  _process.waitForBytesWritten(2000);
  QString answer;
  waitUntil(
      [&] {
        _process.waitForReadyRead(20);
        _drain();
        const QStringList lines = _stdout.split(QLatin1Char('\n'));
        // The last piece is an unfinished line until its newline arrives.
        if (lines.size() - 1 > _consumedLines) {
          answer = lines.at(_consumedLines++);
          return true;
        }
        return false;
      },
      timeout);
  return answer;
}

bool shows(LauncherProcess& launcher, const QString& text, milliseconds timeout) {
  return waitUntil([&] { return launcher.command("find " + text) == "ok find " + text; }, timeout);
}

bool lacks(LauncherProcess& launcher, const QString& text) {
  // Asks once. A time-out gives an empty answer, which is not "missing", so it does not pass for
  // absence.
  return launcher.command("find " + text) == "missing find " + text;
}

bool click(LauncherProcess& launcher, const QString& text, milliseconds timeout) {
  return shows(launcher, text, timeout) && launcher.command("click " + text) == "ok click " + text;
}

}  // namespace testsupport
