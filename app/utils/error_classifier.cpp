/*
 * Turns a thrown failure into a LauncherError: a type, a message and, where they matter, a retry
 * flag and an HTTP status. The entry point handles null and any exception raised while the result
 * is built, classifyOrThrow rethrows the failure to choose a branch by its C++ type, and fromHttp
 * sorts HTTP failures further by kind and underlying cause.
 */
#include "app/utils/error_classifier.h"

#include <nlohmann/json.hpp>

#include "app/platform/http/http_exception.h"

namespace launcher {
namespace {

const QString kTimeoutMessage = QStringLiteral("连接超时");

LauncherError fromHttp(const HttpException& report) {
  const Failure* cause = report.cause().get();
  // Tested ahead of the switch so that a TLS cause outweighs the reported kind: a connectionError
  // caused by a TLS failure becomes certificate, not serverUnreachable.
  if (report.kind() == HttpErrorKind::badCertificate || report.causeIs<TlsFailure>()) {
    QString message = QStringLiteral("证书校验失败");
    // The cause's own text is preferred, then the report's, then the fixed one.
    if (report.causeIs<TlsFailure>() && !cause->message().isEmpty()) {
      message = cause->message();
    } else if (report.reportMessage()) {
      message = *report.reportMessage();
    }
    return {LauncherErrorType::certificate, message};
  }
  switch (report.kind()) {
    case HttpErrorKind::connectionTimeout:
    case HttpErrorKind::sendTimeout:
    case HttpErrorKind::receiveTimeout:
      return {LauncherErrorType::timeout, kTimeoutMessage};
    case HttpErrorKind::badResponse: {
      const std::optional<HttpResponseHead>& response = report.response();
      const QString phrase = response ? response->reasonPhrase : QString();
      const std::optional<int> status = response ? std::optional(response->statusCode) : std::nullopt;
      // A 404 gives retryable false with status 404, a 503 gives true with 503, and a missing
      // response gives true with no status.
      const bool retryable = !status || (*status != 403 && *status != 404);
      return {LauncherErrorType::httpError, phrase.isEmpty() ? QStringLiteral("服务器错误") : phrase, retryable, status};
    }
    case HttpErrorKind::cancel:
      return {LauncherErrorType::unknown, QStringLiteral("请求已取消"), false};
    case HttpErrorKind::connectionError:
      if (report.causeIs<SocketFailure>()) return {LauncherErrorType::offline, QStringLiteral("无网络连接")};
      return {LauncherErrorType::serverUnreachable, QStringLiteral("服务器不可达")};
    default:
      return {LauncherErrorType::unknown, report.reportMessage().value_or(QStringLiteral("未知网络错误"))};
  }
}

// The pointer must not be null, as rethrowing a null one is undefined. Clauses are tried from top
// to bottom, so a derived type has to stand before its base.
LauncherError classifyOrThrow(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SecurityBlockedException&) {
    return {LauncherErrorType::securityBlocked, QStringLiteral("刚下载好的安装包被电脑上的安全软件删掉了。")};
  } catch (const InsufficientDiskSpaceException& e) {
    return {LauncherErrorType::diskFull, e.message()};
  } catch (const HttpException& e) {
    return fromHttp(e);
  } catch (const SocketFailure& e) {
    return {LauncherErrorType::offline, e.message()};
  } catch (const TlsFailure& e) {
    return {LauncherErrorType::certificate, e.message()};
  } catch (const TimeLimitFailure&) {
    return {LauncherErrorType::timeout, kTimeoutMessage};
  } catch (const FormatFailure& e) {
    return {LauncherErrorType::parseError, e.message(), false};
  } catch (const nlohmann::json::exception& e) {
    return {LauncherErrorType::parseError, QString::fromUtf8(e.what()), false};
  } catch (...) {
    return {LauncherErrorType::unknown, describeException(std::current_exception())};
  }
}

}  // namespace

LauncherError ErrorClassifier::classify(const std::exception_ptr& error) noexcept {
  // The method is noexcept, so an exception leaving it would end the process.
  try {
    if (!error) return {LauncherErrorType::unknown, QStringLiteral("null")};
    return classifyOrThrow(error);
  } catch (...) {
    // Building the record itself failed (out of memory at worst); still give the caller one.
    return {LauncherErrorType::unknown, QString()};
  }
}

}  // namespace launcher
