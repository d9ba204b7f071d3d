#pragma once

#include <QProcess>
#include <QSize>
#include <QTemporaryFile>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace testsupport {

using std::chrono::milliseconds;

// Polls the predicate, letting Qt events run, until it holds or the timeout passes.
bool waitUntil(const std::function<bool()>& predicate, milliseconds timeout);

// The built launcher (or its driven twin) as a real child process, offscreen, with the
// environment the test set up. Every wait has a watchdog; the destructor kills what is left.
class LauncherProcess {
 public:
  enum class Kind { shipped, driven, given };

  explicit LauncherProcess(Kind kind = Kind::shipped);
  // Any program with an environment of its own, started as given (the Windows build under Wine:
  // the loader, then the program and its arguments).
  LauncherProcess(QString program, QStringList leadingArguments, QProcessEnvironment environment);
  ~LauncherProcess();

  // The display it runs on, in physical pixels; 1920 x 1080 at ratio 1 unless set before start.
  void setScreen(QSize physical, qreal devicePixelRatio) {
    _screen = physical;
    _devicePixelRatio = devicePixelRatio;
  }
  void start(const QStringList& arguments);
  qint64 pid() const { return _process.processId(); }

  // The log line appears in the file (a substring match on one line).
  bool waitForLogLine(const QString& logFile, const QString& text, milliseconds timeout = milliseconds(15000));
  // The process ended by itself; its exit code. nullopt (and the process killed) on time-out.
  std::optional<int> waitForExit(milliseconds timeout = milliseconds(15000));

  // Ends it at once, as a power cut or the task manager would.
  void kill() {
    _process.kill();
    _process.waitForFinished(5000);
  }

  // Driven launcher only: sends one command and waits for the line that answers it.
  QString command(const QString& line, milliseconds timeout = milliseconds(10000));

  QString standardOutput() const { return _stdout; }
  QString standardError() const { return _stderr; }

 private:
  void _drain();

  Kind _kind;
  QString _program;
  QStringList _leadingArguments;
  QProcessEnvironment _environment;
  QProcess _process;
  QTemporaryFile _screenConfig;
  QSize _screen{1920, 1080};
  qreal _devicePixelRatio = 1;
  QString _stdout;
  QString _stderr;
  int _consumedLines = 0;
};

// The whole log file as UTF-8 lines (empty when it does not exist).
QStringList readLines(const QString& path);

// Driven launcher only: whether a label or button shows exactly the text, within the time;
// whether none does now; clicking the button with that text once it shows.
bool shows(LauncherProcess& launcher, const QString& text, milliseconds timeout = milliseconds(20000));
bool lacks(LauncherProcess& launcher, const QString& text);
bool click(LauncherProcess& launcher, const QString& text, milliseconds timeout = milliseconds(20000));

}  // namespace testsupport
