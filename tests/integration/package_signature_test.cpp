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

enum class Signer { developmentKey, otherKey, none };

struct OfferCase {
  const char* name;
  QString target;
  Signer signer;
  // Applied to the published release in the service's manifest, as a hostile host could.
  std::function<void(updateserver::Release&)> alter;
  // Empty: the offer is taken.
  QString refusal;
  friend void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.name; }
};

class PackageSignatureTest : public testsupport::LauncherFixture, public ::testing::WithParamInterface<OfferCase> {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    PackageSignature::_useKeyForTests(kDevelopmentKey);
  }
  void TearDown() override {
    PackageSignature::_resetForTests();
    ApiEndpoints::configure({});
    LauncherFixture::TearDown();
  }

  QString root() const { return env.root() + "/releases"; }

  updateserver::Release publish(const QString& target, Signer signer) {
    const QString package = env.root() + "/" + target + "-2.1.0.zip";
    testsupport::writePackageOfSize(package, 40000, 3, target == "launcher" ? "launcher.exe" : "pellamy.exe");
    updateserver::PublishOptions options;
    options.root = root();
    options.targetApp = target;
    options.version = "2.1.0";
    options.buildNumber = "7";
    options.packagePath = package;
    if (signer == Signer::developmentKey) options.keyFile = testsupport::devEndpointSigningKey();
    if (signer == Signer::otherKey) {
      options.keyFile = env.root() + "/other.pem";
      updateserver::generateSigningKey(*options.keyFile);
    }
    return updateserver::publish(options);
  }

  // Asks the service as the launcher would, for the client or for the launcher itself.
  UpdateCheckResponse check(const QString& target) {
    updateserver::UpdateServer service(root());
    service.setRequestLog([](const QString&) {});
    service.listenOn(QHostAddress::LocalHost, 0);
    ApiEndpoints::configure({service.localUrl()});
    auto http = createUpdateHttpClient();
    UpdateApiClient api(*http);
    return runTask(target == "launcher" ? api.checkLauncherUpdate() : api.checkUpdate("1.0.0"));
  }
};

TEST_P(PackageSignatureTest, OnlyAnOfferSignedByThePublisherAsPublishedIsTaken) {
  const OfferCase& c = GetParam();
  publish(c.target, c.signer);
  if (c.alter) {
    updateserver::Manifest manifest = updateserver::Manifest::load(root());
    c.alter(manifest.releases.last());
    manifest.save(root());
  }
  if (c.refusal.isEmpty()) {
    const UpdateCheckResponse answer = check(c.target);
    ASSERT_TRUE(answer.offersUpdate());
    EXPECT_EQ(answer.versionInfo->targetApp, c.target);
    return;
  }
  try {
    check(c.target);
    ADD_FAILURE() << "the offer was taken";
  } catch (const FormatFailure& e) {
    EXPECT_TRUE(e.message().startsWith("更新包签名校验失败：")) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(c.refusal)) << e.message().toStdString();
  }
  EXPECT_TRUE(logged("[ERROR] 更新包签名校验失败：")) << logLines().join('\n').toStdString();
}

const QString kMismatch = QStringLiteral("的签名与内容不符");

INSTANTIATE_TEST_SUITE_P(
    Offers, PackageSignatureTest,
    ::testing::Values(
        OfferCase{"client_signed", "pellamy", Signer::developmentKey, {}, {}},
        OfferCase{"launcher_signed", "launcher", Signer::developmentKey, {}, {}},
        OfferCase{"client_unsigned", "pellamy", Signer::none, {}, "pellamy 2.1.0+7 没有签名"},
        OfferCase{"launcher_unsigned", "launcher", Signer::none, {}, "launcher 2.1.0+7 没有签名"},
        OfferCase{"client_signed_by_another_key", "pellamy", Signer::otherKey, {}, kMismatch},
        OfferCase{"launcher_signed_by_another_key", "launcher", Signer::otherKey, {}, kMismatch},
        OfferCase{"version_changed", "pellamy", Signer::developmentKey,
                  [](updateserver::Release& r) { r.version = "2.2.0"; }, kMismatch},
        OfferCase{"build_changed", "pellamy", Signer::developmentKey,
                  [](updateserver::Release& r) { r.buildNumber = "8"; }, kMismatch},
        OfferCase{"checksum_changed", "pellamy", Signer::developmentKey,
                  [](updateserver::Release& r) { r.checksum = QString(64, QLatin1Char('0')); }, kMismatch},
        OfferCase{"size_changed", "pellamy", Signer::developmentKey,
                  [](updateserver::Release& r) { r.fileSize += 1; }, kMismatch},
        OfferCase{"signature_of_another_release", "pellamy", Signer::developmentKey,
                  [](updateserver::Release& r) { r.signature = QString(88, QLatin1Char('A')); }, kMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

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
  hostile.setHandler([&](const testsupport::RecordedRequest&) {
    return testsupport::Response::ok(clientOffer, {{"Content-Type", "application/json"}});
  });
  ApiEndpoints::configure({hostile.baseUrl().toString()});
  auto http = createUpdateHttpClient();
  UpdateApiClient api(*http);
  try {
    runTask(api.checkLauncherUpdate());
    ADD_FAILURE() << "the client's offer was taken for the launcher";
  } catch (const FormatFailure& e) {
    EXPECT_TRUE(e.message().contains("pellamy")) << e.message().toStdString();
  }
}

TEST_F(PackageSignatureTest, WithoutAPackageKeyUnsignedOffersAreTakenAsBefore) {
  PackageSignature::_useKeyForTests(std::nullopt);
  publish("pellamy", Signer::none);
  EXPECT_TRUE(check("pellamy").offersUpdate());
}

}  // namespace
}  // namespace launcher
