#pragma once

#include <QString>
#include <exception>

namespace launcher {

// Base of every failure this system raises. toString() is the text form users may see; a
// failure that carries only a message reads "Exception: " + message.
class Failure : public std::exception {
 public:
  explicit Failure(QString message) : _message(std::move(message)), _what(toStringBase().toUtf8()) {}

  const QString& message() const { return _message; }
  virtual QString toString() const { return toStringBase(); }
  const char* what() const noexcept override { return _what.constData(); }

 private:
  QString toStringBase() const { return QStringLiteral("Exception: ") + _message; }

  QString _message;
  QByteArray _what;
};

// The text form of any caught exception, for logs and details.
QString describeException(const std::exception_ptr& error);

}  // namespace launcher
