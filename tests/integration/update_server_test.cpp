// The reference update service in process, over real HTTP on 127.0.0.1.

#include "tools/update-server/update_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/models/version_info.h"
#include "app/platform/sha256.h"
#include "app/services/version_cache_service.h"
#include "app/vantrel/endpoint_signature.h"
#include "tests/integration/http_get.h"
#include "tests/support/app_packages.h"
#include "tests/support/endpoint_signing.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_files.h"
#include "tests/support/stored_reports.h"
#include "tools/update-server/report_store.h"
#include "tools/update-server/startup_reports.h"

namespace updateserver {
namespace {


using launcher::UpdateCheckResponse;
using testsupport::httpGet;
using testsupport::httpRequest;
using testsupport::postAll;

// Gives each test its own temporary releases folder and an UpdateServer that runs in the test's
// own process. Tests publish by calling publish() on the folder and then ask over HTTP, so what
// joins the two halves is what lies on disk under root(). The server answers only while an event
// loop runs, which the blocking helpers such as httpGet and exchange do while they wait.
class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a missing
    // folder or with port 0.
    ASSERT_TRUE(dir.isValid());
    // Creates the empty folder and nothing in it. Tests that publish nothing therefore ask a
    // server whose root has no release.
    QDir().mkpath(root());
    server = std::make_unique<UpdateServer>(root());
    // Collects the request lines in the fixture, so a test can look at log.last() right after its
    // own request. The lambda holds `this`, which ties the callback to the fixture's lifetime.
    server->setRequestLog([this](const QString& line) { log.append(line); });
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The port
    // really taken is the return value, and base() builds every URL from it.
    port = server->listenOn(QHostAddress(QHostAddress::LocalHost), 0);
    ASSERT_NE(port, 0);
  }

  // A subfolder and not the temporary folder itself: packages waiting to be published, and files
  // that must stay unreachable, lie beside it in `dir` and outside what the server is given.
  QString root() const { return dir.filePath("releases"); }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

  // Writes a package of the given size into the work folder.
  QString package(const QString& name, qsizetype size = 1000, quint32 seed = 1) {
    const QString path = dir.filePath(name);
    // The file name decides which program the package holds: "launcher-setup.exe" gets
    // launcher.exe inside, while "p.zip" or "a.zip" gets pellamy.exe. The seed varies the content,
    // so two packages can be told apart by checksum.
    testsupport::writePackageOfSize(path, size, seed,
                                    name.startsWith(QLatin1String("launcher")) ? "launcher.exe" : "pellamy.exe");
    return path;
  }

  // Publishes straight into the server's folder, without HTTP and without a key file. The date
  // comes from the fixture's fake clock, so it is the same on every run. An empty build number
  // leaves the version key as the bare version, such as "2.0.5" instead of "2.1.0+7".
  Release publishRelease(const QString& target, const QString& version, const QString& build,
                         const QString& file, bool force = false,
                         std::optional<QString> minimum = std::nullopt) {
    PublishOptions options;
    options.root = root();
    options.targetApp = target;
    options.version = version;
    options.buildNumber = build;
    options.packagePath = file;
    options.forceUpdate = force;
    // nullopt means the release declares no minimum of its own, which is different from declaring
    // an empty one.
    options.minSupportedVersion = std::move(minimum);
    options.releaseNotes = QStringLiteral("修复若干问题");
    return publish(options, clock);
  }

  // For requests that must succeed: a status other than 200 is recorded as a failure of the test,
  // but the body is parsed all the same. The query goes into the URL as given, so the caller must
  // encode it, with the plus of a version key as %2B.
  UpdateCheckResponse check(const QString& query, const char* path = kCheckUpdatePath) {
    const auto answer = httpGet(base() + QLatin1String(path) + "?" + query);
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(answer.contentType, "application/json");
    return UpdateCheckResponse::fromJson(answer.json());
  }

  // Declared before `server` so that it is destroyed after it: members go in reverse order, and
  // the folder must outlive the server that reads it.
  QTemporaryDir dir;
  // Stands still unless a test advances it, so release dates and, where a test passes it to the
  // server, the report limits are exact values.
  testsupport::FakeClock clock;
  std::unique_ptr<UpdateServer> server;
  quint16 port = 0;
  QStringList log;
};

// Writes bytes on one connection and gives all the server sent until it closed the connection (or
// until what came ends with `until`).
QByteArray exchange(quint16 port, const QByteArray& bytes, const QByteArray& until = {}) {
  QTcpSocket socket;
  QByteArray received;
  // Declared after the socket and the buffer, and used as the context of each connection. It is
  // destroyed first, which cuts the connections, so a signal from the closing socket cannot run a
  // lambda on variables that are gone.
  QEventLoop loop;
  // The write waits for the connection. All handlers are in place before connectToHost below, so
  // no signal can be missed.
  QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(bytes); });
  QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
    received += socket.readAll();
    // Compares with the end of everything received so far, not with one read, because an answer
    // may arrive in several pieces. For two requests on one connection, `until` has to be the end
    // of the last answer.
    if (!until.isEmpty() && received.endsWith(until)) loop.quit();
  });
  QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
  // Upper bound for a server that neither answers nor closes. What came until then is returned,
  // and the caller's expectations on the text report the failure.
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  loop.exec();
  // Takes what was still in the socket's buffer when the loop ended.
  return received + socket.readAll();
}

// Frames a body in HTTP/1.1 chunks: size in hexadecimal, line end, data, line end, then a zero
// chunk to finish. A body of 120 bytes with piece 50 becomes chunks of 50, 50 and 20 bytes, headed
// "32", "32" and "14". An empty body gives just the final chunk. `piece` must be above zero or the
// loop would not advance.
QByteArray chunked(const QByteArray& body, qsizetype piece) {
  QByteArray out;
  for (qsizetype at = 0; at < body.size(); at += piece) {
    const QByteArray part = body.mid(at, piece);
    out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(UpdateServerTest, OffersTheNewestOfTwoReleases) {
  publishRelease(kTargetPellamy, "2.0.0", "3", package("pellamy-2.0.0.zip", 1000, 1));
  // Size 3000 and seed 2 set this package apart from the older one, so the size and checksum below
  // prove that the offer describes the right file and not merely the right version.
  const Release newest =
      publishRelease(kTargetPellamy, "2.1.0", "7", package("pellamy-2.1.0.zip", 3000, 2));

  // Goes past check() because the raw body is needed: the order of the keys is lost once the
  // answer has been turned into an UpdateCheckResponse.
  const auto answer = httpGet(
      base() + "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows");
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  EXPECT_EQ(answer.contentType, "application/json");
  // The record as the launcher reads it, keys in order.
  const auto body = nlohmann::ordered_json::parse(answer.body.toStdString());
  EXPECT_EQ(body.begin().key(), "hasUpdate");
  const UpdateCheckResponse response = UpdateCheckResponse::fromJson(body);
  // Fatal, because the next line dereferences versionInfo.
  ASSERT_TRUE(response.offersUpdate());
  const launcher::VersionInfo& info = *response.versionInfo;
  EXPECT_EQ(info.version, "2.1.0");
  EXPECT_EQ(info.buildNumber, "7");
  EXPECT_EQ(info.fileSize, 3000);
  EXPECT_EQ(info.checksum, launcher::sha256OfFile(dir.filePath("pellamy-2.1.0.zip")));
  EXPECT_EQ(info.checksum, newest.checksum);
  // The folder is named after the version key, 2.1.0+7, and its plus is written %2B in the URL.
  EXPECT_EQ(info.downloadUrl, base() + "/packages/pellamy/2.1.0%2B7/pellamy-2.1.0.zip");
  EXPECT_EQ(info.targetApp, "pellamy");
  EXPECT_EQ(info.releaseNotes, "修复若干问题");
  // The fake clock's time, which nothing in this test moves.
  EXPECT_EQ(info.releaseDate, "2026-01-15T08:30:00Z");
  EXPECT_FALSE(info.forceUpdate);
  EXPECT_FALSE(info.minSupportedVersion.has_value());

  // From the older release the newest is offered too.
  EXPECT_EQ(check("targetApp=pellamy&currentVersion=2.0.0%2B3&platform=windows")
                .versionInfo->versionKey(),
            "2.1.0+7");
}

// Covers the comparison of version keys around equality. With 2.1.0+7 published, an installed
// 2.1.0+7 is equal, 2.1.0+8 and v2.2 are newer, and a bare 2.1.0 is older. Had the plus been
// decoded to a space on the way, the equal case would not come out as equal.
TEST_F(UpdateServerTest, TheSameVersionKeyIsNoUpdateAndThePlusArrivesEncoded) {
  publishRelease(kTargetPellamy, "2.1.0", "7", package("p.zip"));
  const UpdateCheckResponse same =
      check("targetApp=pellamy&currentVersion=2.1.0%2B7&platform=windows");
  EXPECT_FALSE(same.hasUpdate);
  EXPECT_FALSE(same.versionInfo.has_value());
  // Asks again for the raw JSON, because the parsed answer shows an empty versionInfo without
  // telling whether the key was there. It must be present and null.
  const auto raw = httpGet(
      base() +
      "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.1.0%2B7&platform=windows");
  EXPECT_TRUE(raw.json().contains("versionInfo"));
  EXPECT_TRUE(raw.json()["versionInfo"].is_null());
  ASSERT_FALSE(log.isEmpty());
  // The line is expected to hold the query as sent, %2B included, and not a decoded form.
  EXPECT_TRUE(log.last().contains(
      "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.1.0%2B7&platform=windows "
      "200"))
      << log.last().toStdString();

  // Newer installed: no update either; the same version without its build number is older.
  EXPECT_FALSE(check("targetApp=pellamy&currentVersion=2.1.0%2B8&platform=windows").hasUpdate);
  // The leading v is accepted and the missing third part does no harm: 2.2 counts as above
  // 2.1.0+7.
  EXPECT_FALSE(check("targetApp=pellamy&currentVersion=v2.2&platform=windows").hasUpdate);
  EXPECT_TRUE(check("targetApp=pellamy&currentVersion=2.1.0&platform=windows").hasUpdate);
}

// A folder in which nothing was ever published is a normal state: the answer is a 200 saying there
// is no update, and not an error about a missing manifest.
TEST_F(UpdateServerTest, WithoutReleasesThereIsNoUpdate) {
  const UpdateCheckResponse response =
      check("targetApp=pellamy&currentVersion=0.0.0&platform=windows");
  EXPECT_FALSE(response.hasUpdate);
  EXPECT_FALSE(response.versionInfo.has_value());
}

// The flag served depends on all releases between the installed version and the offer, not just on
// the offer's own flag. From 2.0.0 the forced 2.0.5 lies on the way to 2.1.0, so 2.1.0 is served
// as forced. From 2.0.5 only 2.1.0 is newer, and it is optional.
TEST_F(UpdateServerTest, AnyForcedNewerReleaseForcesTheUpdate) {
  publishRelease(kTargetPellamy, "2.0.5", "", package("a.zip"), /*force=*/true);
  publishRelease(kTargetPellamy, "2.1.0", "", package("b.zip"), /*force=*/false);
  const auto fromOld = check("targetApp=pellamy&currentVersion=2.0.0&platform=windows");
  EXPECT_EQ(fromOld.versionInfo->version, "2.1.0");
  EXPECT_TRUE(fromOld.versionInfo->forceUpdate);
  // Past the forced release, the rest is optional.
  EXPECT_FALSE(
      check("targetApp=pellamy&currentVersion=2.0.5&platform=windows").versionInfo->forceUpdate);
}

// Neither release is published as forced, so the minimum alone causes it. 1.6.0 lies above the
// older release's 1.5.0 but below 1.8.0, which shows that the highest declared minimum decides.
// 2.0.0 is above both and may choose.
TEST_F(UpdateServerTest, AnInstalledVersionBelowTheMinimumMustUpdate) {
  publishRelease(kTargetPellamy, "2.0.0", "", package("a.zip"), false, QStringLiteral("1.5.0"));
  publishRelease(kTargetPellamy, "2.1.0", "", package("b.zip"), false, QStringLiteral("1.8.0"));
  const auto below = check("targetApp=pellamy&currentVersion=1.6.0&platform=windows");
  EXPECT_EQ(below.versionInfo->minSupportedVersion, "1.8.0");  // the highest declared minimum
  EXPECT_TRUE(below.versionInfo->forceUpdate);
  const auto above = check("targetApp=pellamy&currentVersion=2.0.0&platform=windows");
  EXPECT_EQ(above.versionInfo->minSupportedVersion, "1.8.0");
  EXPECT_FALSE(above.versionInfo->forceUpdate);
}

TEST_F(UpdateServerTest, ASignedOfferServesTheForcedFlagAndMinimumItWasSignedWith) {
  // Like publishRelease but with a signing key. No build number is given, so the version keys here
  // are the bare versions.
  const auto publishSigned = [&](const QString& version, bool force, const QString& file) {
    PublishOptions options;
    options.root = root();
    options.targetApp = kTargetPellamy;
    options.version = version;
    options.packagePath = package(file);
    options.forceUpdate = force;
    options.keyFile = testsupport::devEndpointSigningKey();
    return publish(options, clock);
  };
  // Rebuilds the text that was signed, with the forced flag the caller assumes, and checks the
  // signature over it. Trying both values of the flag shows which one was signed. An offer without
  // a signature counts as not verified.
  const auto verifies = [](const launcher::VersionInfo& info, bool signedForce) {
    return info.signature && vantrel::EndpointSignature::verify(QString::fromUtf8(info.signingText(signedForce)),
                                                                *info.signature);
  };
  // The order matters: the minimum that goes under a signature is worked out when a release is
  // published, so the forced 1.1.0 has to be in the manifest before 1.2.0 is signed.
  publishSigned("1.0.0", false, "a.zip");
  publishSigned("1.1.0", true, "b.zip");
  const Release optional = publishSigned("1.2.0", false, "c.zip");
  EXPECT_FALSE(optional.forceUpdate);
  EXPECT_EQ(optional.offerMinimum, "1.1.0") << "everything below the forced 1.1.0 must update";

  // 1.0.0, below the forced 1.1.0: 1.2.0 forced, minimum 1.1.0. The signature covers 1.2.0's own
  // flag (optional) and exactly the minimum served; forced is served over it only because 1.0.0
  // is below that signed minimum.
  const launcher::VersionInfo fromOld = *check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").versionInfo;
  EXPECT_EQ(fromOld.version, "1.2.0");
  EXPECT_TRUE(fromOld.forceUpdate);
  EXPECT_EQ(fromOld.minSupportedVersion, "1.1.0");
  // The flag is served as true and yet the signature holds only for false. A reader of the offer
  // must therefore check against the signed flag and derive the forcing from the minimum, as the
  // comparison below does.
  EXPECT_TRUE(verifies(fromOld, false));
  EXPECT_FALSE(verifies(fromOld, true));
  // The same comparison by the launcher's own version rule: a negative result means the installed
  // 1.0.0 is below the signed minimum, which justifies the forced flag.
  EXPECT_LT(launcher::VersionCacheService::_compareVersions("1.0.0", *fromOld.minSupportedVersion), 0);

  // 1.1.0: optional, exactly as signed.
  const launcher::VersionInfo fromForced =
      *check("targetApp=pellamy&currentVersion=1.1.0&platform=windows").versionInfo;
  EXPECT_FALSE(fromForced.forceUpdate);
  EXPECT_EQ(fromForced.minSupportedVersion, "1.1.0");
  // Here the flag served and the flag signed agree, so the offer verifies exactly as it was
  // received.
  EXPECT_TRUE(verifies(fromForced, fromForced.forceUpdate));

  // Withdrawing the forced release does not lift the minimum 1.2.0 was signed with...
  withdraw({root(), kTargetPellamy, "1.1.0", ""}, clock);
  // 1.0.0 still gets 1.2.0 as forced, although the release that caused it is gone: the minimum is
  // part of the signed text, and changing it in the answer would break the signature.
  const launcher::VersionInfo afterWithdraw =
      *check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").versionInfo;
  EXPECT_TRUE(afterWithdraw.forceUpdate);
  EXPECT_EQ(afterWithdraw.minSupportedVersion, "1.1.0");
  EXPECT_TRUE(verifies(afterWithdraw, false));
  // The one release reported here is 1.2.0, whose signed minimum no longer matches what the
  // remaining releases would give. Publishing it again below empties the list.
  ASSERT_EQ(staleOffers(Manifest::load(root()).releases, kTargetPellamy).size(), 1);
  // ...publishing 1.2.0 again does, under a new signature.
  publishSigned("1.2.0", false, "c.zip");
  EXPECT_TRUE(staleOffers(Manifest::load(root()).releases, kTargetPellamy).isEmpty());
  const launcher::VersionInfo republished =
      *check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").versionInfo;
  EXPECT_FALSE(republished.forceUpdate);
  // With 1.1.0 withdrawn nothing forces any more, so the new signature covers an offer without a
  // minimum, and 1.0.0 may now skip it.
  EXPECT_EQ(republished.minSupportedVersion, std::nullopt);
  EXPECT_TRUE(verifies(republished, false));
}

// Two targets share one manifest. The launcher's route takes no targetApp, since the path already
// says which target is meant. 9.0.0 of the other target is far above 1.0.5, so a mix-up in either
// direction would show in the versions.
TEST_F(UpdateServerTest, TheLauncherHasItsOwnCheckAndReleases) {
  publishRelease(kTargetPellamy, "9.0.0", "", package("p.zip"));
  publishRelease(kTargetLauncher, "1.0.5", "6", package("launcher-setup.exe"));
  const auto launcher =
      check("currentVersion=1.0.4%2B5&platform=windows", kCheckLauncherUpdatePath);
  ASSERT_TRUE(launcher.offersUpdate());
  EXPECT_EQ(launcher.versionInfo->versionKey(), "1.0.5+6");
  EXPECT_EQ(launcher.versionInfo->targetApp, "launcher");
  EXPECT_TRUE(launcher.versionInfo->downloadUrl.endsWith(
      "/packages/launcher/1.0.5%2B6/launcher-setup.exe"));
  EXPECT_FALSE(
      check("currentVersion=1.0.5%2B6&platform=windows", kCheckLauncherUpdatePath).hasUpdate);
  // Each check sees only its own target.
  EXPECT_EQ(check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").versionInfo->version,
            "9.0.0");
}

TEST_F(UpdateServerTest, BadParametersAreAnsweredWith400AndAJsonError) {
  struct Row {
    const char* path;
    const char* query;
    // Text that must appear in the error message: the parameter's name where it is missing or
    // blank, and the refused value itself where it is present but unknown, such as "cashier",
    // "linux" or "macos".
    const char* mentions;
  };
  // Each row spoils one thing, except the empty query, where targetApp is the one reported
  // although all three are missing. An encoded space as version counts as blank. The launcher's
  // route is checked for the same rules without targetApp.
  const Row rows[] = {
      {kCheckUpdatePath, "currentVersion=1.0.0&platform=windows", "targetApp"},
      {kCheckUpdatePath, "targetApp=&currentVersion=1.0.0&platform=windows", "targetApp"},
      {kCheckUpdatePath, "targetApp=cashier&currentVersion=1.0.0&platform=windows", "cashier"},
      {kCheckUpdatePath, "targetApp=pellamy&platform=windows", "currentVersion"},
      {kCheckUpdatePath, "targetApp=pellamy&currentVersion=&platform=windows", "currentVersion"},
      {kCheckUpdatePath, "targetApp=pellamy&currentVersion=%20&platform=windows", "currentVersion"},
      {kCheckUpdatePath, "targetApp=pellamy&currentVersion=1.0.0", "platform"},
      {kCheckUpdatePath, "targetApp=pellamy&currentVersion=1.0.0&platform=", "platform"},
      {kCheckUpdatePath, "targetApp=pellamy&currentVersion=1.0.0&platform=linux", "linux"},
      {kCheckUpdatePath, "", "targetApp"},
      {kCheckLauncherUpdatePath, "platform=windows", "currentVersion"},
      {kCheckLauncherUpdatePath, "currentVersion=1.0.4&platform=macos", "macos"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + "?" + row.query);
    const auto answer = httpGet(base() + QLatin1String(row.path) + "?" + QLatin1String(row.query));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.contentType, "application/json");
    const auto body = answer.json();
    // The status is repeated in the body, so a reader of the JSON alone can tell what happened.
    EXPECT_EQ(body["status"], 400);
    EXPECT_TRUE(QString::fromStdString(body["message"].get<std::string>())
                    .contains(QLatin1String(row.mentions)))
        << answer.body.toStdString();
    // The status stands between the request and the quoted User-Agent; matching the opening quote
    // as well keeps a 400 elsewhere in the line from passing.
    EXPECT_TRUE(log.last().contains(" 400 \"")) << log.last().toStdString();
  }
  // Still serving.
  EXPECT_FALSE(check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").hasUpdate);
}

TEST_F(UpdateServerTest, UnknownPathsAre404AndOtherMethods405) {
  // Includes a known route with something appended, which must not match as a prefix, and paths
  // below /packages/ whose file does not exist.
  for (const char* path :
       {"/", "/api/launcher/endpoints", "/api/launcher/checkUpdate/x", "/packages/none.zip",
        "/packages/pellamy/1.0.0/missing.zip", "/manifest.json"}) {
    SCOPED_TRACE(path);
    const auto answer = httpGet(base() + QLatin1String(path));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_EQ(answer.json()["status"], 404);
  }
  // The path and the query are good, so the method is the one reason left for refusing: 405 and
  // not 404 or 400.
  const auto post = httpRequest(
      "POST",
      base() + "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1&platform=windows");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.json()["status"], 405);
}

TEST_F(UpdateServerTest, ServesThePackageBytesWithContentLength) {
  // The name has a space and Chinese characters, so the download works only if the URL in the
  // offer is encoded in a way the server decodes back to the same file. The odd 11 bytes past 3
  // MiB leave a last piece that fills no round block size.
  const QString file = package("pellamy 2.1.0 完整包.zip", 3 * 1024 * 1024 + 11, 5);
  publishRelease(kTargetPellamy, "2.1.0", "7", file);
  const auto offer = check("targetApp=pellamy&currentVersion=2.0.0&platform=windows");
  ASSERT_TRUE(offer.offersUpdate());

  // Follows the URL from the offer as it stands, the way a client would, instead of building it
  // here.
  const auto download = httpGet(offer.versionInfo->downloadUrl);
  ASSERT_EQ(download.status, 200) << download.error.toStdString();
  EXPECT_EQ(download.contentLength, offer.versionInfo->fileSize);
  EXPECT_EQ(download.contentType, "application/zip");
  QFile original(file);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of package data.
  EXPECT_TRUE(download.body == original.readAll());
  EXPECT_EQ(launcher::sha256Hex(download.body), offer.versionInfo->checksum);

  // HEAD: the same head, no body.
  const auto head = httpRequest("HEAD", offer.versionInfo->downloadUrl);
  EXPECT_EQ(head.status, 200);
  // Announces the size a GET would send, although no body follows.
  EXPECT_EQ(head.contentLength, offer.versionInfo->fileSize);
  EXPECT_TRUE(head.body.isEmpty());
}

TEST_F(UpdateServerTest, AnswersRangeRequestsForResumedDownloads) {
  // 1,048,583 bytes, so the last valid position is 1,048,582. The totals in the table below are
  // written out from this number and must change with it.
  const qsizetype size = 1024 * 1024 + 7;
  const QString file = package("resume.zip", size, 9);
  publishRelease(kTargetPellamy, "2.2.0", "", file);
  const auto offer = check("targetApp=pellamy&currentVersion=2.0.0&platform=windows");
  ASSERT_TRUE(offer.offersUpdate());
  QFile original(file);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = original.readAll();

  struct Case {
    const char* range;
    int status;
    // `first` and `length` name the part of the file that must come back; an empty contentRange
    // means the answer carries no such header.
    qint64 first;
    qint64 length;
    const char* contentRange;
  };
  const QList<Case> cases = {
      {"bytes=1000-", 206, 1000, size - 1000, "bytes 1000-1048582/1048583"},
      {"bytes=0-", 206, 0, size, "bytes 0-1048582/1048583"},
      {"bytes=10-19", 206, 10, 10, "bytes 10-19/1048583"},
      {"bytes=1048582-99999999", 206, 1048582, 1, "bytes 1048582-1048582/1048583"},
      {"bytes=-7", 206, size - 7, 7, "bytes 1048576-1048582/1048583"},
      {"bytes=1048583-", 416, 0, 0, "bytes */1048583"},
      {"bytes=5000000-", 416, 0, 0, "bytes */1048583"},
      // Anything else is ignored and the whole file is sent.
      {"bytes=x-", 200, 0, size, ""},
      {"bytes=0-1,5-6", 200, 0, size, ""},
      {"items=0-", 200, 0, size, ""},
      {"bytes=20-10", 200, 0, size, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const auto answer = httpRequest("GET", offer.versionInfo->downloadUrl, {{"range", c.range}});
    EXPECT_EQ(answer.status, c.status) << answer.error.toStdString();
    // For a 416 the table has length 0: the refusal carries no body, unlike the JSON errors of the
    // other routes.
    EXPECT_EQ(answer.contentLength, c.length);
    EXPECT_EQ(answer.contentRange, QByteArray(c.contentRange));
    // A refused range has no bytes of the file to compare.
    if (c.status != 416) {
      EXPECT_TRUE(answer.body == bytes.mid(c.first, c.length));
    }
  }
}

TEST_F(UpdateServerTest, ServesAnEmptyPackageAndTwoDownloadsAtOnce) {
  // No publish accepts an empty package, but a file can still be emptied on the server.
  testsupport::writeFile(root() + "/packages/pellamy/1.0.0/empty.zip", {});
  // Nothing has been published at this point, so the file is known from the disk alone: package
  // downloads do not depend on an entry in the manifest.
  const auto empty = httpGet(base() + "/packages/pellamy/1.0.0/empty.zip");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.contentLength, 0);
  EXPECT_TRUE(empty.body.isEmpty());

  publishRelease(kTargetPellamy, "1.1.0", "", package("big.zip", 4 * 1024 * 1024, 9));
  // Both requests are issued before the loop runs, so the downloads overlap. At 4 MiB each, one is
  // unlikely to be over before the other begins, and the server has to keep a separate position
  // for each.
  QNetworkAccessManager manager;
  const QUrl url(base() + "/packages/pellamy/1.1.0/big.zip");
  QNetworkReply* first = manager.get(QNetworkRequest(url));
  QNetworkReply* second = manager.get(QNetworkRequest(url));
  QEventLoop loop;
  int finished = 0;
  for (QNetworkReply* reply : {first, second}) {
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
      // The loop must go on until the second one is done, whichever that is; quitting at the first
      // would leave the other incomplete.
      if (++finished == 2) loop.quit();
    });
  }
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  // Checked before the bodies are read, because the timer above also ends the loop.
  ASSERT_EQ(finished, 2);
  const QString expected = launcher::sha256OfFile(dir.filePath("big.zip"));
  EXPECT_EQ(launcher::sha256Hex(first->readAll()), expected);
  EXPECT_EQ(launcher::sha256Hex(second->readAll()), expected);
  first->deleteLater();
  second->deleteLater();
}

TEST_F(UpdateServerTest, NoWayOutOfThePackagesFolder) {
  publishRelease(kTargetPellamy, "1.0.0", "", package("p.zip"));
  // Lies next to the releases folder, not in it, so none of the paths below may deliver it.
  QFile secret(dir.filePath("secret.txt"));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("secret");
  secret.close();
  // A link whose own path is inside the packages folder while its target is outside: checking the
  // request path alone would let it through, so the place it leads to must count.
  ASSERT_TRUE(QFile::link(dir.filePath("secret.txt"), root() + "/packages/pellamy/1.0.0/link.zip"));
  // Covers parent folders written plainly and percent-encoded, encoded slashes that become
  // separators only after decoding, the link, an empty path segment and the folder itself.
  for (const QByteArray& target :
       {QByteArray("/packages/../manifest.json"),
        QByteArray("/packages/pellamy/../../manifest.json"),
        QByteArray("/packages/%2e%2e/manifest.json"),
        QByteArray("/packages/pellamy/1.0.0/..%2F..%2F..%2Fsecret.txt"),
        QByteArray("/packages/pellamy/1.0.0/link.zip"),
        QByteArray("/packages/pellamy//1.0.0/p.zip"), QByteArray("/packages/")}) {
    SCOPED_TRACE(target.toStdString());
    // Sent as raw bytes, since an HTTP client may resolve ".." in a URL before the request ever
    // leaves.
    const QByteArray answer = testsupport::rawHttp(port, "GET " + target + " HTTP/1.1");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 404")) << answer.left(200).toStdString();
    EXPECT_FALSE(answer.contains("secret\r\n") || answer.endsWith("secret"));
    // Neither the manifest's content, which has a "releases" key, nor the server's own folder
    // path, which ends in that word, may show up in an answer.
    EXPECT_FALSE(answer.contains("releases"));
  }
  // The counter-check: a regular file in the same folder is delivered, so the refusals above are
  // not caused by a folder that serves nothing.
  EXPECT_TRUE(testsupport::rawHttp(port, "GET /packages/pellamy/1.0.0/p.zip HTTP/1.1")
                  .startsWith("HTTP/1.1 200"));
}

TEST_F(UpdateServerTest, SeesAPublishWhileServing) {
  publishRelease(kTargetPellamy, "2.0.0", "", package("a.zip"));
  // This first check is needed, not just a warm-up: it makes the server answer from the old state,
  // so a manifest kept in memory would show up as a stale 2.0.0 in the second check.
  EXPECT_EQ(check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").versionInfo->version,
            "2.0.0");
  publishRelease(kTargetPellamy, "2.2.0", "", package("b.zip"));
  EXPECT_EQ(check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").versionInfo->version,
            "2.2.0");
}

TEST_F(UpdateServerTest, ADamagedManifestIsA500AndTheServerCarriesOn) {
  publishRelease(kTargetPellamy, "2.0.0", "", package("a.zip"));
  QFile manifest(Manifest::filePath(root()));
  ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
  // Keeps the exact bytes, so the repair below restores the file without another publish.
  const QByteArray good = manifest.readAll();
  manifest.close();
  ASSERT_TRUE(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Well-formed JSON with a number where a text belongs. The failure thus comes from reading the
  // release record, which a check for valid JSON alone would not catch.
  manifest.write("{\"releases\": [ {\"targetApp\": 1} ]}");
  manifest.close();

  const auto broken = httpGet(
      base() + "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.contentType, "application/json");
  EXPECT_EQ(broken.json()["status"], 500);
  EXPECT_TRUE(log.last().contains(" 500 \""));

  ASSERT_TRUE(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
  manifest.write(good);
  manifest.close();
  // The repaired file works at once, without a restart: a failed read leaves nothing behind that
  // spoils the next one.
  EXPECT_TRUE(check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").hasUpdate);
}

TEST_F(UpdateServerTest, LogsEveryRequestOnOneLine) {
  httpGet(base() +
          "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows");
  httpGet(base() + "/nothing");
  // Exactly one entry per request, for the successful check as well as for the 404.
  ASSERT_EQ(log.size(), 2);
  EXPECT_TRUE(log[0].contains(
      " GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows 200"))
      << log[0].toStdString();
  EXPECT_TRUE(log[1].contains(" GET /nothing 404 \"")) << log[1].toStdString();
  EXPECT_FALSE(log[0].contains('\n'));
}

// The client's User-Agent ends the line, quoted; none of its bytes can end the quote early or
// start a line of its own.
TEST_F(UpdateServerTest, LogsTheUserAgentQuotedAndEscaped) {
  // `header` is a complete header line or nothing at all. `logged` is the end of the expected log
  // line, beginning with the status. A missing header is logged as "-", quotes and backslashes get
  // a backslash, bytes outside printable ASCII become \x and two hex digits, and 300 characters
  // are cut to 200 followed by "...".
  const struct {
    QByteArray header;
    QString logged;
  } cases[] = {
      {"User-Agent: Pellamy-Launcher/2.4.0 (windows 10; x86_64)\r\n", R"x( 404 "Pellamy-Launcher/2.4.0 (windows 10; x86_64)")x"},
      {"", R"x( 404 "-")x"},
      {"User-Agent: a\"b\\c\x01\xe5\r\n", R"x( 404 "a\"b\\c\x01\xe5")x"},
      {"User-Agent: " + QByteArray(300, 'x') + "\r\n", " 404 \"" + QString(200, 'x') + "...\""},
  };
  for (const auto& row : cases) {
    // Emptied for each row, so that the size check below means one line for this request.
    log.clear();
    // Written by hand because an HTTP client would not send such bytes in a header. The JSON error
    // ends in a brace, which tells exchange that the answer is complete.
    exchange(port, "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + row.header + "Connection: close\r\n\r\n", "}");
    ASSERT_EQ(log.size(), 1) << row.header.toStdString();
    EXPECT_TRUE(log[0].endsWith(row.logged)) << log[0].toStdString();
  }
}

TEST_F(UpdateServerTest, TheHostHeaderNeverMakesADownloadUrl) {
  publishRelease(kTargetPellamy, "2.1.0", "7", package("p.zip"));
  const QByteArray answer = exchange(
      port,
      "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows HTTP/1.1\r\n"
      "Host: evil.example:666\r\n\r\n",
      R"(is available"})");
  EXPECT_TRUE(answer.contains(("\"downloadUrl\":\"" + base() + "/packages/pellamy/2.1.0%2B7/p.zip\"").toUtf8()))
      << answer.toStdString();
  EXPECT_FALSE(answer.contains("evil.example"));

  // Every address without a public URL is refused; with one it is its base.
  UpdateServer everywhere(root());
  // Silent, so its requests do not mix with the fixture's log.
  everywhere.setRequestLog([](const QString&) {});
  // An address that stands for all interfaces is no address a client could download from, so there
  // is nothing to build URLs with until a public URL is set.
  for (const auto any : {QHostAddress::Any, QHostAddress::AnyIPv4, QHostAddress::AnyIPv6}) {
    try {
      everywhere.listenOn(QHostAddress(any), 0);
      ADD_FAILURE() << "listened on every address without a public URL";
    } catch (const UsageFailure& failure) {
      // The message must name the option that helps, since this is an error the person starting
      // the server can correct.
      EXPECT_TRUE(failure.message().contains("--public-url")) << failure.message().toStdString();
    }
  }
  // The same object can be used after the refused attempts: with the public URL set, the next
  // listenOn succeeds.
  everywhere.setPublicUrl("https://dl.example.cn");
  const quint16 anyPort = everywhere.listenOn(QHostAddress(QHostAddress::AnyIPv4), 0);
  const QByteArray fromAny = exchange(
      anyPort,
      "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows HTTP/1.1\r\n"
      "Host: evil.example:666\r\n\r\n",
      R"(is available"})");
  EXPECT_TRUE(fromAny.contains(R"("downloadUrl":"https://dl.example.cn/packages/pellamy/2.1.0%2B7/p.zip")"))
      << fromAny.toStdString();
}

TEST_F(UpdateServerTest, APublicUrlIsTheBaseOfDownloadUrls) {
  // Set while the server is already listening, with a trailing slash and a path of its own. The
  // expected URL keeps the path and has one slash at the joint.
  server->setPublicUrl("https://dl.example.cn/updates/");
  publishRelease(kTargetPellamy, "2.1.0", "7", package("p.zip"));
  EXPECT_EQ(
      check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").versionInfo->downloadUrl,
      "https://dl.example.cn/updates/packages/pellamy/2.1.0%2B7/p.zip");
  // A scheme other than HTTP is refused, and so is a bare host name; both fail when the URL is set
  // and not later in an offer.
  EXPECT_THROW(server->setPublicUrl("ftp://dl.example.cn"), UsageFailure);
  EXPECT_THROW(server->setPublicUrl("dl.example.cn"), UsageFailure);
}


QByteArray reportBody(int n, bool succeeded) {
  // %1 appears twice and one arg(n) fills both, so device id and host name carry the same number.
  // The stage and error go in as finished JSON, either null or a text with its quotes, which is
  // why the template has no quotes around them. A report with n = 7 comes from device "local-7".
  return QStringLiteral(R"({"deviceId":"local-%1","targetApp":"pellamy","platform":"windows","hostName":"SHOP-%1",)"
                        R"("launcherVersion":"1.0.4+5","appVersion":"2.0.0","succeeded":%2,"stage":%3,"error":%4})")
      .arg(n)
      .arg(succeeded ? "true" : "false", succeeded ? "null" : "\"launch\"",
           succeeded ? "null" : "\"Pellamy没能启动起来\"")
      .toUtf8();
}

TEST_F(UpdateServerTest, KeepsEachStartupReportInTheRootsDatabaseBeforeAnsweringIt) {
  // Taken before the request, as the lower bound for the time the server records.
  const QDateTime before = QDateTime::currentDateTimeUtc();
  ASSERT_EQ(postAll({{base() + kStartupReportPath, reportBody(1, false)}}), QList<int>{200});
  // No waiting for the queue: with the database there, the answer means the report is in it.
  const auto stored = ReportStore::open(ReportStore::defaultLocation(root()))->all();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].from, "127.0.0.1");
  // Compared as parsed JSON, so spacing does not matter, but no key may be lost or added.
  EXPECT_EQ(stored[0].report, nlohmann::json::parse(reportBody(1, false).toStdString()));
  const QDateTime received = QDateTime::fromString(stored[0].receivedAt, Qt::ISODateWithMs);
  // One millisecond of slack for rounding between the two times.
  EXPECT_GE(received, before.addMSecs(-1)) << stored[0].receivedAt.toStdString();
  EXPECT_TRUE(stored[0].receivedAt.endsWith(QLatin1Char('Z'))) << stored[0].receivedAt.toStdString();
  EXPECT_TRUE(log.last().contains(" POST /api/launcher/startupReport 200 \"")) << log.last().toStdString();
}

TEST_F(UpdateServerTest, RefusesReportsItCannotKeep) {
  EXPECT_EQ(httpGet(base() + kStartupReportPath).status, 405);
  // Three ways to fail: JSON that is not an object, text that is not JSON, and an object of more
  // than 70 KiB against a limit of 65,536 bytes. The first two are 400, the last is 413.
  EXPECT_EQ(postAll({{base() + kStartupReportPath, "[1,2]"},
                     {base() + kStartupReportPath, "{not json"},
                     {base() + kStartupReportPath, "{\"pad\":\"" + QByteArray(70 * 1024, 'x') + "\"}"}}),
            (QList<int>{400, 400, 413}));
  // The database file itself must not exist: refused reports do not even cause it to be created.
  EXPECT_FALSE(QFileInfo::exists(ReportStore::defaultLocation(root()))) << "nothing was stored";
}

TEST_F(UpdateServerTest, ABodyAnnouncedTooLargeIsRefusedOnTheHeadAlone) {
  // Nothing of the body is ever sent: the answer comes from the head.
  const QByteArray answer = exchange(port,
                                     "POST /api/launcher/startupReport HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: application/json\r\nContent-Length: 314572800\r\n\r\n");
  // No `until` is passed above, so exchange waits for the server to close. The announced 300 MiB
  // never come, and a server that waited for them would leave this answer empty.
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 Payload Too Large\r\n")) << answer.toStdString();
  EXPECT_TRUE(answer.contains("\r\nContent-Type: application/json\r\n"));
  EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n"));
  EXPECT_TRUE(answer.endsWith(
      R"({"status":413,"error":"Payload Too Large","message":"a startup report may hold at most 65536 bytes"})"))
      << answer.toStdString();
  EXPECT_TRUE(log.last().contains(" POST /api/launcher/startupReport 413 \"")) << log.last().toStdString();
  EXPECT_FALSE(QFileInfo::exists(ReportStore::defaultLocation(root()))) << "nothing was stored";
}

TEST_F(UpdateServerTest, FollowsChunkedBodiesAndRefusesThemPastTheCap) {
  // A chunked report within the cap is kept, and the connection goes on to the next request.
  const QByteArray report = reportBody(7, true);
  // Both requests go out in one write, with the GET directly behind the final chunk. It is
  // answered correctly only if the server finds the exact end of the chunked body and keeps the
  // bytes that follow for the next request.
  const QByteArray answer = exchange(
      port, "POST /api/launcher/startupReport HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                chunked(report, 50) +
                "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows HTTP/1.1\r\n"
                "Host: 127.0.0.1\r\n\r\n",
      R"(newer than 1.0.0"})");
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
  EXPECT_TRUE(answer.contains(R"({"received":true})"));
  EXPECT_TRUE(answer.contains(R"({"hasUpdate":false,)")) << answer.toStdString();
  const auto stored = testsupport::storedReports(root(), server.get());
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().report["deviceId"], "local-7");

  // Past 64 KiB in small chunks: refused, nothing stored.
  const QByteArray large = exchange(
      port, "POST /api/launcher/startupReport HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                chunked("{\"pad\":\"" + QByteArray(70 * 1024, 'x') + "\"}", 4096));
  EXPECT_TRUE(large.startsWith("HTTP/1.1 413 ")) << large.left(200).toStdString();
  // Still the one report from before.
  EXPECT_EQ(testsupport::storedReports(root(), server.get()).size(), 1);
}

TEST_F(UpdateServerTest, NoRouteTakesALargeBodyOrHeadOrFramingItCannotFollow) {
  struct Row {
    const char* name;
    QByteArray request;
    const char* status;
    const char* mentions;
  };
  // The limits hold on routes that need no body, too. 65537 is one byte past the cap, and the
  // chunk size 20000 is hexadecimal, 131,072 bytes, refused from its size line alone. Where the
  // length is contradictory, negative, mixed with chunking or in another coding, the end of the
  // request cannot be known, so the answer is 400.
  const Row rows[] = {
      {"a check with a body", "GET /api/launcher/checkUpdate HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", "413",
       "a request body may hold at most 65536 bytes"},
      {"a package with a body", "GET /packages/x.zip HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n20000\r\n", "413",
       "a request body may hold at most"},
      {"a huge head", "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(40 * 1024, 'p') + "\r\n\r\n", "431",
       "a request head may hold at most 32768 bytes"},
      {"two lengths", "POST /api/launcher/startupReport HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n",
       "400", "Content-Length"},
      {"a length that is no number", "POST /api/launcher/startupReport HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400",
       "Content-Length"},
      {"another coding", "POST /api/launcher/startupReport HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "400",
       "Transfer-Encoding"},
      {"chunked and a length",
       "POST /api/launcher/startupReport HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", "400",
       "Transfer-Encoding"},
      {"a bad chunk size", "POST /api/launcher/startupReport HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400",
       "chunk size"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Again without `until`: the server is expected to close after such an answer, because it
    // cannot tell where a next request would begin.
    const QByteArray answer = exchange(port, row.request);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray(row.status) + ' ')) << answer.left(300).toStdString();
    EXPECT_TRUE(answer.contains(row.mentions)) << answer.toStdString();
    EXPECT_TRUE(log.last().contains(QLatin1Char(' ') + QLatin1String(row.status) + QLatin1String(" \""))) << log.last().toStdString();
  }
  EXPECT_FALSE(check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").hasUpdate) << "still serving";
}

TEST_F(UpdateServerTest, ReportsArrivingAtOnceAtTwoServersAreAllKeptWhole) {
  // A second server on the same folder, so both write to the same report database.
  UpdateServer other(root());
  other.setRequestLog([](const QString&) {});
  const QString otherBase =
      QStringLiteral("http://127.0.0.1:%1").arg(other.listenOn(QHostAddress(QHostAddress::LocalHost), 0));
  QList<QPair<QString, QByteArray>> posts;
  for (int n = 0; n < 40; ++n) {
    // Odd numbers go to the fixture's server and even ones to the other, 20 each, all posted
    // together. Each n gives a device id of its own, which the count at the end relies on.
    posts.append({(n % 2 ? base() : otherBase) + kStartupReportPath, reportBody(n, n % 3 == 0)});
  }
  EXPECT_EQ(postAll(posts), QList<int>(40, 200));

  // Two services, two connections to one SQLite file.
  EXPECT_TRUE(other.reportQueue().waitUntilEmpty(std::chrono::seconds(20)));
  // storedReports is given the fixture's server only, which is why the other server's queue had to
  // be emptied first; its reports could otherwise still be missing here.
  const auto stored = testsupport::storedReports(root(), server.get());
  ASSERT_EQ(stored.size(), 40);
  QSet<std::string> devices;
  for (const auto& entry : stored) devices.insert(entry.report["deviceId"].get<std::string>());
  // Forty rows alone could hide one report stored twice and another lost; forty different ids
  // cannot.
  EXPECT_EQ(devices.size(), 40);
}

// Shops open at the same hour and nginx opens a connection per request it passes on: connections
// the kernel cannot queue until serve gets round to them are dropped, and each waits a second or
// more for its next try.
TEST_F(UpdateServerTest, HundredsOfConnectionsQueueWhileTheServerIsBusy) {
  constexpr int kConnections = 300;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> all;
  std::vector<pollfd> pending;
  for (int n = 0; n < kConnections; ++n) {
    // Non-blocking, so each connect returns at once with the handshake under way and all 300 are
    // started before any is waited for.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    all.push_back(fd);
    // A socket becomes writable when its connection attempt has ended, which is what poll waits
    // for.
    pending.push_back({fd, POLLOUT, 0});
  }
  // No event loop runs meanwhile: serve accepts nothing, and only the kernel's queue holds them.
  // A dropped connection tries again after a second; give it two.
  int connected = 0;
  // At most 20 waits of 100 ms each, and fewer as soon as no connection is pending.
  for (int round = 0; round < 20 && !pending.empty(); ++round) {
    ::poll(pending.data(), pending.size(), 100);
    // Drops the connections that are up, so that each is counted once and the next poll waits just
    // for the rest.
    std::erase_if(pending, [&](const pollfd& socket) {
      int error = 0;
      socklen_t size = sizeof error;
      // Writable alone is not enough, since a failed attempt also ends the waiting; SO_ERROR of
      // zero tells that the connection stands.
      const bool done = (socket.revents & POLLOUT) &&
                        ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      connected += done;
      return done;
    });
  }
  for (const int fd : all) ::close(fd);
  EXPECT_EQ(connected, kConnections);
  // The event loop runs again for the first time here, so the server meets the backlog of closed
  // connections while it has to answer this check.
  EXPECT_FALSE(check("targetApp=pellamy&currentVersion=1.0.0&platform=windows").hasUpdate) << "still serving";
}

TEST_F(UpdateServerTest, ARecordedForwardedForComesOnlyFromATrustedProxy) {
  // Sends one report with the given header and returns the sender recorded for it. It reads the
  // last stored entry, so the calls must come one after the other.
  const auto post = [&](const QByteArray& forwardedFor) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(base() + kStartupReportPath)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("X-Forwarded-For", forwardedFor);
    QNetworkReply* reply = manager.post(request, reportBody(1, true));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();
    return testsupport::storedReports(root(), server.get()).last().from;
  };
  EXPECT_EQ(post("203.0.113.9"), "127.0.0.1") << "anyone can write the header";
  server->setTrustedProxies({parseTrustedProxy("127.0.0.1")});
  // The rightmost entry is the one the proxy added for its own peer. What stands to the left had
  // arrived with the request and could say anything.
  EXPECT_EQ(post("198.51.100.1, 203.0.113.9"), "203.0.113.9") << "what the proxy saw, not what it was told";
}

// A report as a proxy passes it on, naming the sender.
testsupport::PostAnswer postReport(const QString& url, const QByteArray& forwardedFor, const QByteArray& body) {
  return testsupport::postJson(url, body, {{"X-Forwarded-For", forwardedFor}});
}

TEST_F(UpdateServerTest, OneAddressPastItsReportLimitIsAnswered429AndOthersAreNot) {
  // Puts the limiter on the fake clock, so the waiting times below are exact and the test does not
  // sleep.
  server->setClock(clock);
  server->setReportLimit({3, 2});  // three at once, then one every 30 seconds
  server->setTrustedProxies({parseTrustedProxy("127.0.0.1")});
  const QString url = base() + kStartupReportPath;
  for (int n = 0; n < 3; ++n) EXPECT_EQ(postReport(url, "203.0.113.9", reportBody(n, true)).status, 200) << n;
  // Anything sent to the route counts, kept or not.
  const testsupport::PostAnswer refused = postReport(url, "203.0.113.9", reportBody(3, true));
  EXPECT_EQ(refused.status, 429);
  // Two per minute is one every 30 seconds, and with the burst just used up the whole interval is
  // still to come.
  EXPECT_EQ(refused.retryAfter, "30");
  EXPECT_EQ(refused.body["status"], 429);
  EXPECT_EQ(refused.body["error"], "Too Many Requests");
  EXPECT_EQ(refused.body["message"], "too many startup reports from 203.0.113.9; try again in 30 s");
  EXPECT_TRUE(log.last().contains(" POST /api/launcher/startupReport 429 \"")) << log.last().toStdString();

  // Another address is not affected.
  EXPECT_EQ(postReport(url, "198.51.100.1", reportBody(10, true)).status, 200);

  // At 29 of 30 seconds one more second is missing. That the answer is 1 also shows that the
  // refused attempt before did not push the next permitted report further away.
  clock.advanceMs(29'000);
  const testsupport::PostAnswer early = postReport(url, "203.0.113.9", reportBody(4, true));
  EXPECT_EQ(early.status, 429);
  EXPECT_EQ(early.retryAfter, "1");
  clock.advanceMs(1'000);
  // The interval is complete and yields exactly one report: the next one at the same moment is
  // refused again.
  EXPECT_EQ(postReport(url, "203.0.113.9", reportBody(5, true)).status, 200);
  EXPECT_EQ(postReport(url, "203.0.113.9", reportBody(6, true)).status, 429);

  QSet<std::string> kept;
  for (const auto& entry : testsupport::storedReports(root(), server.get())) {
    kept.insert(entry.report["deviceId"].get<std::string>());
  }
  // Reports 3, 4 and 6 were answered with 429 and must not be stored, while 10 came from the other
  // address.
  EXPECT_EQ(kept, (QSet<std::string>{"local-0", "local-1", "local-2", "local-10", "local-5"}));
}

// take() returns 0 when the report may pass, and otherwise the seconds to wait. Its second
// argument is the time in milliseconds, given by the caller, so no clock is involved here.
TEST(ReportLimiterTest, ABurstThenAFewAMinutePerAddress) {
  EXPECT_EQ(ReportLimit{}.burst, 30);
  EXPECT_EQ(ReportLimit{}.perMinute, 6);
  ReportLimiter limiter;
  for (int n = 0; n < 30; ++n) ASSERT_EQ(limiter.take("10.0.0.1", 0), 0) << n;
  // Six a minute is one every 10 seconds, hence a wait of 10 once the 30 of the burst are gone.
  EXPECT_EQ(limiter.take("10.0.0.1", 0), 10);
  EXPECT_EQ(limiter.take("10.0.0.2", 0), 0);
  // Ten seconds earn exactly one report, which this call uses, and the following one waits the
  // full interval again.
  EXPECT_EQ(limiter.take("10.0.0.1", 10'000), 0);
  EXPECT_EQ(limiter.take("10.0.0.1", 10'000), 10);
  // An hour later the burst is whole again, no more.
  for (int n = 0; n < 30; ++n) ASSERT_EQ(limiter.take("10.0.0.1", 3'610'000), 0) << n;
  EXPECT_GT(limiter.take("10.0.0.1", 3'610'000), 0);
  // A clock set back gives nothing back.
  EXPECT_GT(limiter.take("10.0.0.1", 0), 0);
}

TEST(ClientAddressTest, BelievesTheHeaderOnlyAsFarAsTrustedProxiesVouchForIt) {
  // A single IPv4 address, a whole network and an IPv6 address, so that each form is used by a row
  // below.
  const QList<TrustedProxy> trusted = {parseTrustedProxy("127.0.0.1"), parseTrustedProxy("10.0.0.0/8"),
                                       parseTrustedProxy("::1")};
  struct Row {
    const char* name;
    const char* peer;
    QByteArray header;
    const char* client;
  };
  const Row rows[] = {
      {"untrusted peer", "192.0.2.5", "1.2.3.4", "192.0.2.5"},
      {"trusted peer, no header", "127.0.0.1", "", "127.0.0.1"},
      {"trusted peer", "127.0.0.1", "1.2.3.4", "1.2.3.4"},
      {"forged entries on the left", "127.0.0.1", "6.6.6.6, 1.2.3.4", "1.2.3.4"},
      {"a chain of trusted proxies", "127.0.0.1", "6.6.6.6,1.2.3.4 , 10.1.1.1", "1.2.3.4"},
      {"only trusted hops", "127.0.0.1", "10.0.0.9", "10.0.0.9"},
      {"garbage on the right", "127.0.0.1", "1.2.3.4, junk", "127.0.0.1"},
      {"IPv4-mapped trusted peer", "::ffff:127.0.0.1", "1.2.3.4", "1.2.3.4"},
      {"IPv4-mapped peer", "::ffff:192.0.2.5", "1.2.3.4", "192.0.2.5"},
      {"IPv6 proxy", "::1", "2001:db8::7", "2001:db8::7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(clientAddress(QHostAddress(QString::fromLatin1(row.peer)), row.header, trusted), row.client);
  }
  EXPECT_EQ(clientAddress(QHostAddress("127.0.0.1"), "1.2.3.4", {}), "127.0.0.1") << "no proxy trusted by default";
  // Nothing at all, a host name, a prefix longer than the 32 bits of IPv4, a prefix that is no
  // number, and a wildcard: each must be refused instead of being read as some wider or narrower
  // range.
  for (const char* bad : {"", "localhost", "10.0.0.0/33", "1.2.3.4/x", "*"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseTrustedProxy(QString::fromLatin1(bad)), UsageFailure);
  }
}

// Reports as the service keeps them, for the summary.
StartupReports::Entry reportEntry(const nlohmann::ordered_json& report, const QString& from) {
  // Goes through text and parse() rather than filling an Entry by hand, so the summary sees what a
  // received report would give. The fixed receiving time is the one in the expected lines below.
  return StartupReports::parse(QByteArray::fromStdString(report.dump()), from,
                               QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC));
}

TEST(StartupReportSummaryTest, CountsPerVersionAndCauseAndNamesDevicesStillFailing) {
  StartupReports::Loaded loaded;
  // A null pointer becomes a JSON null. Without a version the report counts as "not installed",
  // and the null host name is printed as "-".
  const auto add = [&](const char* device, const char* version, bool ok, const char* stage, const char* error) {
    nlohmann::ordered_json report{{"deviceId", device}, {"launcherVersion", "1.0.4+5"}, {"succeeded", ok}};
    report["appVersion"] = version ? nlohmann::ordered_json(version) : nlohmann::ordered_json(nullptr);
    report["stage"] = stage ? nlohmann::ordered_json(stage) : nlohmann::ordered_json(nullptr);
    report["error"] = error ? nlohmann::ordered_json(error) : nlohmann::ordered_json(nullptr);
    report["hostName"] = nullptr;
    loaded.entries.append(reportEntry(report, "10.0.0.7"));
  };
  add("a", "2.0.0", false, "launch", "Pellamy没能启动起来");
  add("a", "2.0.0", true, nullptr, nullptr);      // fixed itself
  add("b", "2.0.0", false, "checkUpdate", "连不上更新服务器");
  add("c", "1.10.0", false, "checkUpdate", "连不上更新服务器");
  add("d", nullptr, false, "install", "更新没有装完");
  // Set by hand, as there is no file here; it makes the summary print its extra line about skipped
  // input, which moves the first report to index 3.
  loaded.unreadableLines = 1;

  const QString text = formatReports(loaded, "reports.jsonl");
  const QStringList lines = text.split('\n');
  // Five reports but four devices, because device a reported twice.
  EXPECT_EQ(lines[0], "5 startup reports from 4 devices (1 address) in reports.jsonl");
  EXPECT_EQ(lines[1], "skipped 1 unreadable lines");
  EXPECT_EQ(lines[3], "2026-12-15T08:00:00.000Z  FAILED  app=2.0.0 launcher=1.0.4+5 device=a host=- stage=launch "
                      "error=\"Pellamy没能启动起来\"");
  EXPECT_EQ(lines[4], "2026-12-15T08:00:00.000Z  ok      app=2.0.0 launcher=1.0.4+5 device=a host=-");
  // Searched for instead of using a fixed index, so the number of report lines above may change. A
  // heading that is not found gives -1.
  const qsizetype byVersion = lines.indexOf("By application version (devices, each counted once per version and outcome):");
  ASSERT_GT(byVersion, 0) << text.toStdString();
  // Newest version first by the version rule: 2.0.0 above 1.10.0.
  EXPECT_EQ(lines.mid(byVersion + 1, 5),
            (QStringList{"  version          successes failures failed on probation rollbacks  from",
                         "  2.0.0                    1        2                   0         0     1",
                         "  1.10.0                   0        1                   0         0     1",
                         "  not installed            0        1                   0         0     1",
                         "  (from: the distinct addresses the row's reports came from)"}));
  const qsizetype byCause = lines.indexOf("Failures by stage and error (devices, from addresses):");
  // The cause that hit most devices comes first: b and c share one. The two causes with a single
  // device follow with install before launch, although launch was reported first.
  EXPECT_EQ(lines.mid(byCause + 1, 3),
            (QStringList{"     2    1  checkUpdate  连不上更新服务器", "     1    1  install      更新没有装完",
                         "     1    1  launch       Pellamy没能启动起来"}));
  // Devices b, c and d. The later success of a takes it off this list, which the last check of the
  // test confirms by looking for its indented line.
  EXPECT_TRUE(text.contains("Devices whose latest start failed: 3 (from 1 address)\n")) << text.toStdString();
  // Four devices on one address stay within the five per address that are accepted without a
  // warning.
  EXPECT_FALSE(text.contains("WARNING"));
  EXPECT_FALSE(text.contains("  2026-12-15T08:00:00.000Z  FAILED  app=2.0.0 launcher=1.0.4+5 device=a "));
}

TEST(StartupReportSummaryTest, CountsProbationFailuresUnderTheirVersionAndRollbacksUnderTheBadOne) {
  StartupReports::Loaded loaded;
  // extra: the optional keys the launcher adds after "error".
  const auto add = [&](const char* device, const char* version, bool ok, const nlohmann::ordered_json& extra) {
    nlohmann::ordered_json report{{"deviceId", device}, {"launcherVersion", "1.0.4+5"}, {"appVersion", version},
                                  {"succeeded", ok}, {"stage", nullptr}, {"error", nullptr}};
    if (!ok) {
      report["stage"] = "launch";
      report["error"] = "Pellamy没能启动起来";
    }
    // An argument of {} arrives as a JSON null and not as an empty object, and update() takes
    // objects only.
    if (extra.is_object()) report.update(extra);
    loaded.entries.append(reportEntry(report, "10.0.0.7"));
  };
  add("a", "1.1.0", false, {{"probation", true}});
  add("a", "1.0.0", true, {{"rolledBackFrom", "1.1.0"}});
  add("b", "1.1.0", false, {{"probation", true}});
  add("b", "1.1.0", false, {});                       // an older launcher: an ordinary failure
  add("c", "1.0.0", true, {{"rolledBackFrom", "1.2.0"}});  // 1.2.0's own failure never arrived
  // Both optional keys are present but say nothing: a false flag and an empty version must be
  // treated as if they were absent, in the report line as well as in the counts.
  add("d", "1.1.0", false, {{"probation", false}, {"rolledBackFrom", ""}});
  add("e", "1.1.0", false, {{"probation", "yes"}});  // not a boolean: not counted

  const QString text = formatReports(loaded, "reports.jsonl");
  const QStringList lines = text.split('\n');
  // No unreadable lines this time, so the reports begin at index 2, one earlier than in the test
  // above.
  EXPECT_EQ(lines[2], "2026-12-15T08:00:00.000Z  FAILED  app=1.1.0 launcher=1.0.4+5 device=a host=- stage=launch "
                      "error=\"Pellamy没能启动起来\" probation");
  EXPECT_EQ(lines[3], "2026-12-15T08:00:00.000Z  ok      app=1.0.0 launcher=1.0.4+5 device=a host=- rolledBackFrom=1.1.0");
  EXPECT_TRUE(lines[7].contains("device=d ")) << lines[7].toStdString();
  EXPECT_FALSE(lines[7].contains("probation") || lines[7].contains("rolledBackFrom")) << lines[7].toStdString();
  const qsizetype byVersion = lines.indexOf("By application version (devices, each counted once per version and outcome):");
  ASSERT_GT(byVersion, 0);
  // Device b failed twice on 1.1.0 and counts once.
  EXPECT_EQ(lines.mid(byVersion + 1, 4),
            (QStringList{"  version          successes failures failed on probation rollbacks  from",
                         "  1.2.0                    0        0                   0         1     1",
                         "  1.1.0                    0        4                   2         1     1",
                         "  1.0.0                    2        0                   0         0     1"}));
}

TEST(StartupReportSummaryTest, CountsLaunchersThatTakeUnsignedOffersByTheirLatestReport) {
  StartupReports::Loaded loaded;
  const auto add = [&](const char* device, const char* launcher, const nlohmann::ordered_json& packageSigned,
                       const char* from) {
    nlohmann::ordered_json report{{"deviceId", device},  {"launcherVersion", launcher}, {"appVersion", "1.0.0"},
                                  {"succeeded", true},   {"stage", nullptr},           {"error", nullptr}};
    // A null argument leaves the key out altogether, which is how a launcher that does not know it
    // would report.
    if (!packageSigned.is_null()) report["packageSigned"] = packageSigned;
    loaded.entries.append(reportEntry(report, from));
  };
  add("a", "1.0.4+5", nullptr, "10.0.0.1");    // an older launcher: says nothing
  add("b", "1.0.6", false, "10.0.0.2");        // a shop build without a key
  add("c", "1.0.6", true, "10.0.0.2");
  add("d", "1.0.6", false, "10.0.0.3");        // was unsigned, now checks
  add("d", "1.0.7", true, "10.0.0.3");
  add("e", "1.0.7", true, "10.0.0.4");         // checked, then a build that does not
  add("e", "1.0.7", "yes", "10.0.0.4");

  const QString text = formatReports(loaded, "reports.jsonl");
  const QStringList lines = text.split('\n');
  // Counted by each device's latest report: a says nothing, b says false, and e ends with a text
  // instead of a boolean, so three of five. Device d counts as signed because its second report
  // does. Anything other than a true boolean is taken as unsigned.
  const qsizetype found = lines.indexOf(
      "Launchers that take unsigned offers: 3 of 5 devices (from 3 addresses; their latest report does not say "
      "\"packageSigned\": true)");
  ASSERT_GT(found, 0) << text.toStdString();
  // Grouped by the launcher version of that latest report, newest first: e, b, a.
  EXPECT_EQ(lines.mid(found + 1, 3),
            (QStringList{"  launcher 1.0.7: 1 device", "  launcher 1.0.6: 1 device", "  launcher 1.0.4+5: 1 device"}));

  StartupReports::Loaded signedOnly;
  signedOnly.entries.append(reportEntry(
      {{"deviceId", "x"}, {"launcherVersion", "1.0.7"}, {"succeeded", true}, {"packageSigned", true}}, "10.0.0.9"));
  // With no device to name, the line ends without addresses and no list of versions follows.
  EXPECT_TRUE(formatReports(signedOnly, "r").endsWith(
      "Launchers that take unsigned offers: 0 of 1 device\n"));
}

TEST(StartupReportSummaryTest, CountsADeviceOnceAndWarnsWhenFewAddressesCarryManyDevices) {
  StartupReports::Loaded loaded;
  const auto add = [&](const QString& device, const char* version, bool ok, bool probation, const char* from) {
    nlohmann::ordered_json report{{"deviceId", device.toStdString()}, {"launcherVersion", "1.0.4+5"},
                                  {"appVersion", version}, {"succeeded", ok}, {"stage", nullptr}, {"error", nullptr}};
    if (!ok) {
      report["stage"] = "launch";
      report["error"] = "Pellamy没能启动起来";
      report["probation"] = probation;
    }
    // Keeps the section on unsigned offers at zero, so that this test is about failures and
    // addresses alone.
    report["packageSigned"] = true;
    loaded.entries.append(reportEntry(report, from));
  };
  // One shop failing three times is one device.
  for (int n = 0; n < 3; ++n) add("real-1", "1.1.0", false, true, "10.0.0.1");
  add("real-2", "1.1.0", false, true, "10.0.0.2");
  // Twenty invented devices from one address.
  for (int n = 0; n < 20; ++n) add(QStringLiteral("forged-%1").arg(n), "1.1.0", false, true, "203.0.113.66");
  // Ten real successes from two addresses: five devices each, not more.
  for (int n = 0; n < 10; ++n) add(QStringLiteral("shop-%1").arg(n), "1.0.0", true, false, n % 2 ? "10.0.1.1" : "10.0.1.2");

  const QString text = formatReports(loaded, "reports.jsonl");
  const QStringList lines = text.split('\n');
  // 3 + 1 + 20 + 10 reports; the three from real-1 are one device, which leaves 32. The addresses
  // are one each for real-1, real-2 and the invented devices, and two for the successes.
  EXPECT_EQ(lines[0], "34 startup reports from 32 devices (5 addresses) in reports.jsonl");
  const qsizetype warning = lines.indexOf(
      "WARNING: these counts rest on few addresses (more than 5 devices per address): anyone can send reports under "
      "invented device ids, so check where they came from before acting on them:");
  ASSERT_GT(warning, 0) << text.toStdString();
  // On 1.1.0 there are 22 devices from 3 addresses, more than 15, so each figure built on them is
  // listed. The 10 successes from 2 addresses are exactly five per address and stay out, which the
  // empty line at the end confirms.
  EXPECT_EQ(lines.mid(warning + 1, 5),
            (QStringList{"  1.1.0 failures: 22 devices from 3 addresses",
                         "  1.1.0 failed on probation: 22 devices from 3 addresses",
                         "  failures launch \"Pellamy没能启动起来\": 22 devices from 3 addresses",
                         "  devices whose latest start failed: 22 devices from 3 addresses", ""}))
      << text.toStdString();
  const qsizetype byVersion = lines.indexOf("By application version (devices, each counted once per version and outcome):");
  // The warning must stand before the table, so that it is read before the numbers it is about.
  ASSERT_GT(byVersion, warning);
  EXPECT_EQ(lines.mid(byVersion + 2, 2),
            (QStringList{"  1.1.0                    0       22                  22         0     3",
                         "  1.0.0                   10        0                   0         0     2"}));
}

TEST(UpdateServerListenTest, ABusyPortIsAFailureWithTheReason) {
  QTemporaryDir dir;
  UpdateServer first(dir.path());
  // Takes whatever port is free and stays alive to the end of the test, so the port is certain to
  // be in use when the second server asks for it.
  const quint16 port = first.listenOn(QHostAddress(QHostAddress::LocalHost), 0);
  UpdateServer second(dir.path());
  try {
    second.listenOn(QHostAddress(QHostAddress::LocalHost), port);
    FAIL() << "listening twice on one port worked";
  } catch (const launcher::Failure& failure) {
    // The message must name the port, so that whoever starts the service can see which one is
    // taken.
    EXPECT_TRUE(failure.message().contains(QString::number(port)))
        << failure.message().toStdString();
  }
}

}  // namespace
}  // namespace updateserver
