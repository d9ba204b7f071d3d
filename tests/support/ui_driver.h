#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace testsupport {

// Lets a test steer a launcher process through its standard input, one command per line:
//   click <text>   clicks the visible, enabled button with exactly that text
//   find <text>    whether a visible label or button shows exactly that text
//   close-window   closes the visible top-level window, as the user would
//   size           the visible top-level window's size in logical pixels: "ok size 560x420"
//   throw-in-event makes an event handler throw
// Each command is answered on standard output with a line "ok ...", "missing ..." or "error ...".
class UiDriver : public QObject {
 public:
  explicit UiDriver(QObject* parent = nullptr);

 private:
  void _onInput();
  void _take(const QByteArray& bytes);
  void _execute(const QString& line);

  // Windows cannot watch a pipe for readiness: a thread of its own blocks on it there.
  std::unique_ptr<QSocketNotifier> _notifier;
  QByteArray _pending;
};

}  // namespace testsupport
