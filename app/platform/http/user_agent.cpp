/*
 * Keeps one process-wide byte string in a function-local static, built on first use whichever
 * accessor comes first.
 */
#include "app/platform/http/user_agent.h"

namespace launcher {

namespace {

QByteArray& storedUserAgent() {
  static QByteArray value;
  return value;
}

}  // namespace

const QByteArray& userAgent() { return storedUserAgent(); }

void setUserAgent(const QByteArray& value) { storedUserAgent() = value; }

}  // namespace launcher
