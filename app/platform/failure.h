#pragma once

#include <QString>
#include <chrono>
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

// Data that does not have the expected form: JSON that does not parse or does not match its
// record, a damaged archive. Not worth retrying as it is.
class FormatFailure : public Failure {
 public:
  using Failure::Failure;
  QString toString() const override { return QStringLiteral("FormatException: ") + message(); }
};

// A time limit ran out (a download that stopped moving, for one).
class TimeLimitFailure : public Failure {
 public:
  explicit TimeLimitFailure(QString message, std::chrono::milliseconds limit = {})
      : Failure(std::move(message)), _limit(limit) {}
  QString toString() const override { return QStringLiteral("TimeoutException: ") + message(); }
  // The limit that ran out; zero when none was named.
  std::chrono::milliseconds limit() const { return _limit; }

 private:
  std::chrono::milliseconds _limit;
};

// The text form of any caught exception, for logs and details.
QString describeException(const std::exception_ptr& error);

}  // namespace launcher
