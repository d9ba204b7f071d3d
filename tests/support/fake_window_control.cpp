/*
 * Stands in for the native window by noting operations in one ordered list and keeping the options
 * and size it was given. The list is written before a failure is thrown or a wait begins, so a
 * test sees the attempt as well as the outcome.
 */
#include "tests/support/fake_window_control.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>

#include "app/platform/failure.h"

namespace testsupport {

// Lets a close still hanging finish, so no task outlives the test.
FakeWindowControl::~FakeWindowControl() {
  // The gate is a member, so a waiting close has to be resumed before it is destroyed;
  // processEvents runs whatever the wake-up queued.
  _closeGate.poke();
  QCoreApplication::processEvents();
}

void FakeWindowControl::ensureInitialized() {
  calls << QStringLiteral("ensureInitialized");
  if (failInitialize) throw launcher::Failure(QStringLiteral("window plugin missing"));
}

QCoro::Task<> FakeWindowControl::waitUntilReadyToShow(launcher::WindowOptions options) {
  calls << QStringLiteral("waitUntilReadyToShow");
  appliedOptions = std::move(options);
  co_return;
}

QCoro::Task<> FakeWindowControl::show() {
  calls << QStringLiteral("show");
  co_return;
}

QCoro::Task<> FakeWindowControl::focus() {
  calls << QStringLiteral("focus");
  co_return;
}

QCoro::Task<> FakeWindowControl::minimize() {
  calls << QStringLiteral("minimize");
  co_return;
}

QCoro::Task<> FakeWindowControl::startDragging() {
  calls << QStringLiteral("startDragging");
  co_return;
}

QCoro::Task<> FakeWindowControl::close() {
  calls << QStringLiteral("close");
  if (hangOnClose) co_await _closeGate.wait();
  co_return;
}

QCoro::Task<> FakeWindowControl::setSize(QSize newSize) {
  // The size is part of the entry, so 800 by 600 is listed as "setSize 800x600".
  calls << QStringLiteral("setSize %1x%2").arg(newSize.width()).arg(newSize.height());
  size = newSize;
  co_return;
}

QCoro::Task<> FakeWindowControl::center() {
  calls << QStringLiteral("center");
  co_return;
}

std::optional<launcher::WindowControl::Display> FakeWindowControl::display() {
  // Distinct from an empty shownOn, which returns no display without throwing.
  if (failDisplay) throw launcher::Failure(QStringLiteral("no screen information"));
  return shownOn;
}

}  // namespace testsupport
