/*
 * Polls the application's windows on a timer and, after each look, gives the optional button press
 * its turn. A look reduces the texts of a visible top-level window to a key and saves a picture
 * when that key differs from the last one kept for the window. The press runs on its own clock,
 * which counts while the button stays visible and enabled.
 */
#include "tools/demo-recorder/screen_recorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QRegularExpression>
#include <cstdio>

namespace demorecorder {

namespace {

constexpr int kLookEveryMs = 50;
// A stuck screen that keeps changing must not fill the disk.
constexpr int kMaxPictures = 60;

QString shownText(QWidget* widget) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  return {};
}

QAbstractButton* visibleButton(const QString& text) {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (button && button->isVisible() && button->isEnabled() && button->text() == text) return button;
  }
  return nullptr;
}

// A run of spaces or characters that Windows bars from file names becomes one underscore: "Step 1:
// copy" gives "Step_1_copy".
QString fileSafe(QString text) {
  text.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|\\s]+")), QStringLiteral("_"));
  return text.left(24);
}

}  // namespace

ScreenRecorder::ScreenRecorder(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
  QDir().mkpath(_options.folder);
  connect(&_timer, &QTimer::timeout, this, [this] {
    _look();
    _pressWhenDue();
  });
  _timer.start(kLookEveryMs);
}

QStringList ScreenRecorder::shownTexts(QWidget* window) {
  QStringList texts;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    const QString text = shownText(widget);
    if (!text.isEmpty()) texts << text;
  }
  return texts;
}

QStringList ScreenRecorder::screenKey(const QStringList& texts) {
  static const QRegularExpression digits(QStringLiteral("[0-9]+"));
  QStringList key;
  // The loop variable is a copy, so the caller keeps its digits. "7 %" and "42 %" both become "#
  // %".
  for (QString text : texts) key << text.replace(digits, QStringLiteral("#"));
  return key;
}

void ScreenRecorder::_look() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    const QStringList texts = shownTexts(window);
    const QStringList key = screenKey(texts);
    // A window not seen before yields an empty last key, which differs from a key with texts in
    // it, so its first screen is saved.
    if (key.isEmpty() || _lastKey.value(window) == key) continue;
    // Named after the first text the previous screen did not have: the new status or heading.
    const QStringList previous = _lastKey.value(window);
    QString name = texts.first();
    for (qsizetype i = 0; i < texts.size(); ++i) {
      // key has one entry per text in the same order, so one index serves both. After "Copying",
      // "5 %" a screen with "Done", "100 %" is named "Done"; if texts only disappeared, the first
      // one left names it.
      if (!previous.contains(key[i])) {
        name = texts[i];
        break;
      }
    }
    _lastKey.insert(window, key);
    _save(window, name);
  }
}

void ScreenRecorder::_save(QWidget* window, const QString& name) {
  // The count rises before saving, so a picture that fails to save still uses up a number and a
  // place under the limit.
  if (_saved >= kMaxPictures) return;
  ++_saved;
  // Prefix "1-" and a third screen "Done" give "1-03-Done.png".
  const QString file = QStringLiteral("%1%2-%3.png")
                           .arg(_options.prefix)
                           .arg(_saved, 2, 10, QLatin1Char('0'))
                           .arg(fileSafe(name));
  const QString path = QDir(_options.folder).filePath(file);
  if (window->grab().save(path)) {
    std::printf("screen: %s\n", path.toUtf8().constData());
  } else {
    std::fprintf(stderr, "screen: could not save %s\n", path.toUtf8().constData());
  }
  std::fflush(stdout);
}

void ScreenRecorder::_pressWhenDue() {
  if (_pressed || _options.pressButton.isEmpty()) return;
  QAbstractButton* button = visibleButton(_options.pressButton);
  if (!button) {
    // A button that hides or is disabled starts its wait anew when it returns.
    _buttonSeenAt = -1;
    return;
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (_buttonSeenAt < 0) _buttonSeenAt = now;
  if (now - _buttonSeenAt < _options.pressAfterMs) return;
  // Set before the click, since a click may open a dialog with its own event loop, where this
  // timer fires again and would press a second time.
  _pressed = true;
  std::printf("screen: pressed %s\n", _options.pressButton.toUtf8().constData());
  std::fflush(stdout);
  button->click();
}

}  // namespace demorecorder
