#pragma once

#include <QDir>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace demorecorder {

// Watches the process's visible windows and saves a PNG whenever one shows a new screen: a new
// set of texts, digits ignored so a running percentage or countdown stays one screen. Optionally
// presses a button once it has been on screen for a while, so an unattended run can go on.
class ScreenRecorder : public QObject {
 public:
  struct Options {
    QString folder;       // where the pictures go, numbered in the order seen
    QString prefix;       // put before each file name, e.g. "1-"
    QString pressButton;  // the text of a button to press; empty: press nothing
    int pressAfterMs = 3000;
  };

  explicit ScreenRecorder(Options options, QObject* parent = nullptr);

  // The texts of a window's visible labels and buttons, in widget order.
  static QStringList shownTexts(QWidget* window);
  // What makes two screens the same: their texts with the digits left out.
  static QStringList screenKey(const QStringList& texts);

 private:
  void _look();
  void _save(QWidget* window, const QString& name);
  void _pressWhenDue();

  Options _options;
  QTimer _timer;
  QHash<QWidget*, QStringList> _lastKey;
  int _saved = 0;
  qint64 _buttonSeenAt = -1;
  bool _pressed = false;
};

}  // namespace demorecorder
