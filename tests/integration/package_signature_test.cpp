// Offers from the reference service, published signed or not and altered afterwards, checked
// by the launcher's update client with and without a package key.
#include <gtest/gtest.h>

#include <QHostAddress>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/services/package_signature.h"
#include "app/services/update_api_client.h"
#include "app/services/update_http_client.h"
#include "app/vantrel/api_endpoints.h"
#include "build_settings.h"
#include "tests/integration/http_get.h"
#include "tests/support/app_packages.h"
#include "tests/support/endpoint_signing.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tools/update-server/endpoint_document.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/update_server.h"

namespace launcher {
namespace {

using testsupport::runTask;
using vantrel::ApiEndpoints;

// The development key: its private half signs in these tests.
const PackageKey kDevelopmentKey{QString::fromLatin1(buildsettings::kEndpointKeyX),
                                 QString::fromLatin1(buildsettings::kEndpointKeyY)};

// Which key signs the offer. developmentKey matches the key the client holds, otherKey is
// generated afresh so its signature is well formed but foreign to the client, and none leaves
// keyFile unset so the release is published without a signature.
enum class Signer { developmentKey, otherKey, none };

// One row of the table below. publishAs runs before signing, so what it sets is covered by the
// signature; alter runs on the saved manifest afterwards, so what it changes is not. An empty
// function is skipped.
struct OfferCase {
  const char* name;
  QString target;
  Signer signer;
  // Applied to the publish options, as the publisher chose.
  std::function<void(updateserver::PublishOptions&)> publishAs;
  // Applied to the published release in the service's manifest, as a hostile host could.
  std::function<void(updateserver::Release&)> alter;
  // Empty: the offer is taken.
  QString refusal;
  // GoogleTest finds this through argument-dependent lookup and prints the case by name; without
  // it a failing case would be shown as the raw bytes of the struct.
  friend void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.name; }
};

// Publishes into a folder of its own, serves that folder on the loopback interface and asks it
// through the real client. The plain TEST_F tests share this fixture and must not call GetParam,
// which has a value only under TEST_P.
class PackageSignatureTest : public testsupport::LauncherFixture, public ::testing::WithParamInterface<OfferCase> {
 protected:
  // The endpoint setting is made through a static call and so is not held by the fixture. It is
  // cleared here, or a later test could inherit the address of a server that is already gone.
  void TearDown() override {
    ApiEndpoints::configure({});
    LauncherFixture::TearDown();
  }

  QString root() const { return env.root() + "/releases"; }

  // Writes a package and publishes it under build 7, which is why the expected messages name
  // 2.1.0+7. The version is part of the file name, so a test that publishes two releases of one
  // target does not overwrite its first package.
  updateserver::Release publish(const QString& target, Signer signer,
                                const std::function<void(updateserver::PublishOptions&)>& publishAs = {},
                                const QString& version = "2.1.0") {
    const QString package = env.root() + "/" + target + "-" + version + ".zip";
    // The archive has to hold the program of its own target at the root, since publishing refuses
    // one that does not.
    testsupport::writePackageOfSize(package, 40000, 3, target == "launcher" ? "launcher.exe" : "pellamy.exe");
    updateserver::PublishOptions options;
    options.root = root();
    options.targetApp = target;
    options.version = version;
    options.buildNumber = "7";
    options.packagePath = package;
    if (signer == Signer::developmentKey) options.keyFile = testsupport::devEndpointSigningKey();
    if (signer == Signer::otherKey) {
      options.keyFile = env.root() + "/other.pem";
      // The path is put into the options first because the key is generated into that very file,
      // from which the publish then signs.
      updateserver::generateSigningKey(*options.keyFile);
    }
    // Runs after every default is set, so a case can override any of them, and before the publish,
    // so the signature is made over the changed values.
    if (publishAs) publishAs(options);
    return updateserver::publish(options);
  }

  // Asks the service as the launcher would, for the client (installed: 1.0.0 unless given) or for
  // the launcher itself.
  UpdateCheckResponse check(const QString& target, const QString& installed = "1.0.0") {
    // A new service for each call reads the folder as it is now, including a manifest altered
    // since the publish. It lives until this method returns, and runTask has finished the request
    // by then.
    updateserver::UpdateServer service(root());
    service.setRequestLog([](const QString&) {});
    // Port 0 lets the system pick a free port, so localUrl is asked for only after listening has
    // begun.
    service.listenOn(QHostAddress::LocalHost, 0);
    ApiEndpoints::configure({service.localUrl()});
    auto http = createUpdateHttpClient();
    // The verifier is built from the key member on each call, so a test that changes or resets the
    // key must do so before calling check.
    UpdateApiClient api(*http, PackageSignature(key));
    // The launcher's own check takes no version argument, so installed has no effect when the
    // target is the launcher.
    return runTask(target == "launcher" ? api.checkLauncherUpdate() : api.checkUpdate(installed));
  }

  // The key the client verifies with. Without a value, unsigned offers are taken.
  std::optional<PackageKey> key = kDevelopmentKey;
};

// Publishes, alters and asks, in that order. A refusal has to show twice, as a FormatFailure that
// carries the reason and as an error in the log; an accepted offer must leave no error there at
// all.
TEST_P(PackageSignatureTest, OnlyAnOfferSignedByThePublisherAsPublishedIsTaken) {
  const OfferCase& c = GetParam();
  publish(c.target, c.signer, c.publishAs);
  // The alteration takes the way of the manifest file: load, change the release just published,
  // which stands last, and save. It must be saved before check starts the service.
  if (c.alter) {
    updateserver::Manifest manifest = updateserver::Manifest::load(root());
    c.alter(manifest.releases.last());
    manifest.save(root());
  }
  if (c.refusal.isEmpty()) {
    const UpdateCheckResponse answer = check(c.target);
    // Fatal on failure, because the next line reads versionInfo, which has a value only when there
    // is an offer.
    ASSERT_TRUE(answer.offersUpdate());
    EXPECT_EQ(answer.versionInfo->targetApp, c.target);
    EXPECT_FALSE(logged("[ERROR]")) << logLines().join('\n').toStdString();
    return;
  }
  try {
    check(c.target);
    // Reached only when check returned normally. An exception of any type other than FormatFailure
    // is not caught here and fails the test by itself.
    ADD_FAILURE() << "the offer was taken";
  } catch (const FormatFailure& e) {
    EXPECT_TRUE(e.message().startsWith("更新包签名校验失败：")) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(c.refusal)) << e.message().toStdString();
  }
  EXPECT_TRUE(logged("[ERROR] 更新包签名校验失败：")) << logLines().join('\n').toStdString();
}

// A foreign key and a changed field share this reason: a failed verification says that text, key
// and signature do not belong together, but not which of them is wrong.
const QString kMismatch = QStringLiteral("的签名与内容不符");

// What a publish with the first signing text wrote: a signature that never covered the forced
// flag or the minimum.
void signWithTheOldText(updateserver::Release& r) {
  // The fields are taken from the release as published, so nothing but the form of the signed text
  // differs. The expected refusal therefore names the old format rather than a mismatch.
  const OfferSigningFields fields{r.targetApp, r.version, r.buildNumber, r.checksum, r.fileSize, r.forceUpdate,
                                  r.minSupportedVersion};
  r.signature = testsupport::signEndpointPayload(QString::fromUtf8(legacyOfferSigningText(fields)));
}

// Each signed field is changed alone, so a field dropped from the signing text makes its own case
// fail. In forced_by_the_signed_minimum the installed 1.0.0 lies below the signed 1.5.0: the
// service answers forced although the publisher never set the flag, and that offer must still
// verify. The final lambda turns the names into test names, so they have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Offers, PackageSignatureTest,
    ::testing::Values(
        OfferCase{"client_signed", "pellamy", Signer::developmentKey, {}, {}, {}},
        OfferCase{"launcher_signed", "launcher", Signer::developmentKey, {}, {}, {}},
        OfferCase{"client_unsigned", "pellamy", Signer::none, {}, {}, "pellamy 2.1.0+7 没有签名"},
        OfferCase{"launcher_unsigned", "launcher", Signer::none, {}, {}, "launcher 2.1.0+7 没有签名"},
        OfferCase{"client_signed_by_another_key", "pellamy", Signer::otherKey, {}, {}, kMismatch},
        OfferCase{"launcher_signed_by_another_key", "launcher", Signer::otherKey, {}, {}, kMismatch},
        OfferCase{"version_changed", "pellamy", Signer::developmentKey, {},
                  [](updateserver::Release& r) { r.version = "2.2.0"; }, kMismatch},
        OfferCase{"build_changed", "pellamy", Signer::developmentKey, {},
                  [](updateserver::Release& r) { r.buildNumber = "8"; }, kMismatch},
        OfferCase{"checksum_changed", "pellamy", Signer::developmentKey, {},
                  [](updateserver::Release& r) { r.checksum = QString(64, QLatin1Char('0')); }, kMismatch},
        OfferCase{"size_changed", "pellamy", Signer::developmentKey, {},
                  [](updateserver::Release& r) { r.fileSize += 1; }, kMismatch},
        OfferCase{"signature_of_another_release", "pellamy", Signer::developmentKey, {},
                  [](updateserver::Release& r) { r.signature = QString(88, QLatin1Char('A')); }, kMismatch},
        // A host that makes an optional update forced, then breaks the download, leaves a shop
        // with nothing but "重新下载" and "退出".
        OfferCase{"forced_flipped_on", "pellamy", Signer::developmentKey, {},
                  [](updateserver::Release& r) { r.forceUpdate = true; }, kMismatch},
        OfferCase{"forced_flipped_off", "pellamy", Signer::developmentKey,
                  [](updateserver::PublishOptions& o) { o.forceUpdate = true; },
                  [](updateserver::Release& r) { r.forceUpdate = false; }, kMismatch},
        // An unsigned minimum would feed the offline block and hide the rollback. The host
        // changes the minimum it serves.
        OfferCase{"minimum_added", "pellamy", Signer::developmentKey, {},
                  [](updateserver::Release& r) { r.offerMinimum = "2.0.0"; }, kMismatch},
        OfferCase{"minimum_raised", "pellamy", Signer::developmentKey,
                  [](updateserver::PublishOptions& o) { o.minSupportedVersion = "0.9.0"; },
                  [](updateserver::Release& r) { r.offerMinimum = "2.1.0"; }, kMismatch},
        OfferCase{"minimum_removed", "pellamy", Signer::developmentKey,
                  [](updateserver::PublishOptions& o) { o.minSupportedVersion = "1.5.0"; },
                  [](updateserver::Release& r) { r.offerMinimum.reset(); }, kMismatch},
        OfferCase{"forced_by_the_signed_minimum", "pellamy", Signer::developmentKey,
                  [](updateserver::PublishOptions& o) { o.minSupportedVersion = "1.5.0"; }, {}, {}},
        OfferCase{"signed_with_the_old_text", "pellamy", Signer::developmentKey, {}, signWithTheOldText,
                  "的签名是旧格式，没有覆盖强制更新和最低版本"}),
    [](const auto& info) { return std::string(info.param.name); });

// The signature here is genuine and covers exactly what is served, so verification alone would let
// it pass. What has to stop it is that the offer names pellamy while the launcher asked about
// itself.
TEST_F(PackageSignatureTest, ASignedClientOfferAnsweringALauncherCheckIsRefused) {
  publish("pellamy", Signer::developmentKey);
  updateserver::UpdateServer service(root());
  service.setRequestLog([](const QString&) {});
  service.listenOn(QHostAddress::LocalHost, 0);
  const QByteArray clientOffer =
      testsupport::httpGet(service.localUrl() + "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows")
          .body;
  // A host that answers the launcher's own check with the client's genuine offer.
  testsupport::LoopbackHttpServer hostile;
  // The handler holds clientOffer by reference. That works because clientOffer is declared before
  // the server and so is destroyed after it.
  hostile.setHandler([&](const testsupport::RecordedRequest&) {
    return testsupport::Response::ok(clientOffer, {{"Content-Type", "application/json"}});
  });
  // From here on the client talks to the replaying host; the real service was needed only to
  // obtain the signed body.
  ApiEndpoints::configure({hostile.baseUrl().toString()});
  auto http = createUpdateHttpClient();
  UpdateApiClient api(*http, PackageSignature(key));
  try {
    runTask(api.checkLauncherUpdate());
    ADD_FAILURE() << "the client's offer was taken for the launcher";
  } catch (const FormatFailure& e) {
    EXPECT_TRUE(e.message().contains("pellamy")) << e.message().toStdString();
  }
}

// A replayed offer keeps a valid signature, so the version comparison in the client has to turn it
// down. The result is an ordinary answer without an update plus a warning, not an exception.
TEST_F(PackageSignatureTest, AReplayedOlderReleaseIsNoUpdate) {
  // Genuine offers the publisher signed once, replayed by a host to newer installations.
  publish("pellamy", Signer::developmentKey, {}, "2.1.0");
  // Older than the running launcher, which the log line below gives as 1.0.4+5.
  publish("launcher", Signer::developmentKey, {}, "1.0.3");
  updateserver::UpdateServer service(root());
  service.setRequestLog([](const QString&) {});
  service.listenOn(QHostAddress::LocalHost, 0);
  const QString checks = service.localUrl() + "/api/launcher/";
  // Both bodies are fetched in the name of an installed 1.0.0, so that the service has something
  // newer to offer and really produces a signed offer.
  const QByteArray clientOffer =
      testsupport::httpGet(checks + "checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows").body;
  const QByteArray launcherOffer =
      testsupport::httpGet(checks + "checkLauncherUpdate?currentVersion=1.0.0&platform=windows").body;
  testsupport::LoopbackHttpServer hostile;
  hostile.setHandler([&](const testsupport::RecordedRequest& request) {
    // Chosen by path alone: the version in the request is ignored, so every installation gets the
    // same old offer.
    const QByteArray& body = request.target.contains("checkLauncherUpdate") ? launcherOffer : clientOffer;
    return testsupport::Response::ok(body, {{"Content-Type", "application/json"}});
  });
  ApiEndpoints::configure({hostile.baseUrl().toString()});
  auto http = createUpdateHttpClient();
  UpdateApiClient api(*http, PackageSignature(key));

  // A newer version, the very same release, and the same version with a higher build: against the
  // offered 2.1.0+7 none of the three may count as an update.
  for (const QString installed : {"2.2.0", "2.1.0+7", "2.1.0+8"}) {
    const UpdateCheckResponse answer = runTask(api.checkUpdate(installed));
    EXPECT_FALSE(answer.hasUpdate) << installed.toStdString();
    EXPECT_FALSE(answer.versionInfo.has_value());
  }
  EXPECT_TRUE(logged("[WARN] 服务器提供的 pellamy 2.1.0+7 不比当前的 2.2.0 新，按没有更新处理"))
      << logLines().join('\n').toStdString();
  // The same bytes are accepted from 2.0.9, which shows that the refusals above came from the
  // comparison and not from the signature.
  EXPECT_TRUE(runTask(api.checkUpdate("2.0.9")).offersUpdate()) << "an older installation still takes it";

  // The offered 1.0.3+7 has the higher build but the lower version, and the version decides: 1.0.3
  // is below 1.0.4.
  EXPECT_FALSE(runTask(api.checkLauncherUpdate()).hasUpdate);
  EXPECT_TRUE(logged("[WARN] 服务器提供的 launcher 1.0.3+7 不比当前的 1.0.4+5 新，按没有更新处理"))
      << logLines().join('\n').toStdString();
  EXPECT_FALSE(logged("[ERROR]")) << "a replay is no error: the installed version simply stays";
}

TEST_F(PackageSignatureTest, WithoutAPackageKeyUnsignedOffersAreTakenAsBefore) {
  // Must come before check, which hands the key to the verifier it builds.
  key.reset();
  publish("pellamy", Signer::none);
  EXPECT_TRUE(check("pellamy").offersUpdate());
}

// A delta's own signature binds it to the release it makes; one that does not verify is dropped
// and the offer stands, so the whole package is fetched.
TEST_F(PackageSignatureTest, ADeltaIsKeptOnlyWithThePublishersSignatureOverIt) {
  // The second publish makes the delta from the first. The base is named by its full key, so the
  // device below has to report 1.0.0+7 with the build; the usual 1.0.0 would not match it.
  publish("pellamy", Signer::developmentKey, {}, "1.0.0");
  publish("pellamy", Signer::developmentKey, {}, "2.1.0");
  ASSERT_TRUE(check("pellamy", "1.0.0+7").versionInfo->delta.has_value());
  EXPECT_EQ(check("pellamy", "1.0.0+7").versionInfo->delta->baseVersion, "1.0.0+7");

  const std::vector<std::pair<std::function<void(updateserver::ReleaseDelta&)>, QString>> alterations{
      {[](updateserver::ReleaseDelta& d) { d.checksum = QString(64, 'b'); }, "增量包的签名与内容不符"},
      {[](updateserver::ReleaseDelta& d) { d.fileSize += 1; }, "增量包的签名与内容不符"},
      {[](updateserver::ReleaseDelta& d) { d.signature.reset(); }, "增量包没有签名"},
  };
  // Loaded once and copied for each row, so each alteration is made to the untouched manifest and
  // they do not add up.
  const updateserver::Manifest published = updateserver::Manifest::load(root());
  for (const auto& [alter, reason] : alterations) {
    updateserver::Manifest manifest = published;
    // The last release is 2.1.0, and its first delta is the one from 1.0.0+7. The release's own
    // fields and signature stay as they were, so the offer itself still verifies.
    alter(manifest.releases.last().deltas.first());
    manifest.save(root());
    const UpdateCheckResponse answer = check("pellamy", "1.0.0+7");
    // Losing the delta must not cost the device its update: the offer stays, and the warning says
    // why the whole package is fetched instead.
    ASSERT_TRUE(answer.offersUpdate()) << reason.toStdString();
    EXPECT_FALSE(answer.versionInfo->delta.has_value()) << reason.toStdString();
    EXPECT_TRUE(logged("[WARN] 不用增量包（" + reason + "），改为下载完整安装包")) << reason.toStdString();
  }

}

}  // namespace
}  // namespace launcher
