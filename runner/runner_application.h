#pragma once

#include <QApplication>

namespace runner {

// An exception escaping an event handler goes to the application module's error handler
// instead of tearing down the event loop.
class RunnerApplication : public QApplication {
 public:
  RunnerApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace runner
