// A shop build (with the development package key) against an API host that plays tricks with
// genuine offers: the publisher signed them with the real publish, the host replays or alters
// them. Every row ends with the installed client started and the log saying why the offer went.
#include <functional>

#include "app/config/app_config.h"
#include "app/models/version_info.h"
#include "build_settings.h"
#include "tests/e2e/auto_launch_fixture.h"
#include "tests/integration/http_get.h"
#include "tests/support/endpoint_signing.h"
#include "tests/support/process_status.h"

namespace launcher {
namespace {

using Json = nlohmann::ordered_json;

class HostileHost;

struct HostileCase {
  const char* name;
  QString installed;
  // Publishes what the publisher really released, signed.
  std::function<void(HostileHost&)> publish;
  // What the host answers to the client's check and to the launcher's; unset: the genuine answer.
  std::function<Response(HostileHost&)> clientAnswer;
  std::function<Response(HostileHost&)> launcherAnswer;
  // The log line that says why nothing was installed.
  QString why;
  // The button that goes on with the installed client; empty: the launcher goes on by itself.
  QString carryOn;
  // The launcher's peak memory at the screen stays below this; 0: not measured.
  qint64 peakBelowMiB = 0;
  friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
};

class HostileHost : public AutoLaunchE2eTest, public ::testing::WithParamInterface<HostileCase> {
 public:
  QString key() const { return testsupport::devEndpointSigningKey(); }

  void publishClient(const QString& version, bool force = false, std::optional<QString> minimum = std::nullopt) {
    publishApp(version, force, std::move(minimum), 0, key());
  }

  void publishLauncher(const QString& version) {
    const QString package = env.root() + "/launcher-" + version + ".zip";
    testsupport::writePackageOfSize(package, 20000, 5, "launcher.exe");
    updateserver::PublishOptions options;
    options.root = releases();
    options.targetApp = "launcher";
    options.version = version;
    options.packagePath = package;
    options.keyFile = key();
    updateserver::publish(options);
  }

  // The service's own answer to a check from `current`, as the host received it.
  Json genuine(const QString& check, const QString& current) {
    const QString query = check == "checkUpdate" ? "targetApp=pellamy&currentVersion=" + current + "&platform=windows"
                                                 : "currentVersion=" + current + "&platform=windows";
    return Json::parse(testsupport::httpGet(base + "/api/launcher/" + check + "?" + query).body.toStdString());
  }

  static Response json(const Json& answer) {
    return Response::ok(QByteArray::fromStdString(answer.dump()), {{"Content-Type", "application/json"}});
  }

  Json clientOffer(const std::function<void(Json&)>& alter) {
    Json answer = genuine("checkUpdate", GetParam().installed);
    alter(answer["versionInfo"]);
    return answer;
  }

  LoopbackHttpServer host;
  qint64 peakKiB = -1;
};

TEST_P(HostileHost, TheInstalledClientStartsAndTheLogSaysWhy) {
  const HostileCase& c = GetParam();
  installApp(c.installed);
  c.publish(*this);
  // Made before the launcher starts: the service runs on this thread, the host on its own.
  const Response clientAnswer = c.clientAnswer ? c.clientAnswer(*this) : json(genuine("checkUpdate", c.installed));
  const Response launcherAnswer =
      c.launcherAnswer ? c.launcherAnswer(*this) : json(genuine("checkLauncherUpdate", AppConfig::kLauncherVersion));
  host.setHandler([&](const RecordedRequest& request) {
    if (request.target.startsWith("/api/launcher/checkUpdate")) return clientAnswer;
    if (request.target.startsWith("/api/launcher/checkLauncherUpdate")) return launcherAnswer;
    return Response::ok("{}", {{"Content-Type", "application/json"}});
  });
  useApi(host.baseUrl().toString(QUrl::StripTrailingSlash));
  QStringList packageRequests;
  server->setRequestLog([&packageRequests](const QString& line) {
    if (line.contains("/packages/")) packageRequests.append(line);
  });

  env.set("LAUNCHER_TEST_PACKAGE_KEY", QByteArray(buildsettings::kEndpointKeyX) + "," + buildsettings::kEndpointKeyY);
  env.set("LAUNCHER_TEST_TIMINGS", "checkDeadline=2000");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});
  if (!c.carryOn.isEmpty()) {
    ASSERT_TRUE(shows(launcher, c.carryOn)) << logLines().join('\n').toStdString();
    peakKiB = testsupport::statusKiB(launcher.pid(), "VmHWM");  // the kernel's own count of the most held
    ASSERT_TRUE(click(launcher, c.carryOn)) << logLines().join('\n').toStdString();
  }
  EXPECT_EQ(launcher.waitForExit(60s), 0) << logLines().join('\n').toStdString();

  EXPECT_TRUE(logged(c.why)) << logLines().join('\n').toStdString();
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), c.installed.toUtf8());
  EXPECT_TRUE(packageRequests.isEmpty()) << packageRequests.join('\n').toStdString();
  // Nothing the host said may block a later start offline.
  EXPECT_FALSE(preference("version_cache").has_value()) << *preference("version_cache");
  EXPECT_TRUE(clientRuns());
  if (c.peakBelowMiB > 0) {
    ASSERT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB / 1024, c.peakBelowMiB) << "the answer was held in memory";
  }
}

const QString kCarryOn = QStringLiteral("用当前版本继续");
// The launcher peaks near 42 MiB at this screen; the answer held once would add 64. The
// sanitizers' shadow memory raises both.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kPeakBelowMiB = 0;
#else
constexpr qint64 kPeakBelowMiB = 80;
#endif

INSTANTIATE_TEST_SUITE_P(
    Offers, HostileHost,
    ::testing::Values(
        // A shop on 1.1.0 offered the signed 1.0.0, forced: taking it would delete 1.1.0.
        HostileCase{"replayed_older_client_offer", "1.1.0", [](HostileHost& h) { h.publishClient("1.0.0", true); },
                    [](HostileHost& h) { return HostileHost::json(h.genuine("checkUpdate", "0.0.0")); }, {},
                    "[WARN] 服务器提供的 pellamy 1.0.0 不比当前的 1.1.0 新，按没有更新处理", {}},
        // A launcher replaced by an older one without a click, perhaps one without a package key.
        HostileCase{"replayed_older_launcher_offer", "1.0.0", [](HostileHost& h) { h.publishLauncher("1.0.3"); }, {},
                    [](HostileHost& h) { return HostileHost::json(h.genuine("checkLauncherUpdate", "1.0.0")); },
                    "[WARN] 服务器提供的 launcher 1.0.3 不比当前的 1.0.4+5 新，按没有更新处理", {}},
        HostileCase{"forced_flipped_on", "1.0.0", [](HostileHost& h) { h.publishClient("1.1.0"); },
                    [](HostileHost& h) {
                      return HostileHost::json(h.clientOffer([](Json& offer) { offer["forceUpdate"] = true; }));
                    },
                    {}, "[ERROR] 更新包签名校验失败：pellamy 1.1.0 的签名与内容不符，已拒绝", kCarryOn},
        HostileCase{"minimum_raised", "1.0.0", [](HostileHost& h) { h.publishClient("1.1.0", false, "0.9.0"); },
                    [](HostileHost& h) {
                      return HostileHost::json(h.clientOffer([](Json& offer) {
                        offer["minSupportedVersion"] = "1.1.0";
                        offer["forceUpdate"] = true;
                      }));
                    },
                    {}, "[ERROR] 更新包签名校验失败：pellamy 1.1.0 的签名与内容不符，已拒绝", kCarryOn},
        HostileCase{"signed_with_the_old_text", "1.0.0", [](HostileHost& h) { h.publishClient("1.1.0"); },
                    [](HostileHost& h) {
                      return HostileHost::json(h.clientOffer([](Json& offer) {
                        const VersionInfo info = VersionInfo::fromJson(offer);
                        const OfferSigningFields fields{info.targetApp, info.version,  info.buildNumber,
                                                        info.checksum,  info.fileSize, info.forceUpdate,
                                                        info.minSupportedVersion};
                        offer["signature"] =
                            testsupport::signEndpointPayload(QString::fromUtf8(legacyOfferSigningText(fields)))
                                .toStdString();
                      }));
                    },
                    {}, "[ERROR] 更新包签名校验失败：pellamy 1.1.0 的签名是旧格式", kCarryOn},
        // A 512 MiB answer once took the launcher to 905 MB.
        HostileCase{"answer_of_64_mib", "1.0.0", [](HostileHost& h) { h.publishClient("1.1.0"); },
                    [](HostileHost&) {
                      return Response::ok(QByteArray(64 * 1024 * 1024, ' '), {{"Content-Type", "application/json"}});
                    },
                    {}, "服务器的回答超过 1 MB，已丢弃", kCarryOn, kPeakBelowMiB},
        // The receive time-out never fires while a byte arrives now and then.
        HostileCase{"endless_slow_answer", "1.0.0", [](HostileHost& h) { h.publishClient("1.1.0"); },
                    [](HostileHost&) {
                      return Response::ok(QByteArray(1024 * 1024, ' '), {{"Content-Type", "application/json"}})
                          .slowly(1, std::chrono::milliseconds(100));
                    },
                    {}, "服务器在 2 秒内没有答完", kCarryOn}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
