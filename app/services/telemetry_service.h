#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/models/launcher_state.h"
#include "app/platform/http/http_transport.h"
#include "app/services/device_id_service.h"

namespace launcher {

// What a report says beyond how the start ended. The rollout keys are sent only when set.
struct StartupReportExtras {
  // Whether this launcher checks package offers: sent with every report, so an operator sees
  // shop builds that take unsigned offers.
  bool packageSigned = false;
  // A failed launch of an installed version not yet seen ready since it was installed.
  bool probation = false;
  // A success after the shop went back from this version to the one before.
  std::optional<QString> rolledBackFrom;
};

// Tells the update service how a start ended, so an operator can see failing shops. At most
// one success and one failure leave a run; reporting never holds the user up for long and
// never fails the start.
class TelemetryService {
 public:
  static constexpr std::chrono::milliseconds kTimeout{3000};
  static constexpr char kReportPath[] = "/api/launcher/startupReport";

  // Each report gets a fresh transport from the factory; none given: the network's own.
  using TransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

  explicit TelemetryService(SystemTools& tools = SystemTools::platform(),
                            const Clock& clock = SystemClock::instance(),
                            TransportFactory transports = {}, bool packageSigned = false)
      : _deviceIds(tools, clock), _transports(std::move(transports)), _packageSigned(packageSigned) {}

  // Makes the next report's transport now and opens its connection, so that the report, sent
  // once the application has started, finds it waiting instead of holding the exit up.
  void prepare();

  // Never fails; a report that cannot be sent is a warning in the log and is not tried again.
  QCoro::Task<> report(std::optional<QString> error, std::optional<QString> appVersion,
                       std::optional<LauncherStage> stage, bool succeeded,
                       StartupReportExtras extras = {});

  bool successReported() const { return _successReported; }
  bool failureReported() const { return _failureReported; }
  DeviceIdService& deviceIds() { return _deviceIds; }

  // The report's keys in their order.
  static nlohmann::ordered_json _buildReport(const QString& deviceId,
                                             const std::optional<QString>& host,
                                             const std::optional<QString>& appVersion,
                                             bool succeeded,
                                             const std::optional<LauncherStage>& stage,
                                             const std::optional<QString>& error,
                                             const StartupReportExtras& extras = {});

 private:
  DeviceIdService _deviceIds;
  TransportFactory _transports;
  std::unique_ptr<HttpTransport> _prepared;
  bool _packageSigned = false;
  bool _successReported = false;
  bool _failureReported = false;
};

}  // namespace launcher
