/*
 * Turns a stored exception into text by rethrowing it.
 */
#include "app/platform/failure.h"

namespace launcher {

QString describeException(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("null");
  try {
    std::rethrow_exception(error);
  } catch (const Failure& failure) {
    // Failure is caught before std::exception, its base, so toString() overrides are used.
    return failure.toString();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

}  // namespace launcher
