/*
 * Declares a push button that carries its own action and paints itself. The action, kind and size
 * are fixed at construction and have no setters, while the hover and focus flags follow the events
 * and feed the painting.
 */
#pragma once

#include <QPushButton>
#include <QString>
#include <functional>

namespace launcher {

// primary is filled with the accent colour, normal has a border, and text shows neither fill nor
// border at rest.
enum class LauncherButtonKind { primary, normal, text };

// A button of the launcher's screens. Without an action it is disabled, whatever its kind.
class LauncherButton final : public QPushButton {
  Q_OBJECT

 public:
  LauncherButton(QString label, std::function<void()> onPressed,
                 LauncherButtonKind kind = LauncherButtonKind::normal, bool large = false,
                 QWidget* parent = nullptr);

  LauncherButtonKind kind() const { return _kind; }
  bool large() const { return _large; }
  QString label() const { return text(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void _run();

  std::function<void()> _onPressed;
  LauncherButtonKind _kind;
  bool _large;
  bool _hovered = false;
  bool _focusRing = false;
};

}  // namespace launcher
