#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>

class QWidget;

namespace launcher {

// Asks the widget to repaint and completes once it has been painted, so what it now shows is
// on screen before slow work starts. Also completes when the widget goes away, or when the cap
// (if any) has passed.
QCoro::Task<> nextPaint(QWidget* widget, std::optional<std::chrono::milliseconds> cap);

}  // namespace launcher
