/*
 * Checks how ErrorClassifier turns a caught exception of whatever type into a LauncherError and
 * how that error reads on screen. Helpers wrap a failure in an exception_ptr, and a table pairs it
 * with the expected type, message, retry flag, status and display text. The rows also fix an order
 * of precedence: a TLS cause inside an HTTP report counts before the kind of that report.
 */
#include "app/utils/error_classifier.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/platform/http/http_exception.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

// Takes its argument by value under its own type, so that the pointer holds the derived exception
// unsliced; even an int goes through.
std::exception_ptr thrown(auto failure) { return std::make_exception_ptr(std::move(failure)); }

HttpResponseHead head(int status, QString phrase) { return HttpResponseHead{status, std::move(phrase), {}}; }

// The defaults give a bare report with neither cause nor response, so a row names just the parts
// that matter to it. The URL is fixed and does not show up in an expected text.
HttpException report(HttpErrorKind kind, QString message = {}, std::shared_ptr<const Failure> cause = {},
                     std::optional<HttpResponseHead> response = std::nullopt) {
  return HttpException(kind, QUrl("https://api.example.test/x"), std::move(message), std::move(cause),
                       std::move(response));
}

struct Case {
  const char* name;
  std::exception_ptr failure;
  // Where a row leaves out the retry flag or the status, LauncherError's own defaults are
  // expected; changing a default changes what those rows demand.
  LauncherError expected;
  // What the user reads, as opposed to message: an offline error keeps its message but displays a
  // fixed sentence.
  QString display;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class ErrorClassifierTest : public ::testing::TestWithParam<Case> {};

TEST_P(ErrorClassifierTest, ClassifiesAndDisplays) {
  const Case& c = GetParam();
  const LauncherError error = ErrorClassifier::classify(c.failure);
  // Compared as text so that a mismatch prints type names.
  EXPECT_EQ(toString(error.type), toString(c.expected.type));
  EXPECT_EQ(error.message, c.expected.message);
  EXPECT_EQ(error.retryable, c.expected.retryable);
  EXPECT_EQ(error.statusCode, c.expected.statusCode);
  EXPECT_EQ(error.displayMessage(), c.display);
}

using T = LauncherErrorType;
using K = HttpErrorKind;
// The causes carry texts other than the report's own, which shows whose message ends up in the
// result.
const auto tls = std::make_shared<TlsFailure>("certificate is self-signed");
const auto socket = std::make_shared<SocketFailure>("Connection refused");
const auto protocol = std::make_shared<HttpProtocolFailure>("Connection closed");

// A certificate error takes the cause's text, then the report's, then a fixed one. Status 404 and
// 403 are not retryable; 500, 503 and a bad response without a status are. A connection error is
// offline with a socket cause and serverUnreachable with the protocol cause. A SocketFailure
// thrown by itself keeps its message, while inside a report it gives a fixed text. A plain Failure
// comes out with its Exception: prefix, unlike a FormatFailure, which gives its bare message.
INSTANTIATE_TEST_SUITE_P(
    Failures, ErrorClassifierTest,
    ::testing::Values(
        Case{"security_blocked", thrown(SecurityBlockedException::packageRemoved("C:/t/update.zip")),
             {T::securityBlocked, "刚下载好的安装包被电脑上的安全软件删掉了。"},
             "刚下载好的安装包被电脑上的安全软件删掉了。"},
        Case{"disk_full", thrown(InsufficientDiskSpaceException("C 盘空间不够了")), {T::diskFull, "C 盘空间不够了"},
             "C 盘空间不够了"},
        Case{"bad_certificate_with_tls_cause", thrown(report(K::badCertificate, "report", tls)),
             {T::certificate, "certificate is self-signed"}, "安全连接建立失败：certificate is self-signed"},
        Case{"tls_cause_wins_over_any_kind", thrown(report(K::connectionError, "report", tls)),
             {T::certificate, "certificate is self-signed"}, "安全连接建立失败：certificate is self-signed"},
        Case{"bad_certificate_with_message_only", thrown(report(K::badCertificate, "untrusted")),
             {T::certificate, "untrusted"}, "安全连接建立失败：untrusted"},
        Case{"bad_certificate_bare", thrown(report(K::badCertificate)), {T::certificate, "证书校验失败"},
             "安全连接建立失败：证书校验失败"},
        Case{"connection_timeout", thrown(report(K::connectionTimeout, "slow")), {T::timeout, "连接超时"},
             "连接超时，请重试"},
        Case{"send_timeout", thrown(report(K::sendTimeout)), {T::timeout, "连接超时"}, "连接超时，请重试"},
        Case{"receive_timeout", thrown(report(K::receiveTimeout)), {T::timeout, "连接超时"}, "连接超时，请重试"},
        Case{"status_404", thrown(report(K::badResponse, "x", {}, head(404, "Not Found"))),
             {T::httpError, "Not Found", false, 404}, "HTTP 错误 404: Not Found"},
        Case{"status_403", thrown(report(K::badResponse, "x", {}, head(403, "Forbidden"))),
             {T::httpError, "Forbidden", false, 403}, "HTTP 错误 403: Forbidden"},
        Case{"status_503", thrown(report(K::badResponse, "x", {}, head(503, "Service Unavailable"))),
             {T::httpError, "Service Unavailable", true, 503}, "HTTP 错误 503: Service Unavailable"},
        Case{"status_without_phrase", thrown(report(K::badResponse, "x", {}, head(500, ""))),
             {T::httpError, "服务器错误", true, 500}, "HTTP 错误 500: 服务器错误"},
        Case{"bad_response_without_response", thrown(report(K::badResponse)), {T::httpError, "服务器错误", true},
             "HTTP 错误 : 服务器错误"},
        Case{"cancelled", thrown(report(K::cancel, "stopped")), {T::unknown, "请求已取消", false},
             "未知错误：请求已取消"},
        Case{"connection_error_from_the_os", thrown(report(K::connectionError, "x", socket)),
             {T::offline, "无网络连接"}, "无法连接服务器，请检查网络后重试"},
        Case{"connection_error_otherwise", thrown(report(K::connectionError, "x", protocol)),
             {T::serverUnreachable, "服务器不可达"}, "服务器不可达：服务器不可达"},
        Case{"unknown_kind_with_message", thrown(report(K::unknown, "too many redirects")),
             {T::unknown, "too many redirects"}, "未知错误：too many redirects"},
        Case{"unknown_kind_bare", thrown(report(K::unknown)), {T::unknown, "未知网络错误"}, "未知错误：未知网络错误"},
        Case{"socket_failure_thrown_directly", thrown(SocketFailure("Network unreachable")),
             {T::offline, "Network unreachable"}, "无法连接服务器，请检查网络后重试"},
        Case{"tls_failure_thrown_directly", thrown(TlsFailure("handshake failed")),
             {T::certificate, "handshake failed"}, "安全连接建立失败：handshake failed"},
        Case{"stalled_download", thrown(TimeLimitFailure("60 秒没有收到数据")), {T::timeout, "连接超时"},
             "连接超时，请重试"},
        Case{"malformed_record", thrown(FormatFailure("缺少 version")), {T::parseError, "缺少 version", false},
             "数据解析失败：缺少 version"},
        Case{"json_decoder", thrown(nlohmann::json::parse_error::create(101, 1, "bad", nullptr)),
             {T::parseError, "[json.exception.parse_error.101] parse error at byte 1: bad", false},
             "数据解析失败：[json.exception.parse_error.101] parse error at byte 1: bad"},
        Case{"plain_failure", thrown(Failure("文件校验失败，下载的文件可能已损坏")),
             {T::unknown, "Exception: 文件校验失败，下载的文件可能已损坏"},
             "未知错误：Exception: 文件校验失败，下载的文件可能已损坏"},
        Case{"foreign_exception", thrown(std::runtime_error("boom")), {T::unknown, "boom"}, "未知错误：boom"},
        Case{"not_an_exception", thrown(42), {T::unknown, "unknown exception"}, "未知错误：unknown exception"}),
    [](const auto& info) { return std::string(info.param.name); });

// nameOf() gives the bare name and toString() puts the type in front. A plain Failure prefixes its
// message, while SecurityBlockedException shows its sentence alone, without the path it was given.
TEST(LauncherErrorTest, TypeNamesAreTheOnesShownOnScreen) {
  EXPECT_EQ(toString(T::serverUnreachable), "LauncherErrorType.serverUnreachable");
  EXPECT_EQ(nameOf(T::parseError), "parseError");
  EXPECT_EQ(SecurityBlockedException::packageRemoved("D:/x.zip").toString(), "刚下载好的安装包被电脑上的安全软件删掉了。");
  EXPECT_EQ(Failure("下载已取消").toString(), "Exception: 下载已取消");
}

}  // namespace
}  // namespace launcher
