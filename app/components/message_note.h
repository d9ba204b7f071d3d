#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QAbstractButton;

namespace launcher {

enum class NoteTone { warning, error, success };

// A toned box with a title, advice and, on request, technical detail the user can copy.
class MessageNote final : public QWidget {
  Q_OBJECT

 public:
  MessageNote(NoteTone tone, QString title, QString message, std::optional<QString> detail,
              QWidget* parent = nullptr);

  NoteTone tone() const { return _tone; }
  const QString& title() const { return _title; }
  const QString& message() const { return _message; }
  const std::optional<QString>& detail() const { return _detail; }

  bool expanded() const { return _expanded; }
  // Without detail there is nothing to expand, and the note stays collapsed.
  void setExpanded(bool expanded);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  NoteTone _tone;
  QString _title;
  QString _message;
  std::optional<QString> _detail;
  bool _expanded = false;
  QAbstractButton* _toggle = nullptr;
  QWidget* _detailBox = nullptr;
};

}  // namespace launcher
