#include "tests/support/ui_driver.h"

#include "app/platform/function_thread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <cstdio>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

namespace {

void reply(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

QString shownText(QWidget* widget) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
  }
  return {};
}

}  // namespace

UiDriver::UiDriver(QObject* parent) : QObject(parent) {
#ifdef Q_OS_WIN
  // Answers end with "\n" alone, as the tests read them, not the console's "\r\n".
  ::_setmode(::_fileno(stdout), _O_BINARY);
  // Never joined: it stays blocked on the pipe until the process ends.
  auto* reader = new launcher::FunctionThread([this] {
    char buffer[4096];
    for (;;) {
      const int count = ::_read(0, buffer, sizeof(buffer));
      if (count <= 0) return;
      const QByteArray bytes(buffer, count);
      QMetaObject::invokeMethod(this, [this, bytes] { _take(bytes); }, Qt::QueuedConnection);
    }
  });
  reader->start();
#else
  _notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
  connect(_notifier.get(), &QSocketNotifier::activated, this, &UiDriver::_onInput);
#endif
}

void UiDriver::_onInput() {
#ifndef Q_OS_WIN
  char buffer[4096];
  const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
  if (count <= 0) {
    _notifier->setEnabled(false);
    return;
  }
  _take(QByteArray(buffer, static_cast<int>(count)));
#endif
}

void UiDriver::_take(const QByteArray& bytes) {
  _pending.append(bytes);
  for (int end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n')) {
    const QString line = QString::fromUtf8(_pending.left(end)).trimmed();
    _pending.remove(0, end + 1);
    if (!line.isEmpty()) _execute(line);
  }
}

void UiDriver::_execute(const QString& line) {
  const QString verb = line.section(QLatin1Char(' '), 0, 0);
  const QString text = line.section(QLatin1Char(' '), 1);
  if (verb == QLatin1String("throw-in-event")) {
    // An event handler that fails, as a broken screen would, to prove the process survives it.
    class Thrower : public QObject {
     public:
      bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("事件处理失败");
        return QObject::event(event);
      }
    };
    auto* thrower = new Thrower;
    thrower->setParent(this);
    QCoreApplication::postEvent(thrower, new QEvent(QEvent::User));
    reply(QStringLiteral("ok throw-in-event"));
    return;
  }
  if (verb == QLatin1String("size")) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      reply(QStringLiteral("ok size %1x%2").arg(window->width()).arg(window->height()));
      return;
    }
    reply(QStringLiteral("missing window"));
    return;
  }
  if (verb == QLatin1String("minimize") || verb == QLatin1String("restore")) {
    // As the window manager does it: the window's widgets hear of it, nothing else changes.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      if (verb == QLatin1String("minimize")) {
        window->showMinimized();
      } else {
        window->showNormal();
      }
      reply(QStringLiteral("ok ") + verb);
      return;
    }
    reply(QStringLiteral("missing window"));
    return;
  }
  if (verb == QLatin1String("close-window")) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      reply(QStringLiteral("ok close-window"));
      window->close();
      return;
    }
    reply(QStringLiteral("missing window"));
    return;
  }
  for (QWidget* widget : QApplication::allWidgets()) {
    if (!widget->isVisible() || shownText(widget) != text) continue;
    if (verb == QLatin1String("find")) {
      reply(QStringLiteral("ok find ") + text);
      return;
    }
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (verb == QLatin1String("click") && button && button->isEnabled()) {
      reply(QStringLiteral("ok click ") + text);
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  if (verb == QLatin1String("find") || verb == QLatin1String("click")) {
    reply(QStringLiteral("missing ") + line);
  } else {
    reply(QStringLiteral("error unknown command ") + line);
  }
}

}  // namespace testsupport
