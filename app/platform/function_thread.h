#pragma once

#include <QThread>
#include <functional>
#include <utility>

namespace launcher {

// A thread that runs one function. QThread::create needs std::future, which the Windows
// compiler's thread model does not have.
class FunctionThread : public QThread {
 public:
  explicit FunctionThread(std::function<void()> body) : _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

}  // namespace launcher
