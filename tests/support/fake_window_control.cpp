#include "tests/support/fake_window_control.h"

#include <QCoro/QCoroTimer>

#include "app/platform/failure.h"

namespace testsupport {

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
  if (hangOnClose) {
    // Long enough that any caller's cap decides, short enough not to leak a timer for ever.
    co_await QCoro::sleepFor(std::chrono::seconds(30));
  }
  co_return;
}

}  // namespace testsupport
