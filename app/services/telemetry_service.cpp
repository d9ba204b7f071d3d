#include "app/services/telemetry_service.h"

#include "app/config/app_config.h"
#include "app/platform/http/http_client.h"
#include "app/platform/http/system_http_transport.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

// An absent text becomes an explicit null, so its key stays in the report.
nlohmann::ordered_json textOrNull(const std::optional<QString>& text) {
  return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json TelemetryService::_buildReport(const QString& deviceId,
                                                      const std::optional<QString>& host,
                                                      const std::optional<QString>& appVersion,
                                                      bool succeeded,
                                                      const std::optional<LauncherStage>& stage,
                                                      const std::optional<QString>& error,
                                                      const StartupReportExtras& extras) {
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["deviceId"] = deviceId.toStdString();
  report["targetApp"] = AppConfig::kTargetId;
  report["platform"] = "windows";
  report["hostName"] = textOrNull(host);
  report["launcherVersion"] = AppConfig::kLauncherVersion;
  report["appVersion"] = textOrNull(appVersion);
  report["succeeded"] = succeeded;
  report["stage"] = textOrNull(stage ? std::optional(nameOf(*stage)) : std::nullopt);
  report["error"] = textOrNull(error);
  report["packageSigned"] = extras.packageSigned;
  // Unlike the nullable fields above, these two keys are left out entirely when they do not apply.
  if (extras.probation) report["probation"] = true;
  if (extras.rolledBackFrom) report["rolledBackFrom"] = extras.rolledBackFrom->toStdString();
  return report;
}

void TelemetryService::prepare() {
  if (_prepared) return;
  _prepared = _transports ? _transports() : makeSystemHttpTransport();
  if (_prepared) _prepared->preconnect(QUrl(AppConfig::liveBaseUrl()));
}

// The parameters are taken by value because the coroutine suspends: references could outlive the
// caller's objects.
QCoro::Task<> TelemetryService::report(std::optional<QString> error,
                                       std::optional<QString> appVersion,
                                       std::optional<LauncherStage> stage, bool succeeded,
                                       StartupReportExtras extras) {
  // Marked before sending: a report that fails is not sent again in this run.
  bool& reported = succeeded ? _successReported : _failureReported;
  // The flag is set before the first co_await, so a second call arriving while the first is still
  // sending returns here. Success and failure have separate flags: a failure report does not hold
  // back a later success.
  if (reported) co_return;
  reported = true;

  try {
    HttpClientOptions options;
    options.connectTimeout = kTimeout;
    options.sendTimeout = kTimeout;
    options.receiveTimeout = kTimeout;
    // Moving the prepared transport out leaves _prepared null, so a later report gets a new one
    // from the factory, or passes null when there is no factory.
    HttpClient client(std::move(options), _prepared ? std::move(_prepared) : _transports ? _transports() : nullptr);

    // Replaces whatever the caller put in extras: the service's own value is the one reported.
    extras.packageSigned = _packageSigned;
    const QString deviceId = co_await _deviceIds.get();
    const nlohmann::ordered_json body =
        _buildReport(deviceId, hostName(), appVersion, succeeded, stage, error, extras);

    HttpRequest request;
    request.method = "POST";
    // The base in use at this moment: failover may have moved since the start.
    request.path = AppConfig::liveBaseUrl() + QLatin1String(kReportPath);
    request.headers = {{"content-type", "application/json; charset=utf-8"}};
    request.body = QByteArray::fromStdString(body.dump());
    // The answer says nothing we act on: its head is enough.
    request.responseType = ResponseType::stream;
    const HttpResponse response = co_await client.send(std::move(request));
    // The body was never read, so the stream is ended here instead of being left open.
    if (response.stream) response.stream->abort();
  } catch (...) {
    Log::w(QStringLiteral("启动结果上报失败: ") + describeException(std::current_exception()));
  }
}

}  // namespace launcher
