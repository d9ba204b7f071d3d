// Package downloads over real sockets on 127.0.0.1, into real files: the reference update
// service for the main paths, the loopback fixture where a server must misbehave.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QThread>
#include <QElapsedTimer>
#include <optional>
#include <QTimer>

#include "app/config/app_config.h"
#include "app/platform/http/qt_http_transport.h"
#include "app/platform/sha256.h"
#include "app/services/update_http_client.h"
#include "app/services/update_service.h"
#include "app/utils/error_classifier.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "tests/support/app_packages.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_files.h"
#include "tests/support/trusted_certificate.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/update_server.h"
#include "tests/support/process_state.h"

namespace launcher {

// GoogleTest finds this overload by argument-dependent lookup, so it stands in launcher and not in
// the unnamed namespace. It makes a failed comparison show status, fraction, bytes, total and
// speed instead of raw memory.
void PrintTo(const DownloadProgress& p, std::ostream* out) {
  *out << toString(p.status).toStdString() << " " << p.progress << " " << p.downloadedBytes << "/"
       << p.totalBytes << " @" << p.speed;
}

namespace {

using testsupport::randomBytes;
using testsupport::writeFile;
using testsupport::readAll;

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;
using testsupport::RecordedRequest;
using testsupport::Response;
using testsupport::runTask;
using vantrel::ApiEndpoints;
using vantrel::DownloadMirrors;

constexpr qint64 kMiB = 1048576;

// Describes an offer whose checksum fits the given bytes, whatever the server then sends. The
// version 2.1.0 set here is why partial files in these tests end in ".2.1.0.part".
VersionInfo infoFor(const QString& url, const QByteArray& bytes, qint64 fileSize = -1) {
  VersionInfo info;
  info.version = QStringLiteral("2.1.0");
  info.buildNumber = QStringLiteral("7");
  info.downloadUrl = url;
  // A negative size means "take the real one". Zero is passed on as it is and stands for an offer
  // that declares no size.
  info.fileSize = fileSize < 0 ? bytes.size() : fileSize;
  info.checksum = sha256Hex(bytes).toUpper();  // the comparison ignores case
  info.targetApp = QStringLiteral("pellamy");
  return info;
}

// Drives a real UpdateService and collects its progress reports. Tests first set timings and pins,
// then call download() or failureOf(), which build the service on first use; reports pile up over
// several downloads until a test clears them.
class DownloadUpdateTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // Endpoints and mirrors are state of the whole process. They are reset before and after each
    // test so that a preferred host or mirror does not leak into the next one.
    ApiEndpoints::configure({});
    testsupport::ProcessState::resetDownloadMirrors();
    timings.progressThrottle = 100ms;
  }
  void TearDown() override {
    ApiEndpoints::configure({});
    testsupport::ProcessState::resetDownloadMirrors();
    LauncherFixture::TearDown();
  }

  // Host names resolved to loopback ports by every transport the service makes.
  void pin(const QString& host, quint16 port) { pins.append({host, port}); }

  // Builds the service at the first call and keeps it. Timings and pins have to be set before
  // that; for later pins a test calls freshService().
  UpdateService& service() {
    if (!_service) {
      // The factory holds its own copy, so transports made later still see the pins as they stood
      // when the service was built.
      auto pinsCopy = pins;
      _service = std::make_unique<UpdateService>(_api, DiskSpace(), timings, [pinsCopy] {
        auto transport = std::make_unique<QtHttpTransport>();
        for (const auto& [host, port] : pinsCopy) {
          // Port 80 and port 443 lead to the same loopback port, so a URL without an explicit port
          // reaches the server under http and https alike.
          transport->pin(host, 80, "127.0.0.1", port);
          transport->pin(host, 443, "127.0.0.1", port);
        }
        return transport;
      });
    }
    return *_service;
  }

  // Waits for the download for up to 60 seconds and returns the path of the finished file; a
  // failure leaves as an exception.
  QString download(const VersionInfo& info) {
    return runTask(service().downloadUpdate([this](const DownloadProgress& p) {
      // Progress has to arrive on the application's thread, wherever the writing and hashing take
      // place.
      EXPECT_EQ(QThread::currentThread(), qApp->thread());
      reports.append(p);
    }, info), 60s);
  }

  // The text form of the failure a download ends with.
  QString failureOf(const VersionInfo& info) {
    try {
      download(info);
    } catch (const Failure& e) {
      // Keeps the exception itself, not just its text, so that a test can rethrow it and look at
      // its concrete type or classify it.
      lastError = std::current_exception();
      return e.toString();
    }
    // A value a real failure does not produce, so comparing with it tells success from failure.
    return QStringLiteral("(no failure)");
  }

  // The next service() takes the pins as they are then.
  void freshService() { _service.reset(); }

  QString temp(const QString& name) const { return QDir(AppConfig::tempDir()).filePath(name); }

  Timings timings;
  QList<QPair<QString, quint16>> pins;
  QList<DownloadProgress> reports;
  std::exception_ptr lastError;

 private:
  // The order matters: _api is built from *_http, and _service from _api. Destruction runs the
  // other way, so the service goes before the clients it was given.
  std::unique_ptr<HttpClient> _http = createUpdateHttpClient();
  UpdateApiClient _api{*_http, PackageSignature(std::nullopt)};
  std::unique_ptr<UpdateService> _service;
};

TEST_F(DownloadUpdateTest, DownloadsAPublishedReleaseFromTheReferenceService) {
  const QString root = env.root() + "/releases";
  // The spaces and Chinese characters in the name have to survive percent-encoding in the URL and
  // decoding into the file name.
  const QByteArray bytes = testsupport::writePackageOfSize(env.root() + "/pellamy 2.1.0 完整包.zip", 3 * kMiB + 5, 1);
  updateserver::PublishOptions options;
  options.root = root;
  options.targetApp = updateserver::kTargetPellamy;
  options.version = "2.1.0";
  options.buildNumber = "7";
  options.packagePath = env.root() + "/pellamy 2.1.0 完整包.zip";
  updateserver::publish(options);
  updateserver::UpdateServer server(root);
  // Port 0 lets the system pick a free port; the number that comes back goes into the base URL of
  // the check below.
  const quint16 port = server.listenOn(QHostAddress(QHostAddress::LocalHost), 0);
  ASSERT_NE(port, 0);
  const auto releases = updateserver::Manifest::load(root).releases;
  ASSERT_EQ(releases.size(), 1);
  // Asks as a client on 2.0.0, for which the published 2.1.0 is an update, so the offer carries
  // the service's own URL, size and checksum.
  const VersionInfo info = updateserver::answerCheck(releases, "pellamy", "2.0.0",
                                                     QStringLiteral("http://127.0.0.1:%1").arg(port))
                               .versionInfo.value();

  const QString path = download(info);

  // The file name is the URL's last segment, percent-decoded.
  EXPECT_EQ(path, temp("pellamy 2.1.0 完整包.zip"));
  EXPECT_TRUE(readAll(path) == bytes);
  // The partial file is named after the file and the version, and must be gone once the package
  // has its final name.
  EXPECT_FALSE(QFileInfo::exists(path + ".2.1.0.part"));
  ASSERT_GE(reports.size(), 2);
  // The first report already knows the total from the offer, and the last one carries a speed of
  // 0.
  EXPECT_EQ(reports.first(), DownloadProgress(DownloadStatus::downloading, 0.0, 0, bytes.size(), 0));
  EXPECT_EQ(reports.last(), DownloadProgress(DownloadStatus::downloading, 1.0, bytes.size(), bytes.size(), 0));
}

TEST_F(DownloadUpdateTest, ReportsProgressAtMostOncePerIntervalPlusTheTotalAndTheEnd) {
  const QByteArray bytes = randomBytes(2 * kMiB, 2);
  LoopbackHttpServer server;
  // 32 chunks 30 ms apart: about a second of body.
  server.enqueue(Response::ok(bytes).slowly(64 * 1024, 30ms));
  const QString path = download(infoFor(server.url("/p/pellamy.zip").toString(), bytes));

  EXPECT_EQ(path, temp("pellamy.zip"));
  EXPECT_TRUE(readAll(path) == bytes);
  // 32 chunks at 30 ms take about 960 ms, which at one report per 100 ms allows some nine in
  // between. The bounds of 5 and 31 leave room for a slow machine while still proving that reports
  // are throttled.
  ASSERT_GE(reports.size(), 5);
  EXPECT_LT(reports.size(), 32) << "a report for every chunk";
  EXPECT_EQ(reports.first(), DownloadProgress(DownloadStatus::downloading, 0.0, 0, bytes.size(), 0));
  // In between: rising counts and fractions with a measured speed.
  for (qsizetype i = 1; i + 2 < reports.size(); ++i) {
    EXPECT_GT(reports[i].downloadedBytes, reports[i - 1].downloadedBytes);
    EXPECT_DOUBLE_EQ(reports[i].progress, double(reports[i].downloadedBytes) / bytes.size());
    EXPECT_GT(reports[i].speed, 0);
  }
  // The report when the total is reached, then the final one.
  const DownloadProgress reached = reports[reports.size() - 2];
  EXPECT_EQ(reached.downloadedBytes, bytes.size());
  EXPECT_DOUBLE_EQ(reached.progress, 1.0);
  EXPECT_EQ(reports.last(), DownloadProgress(DownloadStatus::downloading, 1.0, bytes.size(), bytes.size(), 0));
}

// A 40 MiB partial file of a 100 MiB package: the request asks for the rest; a 206 appends,
// a 200 (a server that ignores ranges) rewrites the file from empty and counts from zero.
TEST_F(DownloadUpdateTest, ResumesAPartialFileOfTheSameVersion) {
  timings.progressThrottle = 1ms;  // the first report then shows where counting started
  const QByteArray bytes = randomBytes(100 * kMiB, 3);
  // Served from a file, so the 100 MiB body need not be held in memory as a response.
  const QString served = env.root() + "/served.zip";
  writeFile(served, bytes);
  struct Case {
    const char* name;
    bool serverHonoursRanges;
  };
  for (const Case& c : {Case{"206 appends", true}, Case{"200 rewrites", false}}) {
    SCOPED_TRACE(c.name);
    // Needed because download() appends; the checks on first() and [1] would otherwise read the
    // reports of the previous case.
    reports.clear();
    const QString partial = temp("pellamy.zip.2.1.0.part");
    // The first case leaves a verified final file, which the second would reuse without sending a
    // request.
    QFile::remove(temp("pellamy.zip"));
    // With a 200 the partial's content must not matter: make it wrong.
    writeFile(partial, c.serverHonoursRanges ? bytes.left(41943040) : randomBytes(41943040, 4));
    LoopbackHttpServer server;
    if (c.serverHonoursRanges) {
      server.serveFileRanges(served);
    } else {
      server.setHandler([served](const RecordedRequest&) {
        Response whole = Response::ok();
        whole.file = Response::FileSlice{served, 0, QFileInfo(served).size()};
        return whole;
      });
    }

    const QString path = download(infoFor(server.url("/pellamy.zip").toString(), bytes));

    ASSERT_EQ(server.requests().size(), 1);
    // The offset is the size of the partial file: 40 times 1048576 is 41943040, and the open end
    // asks for everything after it.
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=41943040-");
    EXPECT_EQ(sha256OfFile(path), sha256Hex(bytes));
    EXPECT_FALSE(QFileInfo::exists(partial));
    // The same in both cases, since it is sent before the answer is known. It counts the bytes
    // already present but leaves the fraction at 0.0.
    EXPECT_EQ(reports.first(), DownloadProgress(DownloadStatus::downloading, 0.0, 41943040, bytes.size(), 0));
    ASSERT_GE(reports.size(), 3);
    if (c.serverHonoursRanges) {
      // An appended answer goes on counting above 41943040. A rewritten one restarts near zero, so
      // its next report stays well below 41 MiB.
      EXPECT_GT(reports[1].downloadedBytes, 41943040);
    } else {
      EXPECT_LT(reports[1].downloadedBytes, 41943040 + kMiB) << "counting went on from the partial";
    }
  }
}

TEST_F(DownloadUpdateTest, APartialFileAsLargeAsThePackageIsDroppedAndTheDownloadStartsOver) {
  const QByteArray bytes = randomBytes(kMiB, 5);
  // At 1048586 bytes the partial is ten bytes larger than the package, so there is no rest left to
  // ask for and its content cannot be right.
  writeFile(temp("pellamy.zip.2.1.0.part"), randomBytes(kMiB + 10, 6));
  LoopbackHttpServer server;
  server.serveRanges(bytes);

  const QString path = download(infoFor(server.url("/pellamy.zip").toString(), bytes));

  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_FALSE(server.requests()[0].hasHeader("range"));
  EXPECT_TRUE(readAll(path) == bytes);
  EXPECT_EQ(reports.first(), DownloadProgress(DownloadStatus::downloading, 0.0, 0, bytes.size(), 0));
}

TEST_F(DownloadUpdateTest, AVerifiedFinalFileIsReusedWithoutAnyRequest) {
  const QByteArray bytes = randomBytes(kMiB, 7);
  writeFile(temp("pellamy.zip"), bytes);
  LoopbackHttpServer server;

  const QString path = download(infoFor(server.url("/pellamy.zip").toString(), bytes));

  EXPECT_EQ(path, temp("pellamy.zip"));
  // Not even a connection is made: the file under its final name matches the offer's checksum, and
  // that settles it.
  EXPECT_EQ(server.connectionCount(), 0);
  // A reused file yields a single report with the fraction 1.0 and both byte counts at 0, because
  // nothing was transferred.
  EXPECT_EQ(reports, QList<DownloadProgress>{DownloadProgress(DownloadStatus::downloading, 1.0, 0, 0, 0)});
}

TEST_F(DownloadUpdateTest, AChecksumMismatchDeletesThePartialFileAndFails) {
  const QByteArray bytes = randomBytes(kMiB, 8);
  writeFile(temp("pellamy.zip"), randomBytes(100, 9));  // a stale final file that does not match
  LoopbackHttpServer server;
  QByteArray damaged = bytes;
  // Flips a single bit. The length stays right, so the checksum alone can notice the damage.
  damaged[4242] = static_cast<char>(damaged[4242] ^ 0x01);
  server.enqueue(Response::ok(damaged));

  EXPECT_EQ(failureOf(infoFor(server.url("/pellamy.zip").toString(), bytes)),
            "Exception: 文件校验失败，下载的文件可能已损坏");
  // Damaged bytes must not stay, or the next try would resume from them.
  EXPECT_FALSE(QFileInfo::exists(temp("pellamy.zip.2.1.0.part")));
  // A mismatch is not retried within the same download.
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(DownloadUpdateTest, CancellingFailsWithDownloadCancelledAndKeepsThePartialFile) {
  const QByteArray bytes = randomBytes(4 * kMiB, 10);
  LoopbackHttpServer server;
  // 64 chunks at 20 ms last about 1.3 seconds, so the cancel at 256 KiB falls well before the end.
  server.enqueue(Response::ok(bytes).slowly(64 * 1024, 20ms));
  timings.progressThrottle = 50ms;
  UpdateService& updates = service();
  QString failure;
  try {
    runTask(updates.downloadUpdate([&](const DownloadProgress& p) {
      // Cancels from inside the progress callback, so the service has to cope with being called
      // back while it is reporting. Further reports may repeat the call.
      if (p.downloadedBytes >= 256 * 1024) updates.cancelDownload();
    }, infoFor(server.url("/pellamy.zip").toString(), bytes)));
  } catch (const Failure& e) {
    failure = e.toString();
    // A cancel gets no type of its own: it must not pass for a timeout or any other known kind of
    // error.
    EXPECT_EQ(ErrorClassifier::classify(std::current_exception()).type, LauncherErrorType::unknown);
  }

  EXPECT_EQ(failure, "Exception: 下载已取消");
  const QByteArray partial = readAll(temp("pellamy.zip.2.1.0.part"));
  EXPECT_GE(partial.size(), 256 * 1024);
  EXPECT_LT(partial.size(), bytes.size());
  // The partial has to be an exact prefix of the package, since a resume continues from its
  // length.
  EXPECT_TRUE(partial == bytes.left(partial.size())) << "what arrived is kept for a resume";
}

// Silence before the answer's head or in the middle of the body ends the download as stalled;
// what arrived stays for a resume.
TEST_F(DownloadUpdateTest, AServerThatStopsSendingIsAStallAndThePartialFileStays) {
  const QByteArray bytes = randomBytes(kMiB, 11);
  // The limit reappears in the message as "0.3 秒" and in the exception's limit().
  timings.downloadStallGuard = 300ms;
  struct Case {
    const char* name;
    Response response;
    qint64 kept;
  };
  for (const Case& c : {Case{"mid-body", Response::ok(bytes).stallAfter(300000), 300000},
                        Case{"before the head", Response::stall(), 0}}) {
    SCOPED_TRACE(c.name);
    // The mid-body case leaves 300000 bytes behind; with them in place the second case would begin
    // as a resume.
    QFile::remove(temp("pellamy.zip.2.1.0.part"));
    LoopbackHttpServer server;
    server.enqueue(c.response);

    EXPECT_EQ(failureOf(infoFor(server.url("/pellamy.zip").toString(), bytes)),
              "TimeoutException: 下载停滞超过 0.3 秒");
    const LauncherError error = ErrorClassifier::classify(lastError);
    EXPECT_EQ(error.type, LauncherErrorType::timeout);
    try {
      // Rethrowing reaches the concrete type: only TimeLimitFailure is caught here, and any other
      // exception fails the test.
      std::rethrow_exception(lastError);
    } catch (const TimeLimitFailure& e) {
      EXPECT_EQ(e.limit(), 300ms);
    }
    if (c.kept > 0) {
      EXPECT_TRUE(readAll(temp("pellamy.zip.2.1.0.part")) == bytes.left(c.kept));
    }
  }
}

TEST_F(DownloadUpdateTest, A416ToTheRangeFailsAndDropsThePartialSoTheNextTryStartsOver) {
  const QByteArray bytes = randomBytes(kMiB, 12);
  writeFile(temp("pellamy.zip.2.1.0.part"), bytes.left(1000));
  LoopbackHttpServer server;
  // The queued answer serves the first request; the range server set up next answers the second
  // try.
  server.enqueue(Response::of(416, {}, {{"Content-Range", "bytes */10"}}));
  server.serveRanges(bytes);
  const VersionInfo info = infoFor(server.url("/pellamy.zip").toString(), bytes);

  // Called for its side effect of filling lastError; the text itself is not compared.
  failureOf(info);
  try {
    std::rethrow_exception(lastError);
  } catch (const HttpException& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::badResponse);
    ASSERT_TRUE(e.response());
    EXPECT_EQ(e.response()->statusCode, 416);
  }
  // With the partial still there the next try would send the same range and be refused again.
  EXPECT_FALSE(QFileInfo::exists(temp("pellamy.zip.2.1.0.part")));

  EXPECT_TRUE(readAll(download(info)) == bytes);
  EXPECT_FALSE(server.requests().last().hasHeader("range"));
}

// Without a declared size the total comes from the answer: content-length plus what was resumed.
TEST_F(DownloadUpdateTest, WithoutADeclaredSizeTheTotalComesFromTheAnswer) {
  const QByteArray bytes = randomBytes(1500, 13);
  writeFile(temp("pellamy.zip.2.1.0.part"), bytes.left(500));
  LoopbackHttpServer server;
  server.serveRanges(bytes);

  // The declared size is 0. 500 bytes are present and the server sends the other 1000, which gives
  // the total of 1500 in the last report.
  download(infoFor(server.url("/pellamy.zip").toString(), bytes, 0));

  // The total reads 0 here because the first report goes out before the answer's length is known.
  EXPECT_EQ(reports.first(), DownloadProgress(DownloadStatus::downloading, 0.0, 500, 0, 0));
  EXPECT_EQ(reports.last(), DownloadProgress(DownloadStatus::downloading, 1.0, 1500, 1500, 0));
}

TEST_F(DownloadUpdateTest, APackageUrlOnAKnownInactiveApiHostMovesToTheLiveHost) {
  const QByteArray bytes = randomBytes(4096, 14);
  LoopbackHttpServer live;
  live.serveRanges(bytes);
  ApiEndpoints::configure({"http://api.alpha.test", "http://api.beta.test"});
  // Marks beta as the live host, which makes alpha a known but inactive one; that is the condition
  // for moving a URL.
  ApiEndpoints::markAlive("http://api.beta.test");
  DownloadMirrors::configureRoots(ApiEndpoints::candidates());
  pin("api.beta.test", live.port());

  const QString path =
      download(infoFor("https://api.alpha.test:8443/packages/pellamy%202.1.0.zip?sig=a%2Bb#frag", bytes));

  EXPECT_TRUE(readAll(path) == bytes);
  // The local name comes from the decoded path, without the query.
  EXPECT_EQ(path, temp("pellamy 2.1.0.zip"));
  ASSERT_EQ(live.requests().size(), 1);
  // The path and query travel in their encoded form, so %2B does not turn into a plus sign. The
  // fragment is left out, as HTTP does not send it.
  EXPECT_EQ(live.requests()[0].target, "/packages/pellamy%202.1.0.zip?sig=a%2Bb");
  // The scheme and port come from the live host as well: https on 8443 became plain http on the
  // default port, so the header carries no port.
  EXPECT_EQ(live.requests()[0].header("host"), "api.beta.test");
  EXPECT_TRUE(logged("[WARN] 下载地址跟随可用域名重写：https://api.alpha.test:8443/packages/"
                     "pellamy%202.1.0.zip?sig=a%2Bb#frag → http://api.beta.test/packages/pellamy%202.1.0.zip?sig=a%2Bb"));
}

TEST_F(DownloadUpdateTest, URLsThatNeedNoRewriteOrCannotBeParsedStayAsTheyAre) {
  ApiEndpoints::configure({"http://api.alpha.test", "http://api.beta.test"});
  ApiEndpoints::markAlive("http://api.beta.test");
  // In turn: the live host itself, a host that is not among the candidates, and a URL without a
  // host. None of them is moved, and none leaves a log line.
  for (const QString& url : {QStringLiteral("http://api.beta.test/p.zip"),
                             QStringLiteral("http://cdn.elsewhere.test/p.zip"),
                             QStringLiteral("/relative/p.zip")}) {
    EXPECT_EQ(UpdateService::_resolveDownloadUrl(url), url);
  }
  EXPECT_FALSE(logged("下载地址"));
  // The space in the host and the broken "%zz" make this no valid URL. It comes back unchanged
  // with a warning, so the download itself meets the problem later.
  EXPECT_EQ(UpdateService::_resolveDownloadUrl("http://exa mple.test/%zz"), "http://exa mple.test/%zz");
  EXPECT_TRUE(logged("[WARN] 下载地址重写失败，按原地址下载: "));
}

TEST_F(DownloadUpdateTest, AFirstMirrorThatRefusesFallsOverToTheSecondWhichBecomesPreferred) {
  const QByteArray bytes = randomBytes(64 * 1024, 15);
  LoopbackHttpServer beta;
  beta.serveRanges(bytes);
  ApiEndpoints::configure({"http://api.alpha.test", "http://api.beta.test"});
  DownloadMirrors::configureRoots(ApiEndpoints::candidates());
  // Nothing listens on this port, so the connection is refused at once and the test need not wait
  // for a timeout.
  pin("dl.alpha.test", LoopbackHttpServer::closedPort());
  pin("dl.beta.test", beta.port());

  EXPECT_TRUE(readAll(download(infoFor("http://dl.alpha.test/p/pellamy.zip", bytes))) == bytes);
  ASSERT_EQ(beta.requests().size(), 1);
  EXPECT_EQ(beta.requests()[0].header("host"), "dl.beta.test");
  // What is remembered is the root without "dl.", so the preference holds for the mirror and not
  // for one file's URL.
  EXPECT_EQ(DownloadMirrors::preferred(), QStringLiteral("beta.test"));

  // The next download starts on the preferred root: alpha, now answering, is not asked.
  LoopbackHttpServer alpha;
  alpha.serveRanges(bytes);
  // Three things make the second download a real one: new pins with alpha now answering, no final
  // file to reuse, and a fresh service that takes those pins.
  pins = {{"dl.alpha.test", alpha.port()}, {"dl.beta.test", beta.port()}};
  QFile::remove(temp("pellamy.zip"));
  freshService();
  download(infoFor("http://dl.alpha.test/p/pellamy.zip", bytes));
  EXPECT_EQ(beta.requests().size(), 2);
  EXPECT_EQ(alpha.connectionCount(), 0);
}

TEST(PackageFileNameTest, KeepsOnlyAPlainFileNameFromTheUrl) {
  struct Case {
    const char* url;
    const char* name;
  };
  // The name is checked after decoding, so "%2e%2e" and "..%2F" are caught like their plain forms.
  // A name that breaks a rule is replaced as a whole by update.zip, not trimmed. Reserved device
  // names match on the full stem: nul.zip is refused, console.zip is kept.
  for (const Case& c : {
           Case{"https://h.test/p/pellamy-2.1.0.zip", "pellamy-2.1.0.zip"},
           Case{"https://h.test/p/pellamy%202.1.0%2B7.zip?x=1", "pellamy 2.1.0+7.zip"},
           Case{"https://h.test/p/Setup.EXE", "Setup.EXE"},
           Case{"https://h.test/p/", "update.zip"},
           Case{"https://h.test", "update.zip"},
           Case{"https://h.test/p/..", "update.zip"},
           Case{"https://h.test/p/%2e%2e", "update.zip"},
           Case{"https://h.test/p/.", "update.zip"},
           Case{"https://h.test/p/..%2F..%2Fevil.zip", "update.zip"},
           Case{"https://h.test/p/..%5C..%5Cevil.zip", "update.zip"},
           Case{"https://h.test/p/a%00b.zip", "update.zip"},
           Case{"https://h.test/p/C%3Aevil.zip", "update.zip"},     // drive-relative on Windows
           Case{"https://h.test/p/evil.zip%3Astream", "update.zip"},
           Case{"https://h.test/p/CON", "update.zip"},              // devices, with any extension
           Case{"https://h.test/p/nul.zip", "update.zip"},
           Case{"https://h.test/p/Com1.zip", "update.zip"},
           Case{"https://h.test/p/lpt9", "update.zip"},
           Case{"https://h.test/p/a%7Cb.zip", "update.zip"},
           Case{"https://h.test/p/a%0Ab.zip", "update.zip"},
           Case{"https://h.test/p/trailing.", "update.zip"},
           Case{"https://h.test/p/trailing%20", "update.zip"},
           Case{"https://h.test/p/console.zip", "console.zip"},
       }) {
    EXPECT_EQ(UpdateService::_packageFileName(c.url), c.name) << c.url;
  }
}

// The version comes from the server and becomes part of a file name. Replacing characters one by
// one keeps it readable and takes away every separator.
TEST(PackageFileNameTest, AHostileVersionNeverTakesThePartialFileOutOfItsFolder) {
  struct Case {
    const char* version;
    const char* name;
  };
  // "../../x" becomes ".._.._x" and, after "p.zip.", gives "p.zip..._.._x.part". The dots may
  // stay, since without a separator they do not lead out of the folder. Two Chinese characters
  // become two underscores, and an empty version becomes "unknown".
  for (const Case& c : {
           Case{"2.1.0+7", "p.zip.2.1.0+7.part"},
           Case{"1\\..\\..\\Desktop\\x", "p.zip.1_.._.._Desktop_x.part"},
           Case{"../../x", "p.zip..._.._x.part"},
           Case{"C:evil", "p.zip.C_evil.part"},
           Case{"", "p.zip.unknown.part"},
           Case{"版本", "p.zip.__.part"},
       }) {
    const QString name = UpdateService::_partialFileName("p.zip", QString::fromUtf8(c.version));
    EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.version;
    const QString path = QDir("/tmp/launcher-temp").filePath(name);
    EXPECT_EQ(QFileInfo(path).absolutePath(), "/tmp/launcher-temp") << c.version;
  }
}

TEST_F(DownloadUpdateTest, AskForUncompressedBytesAndStartAfreshWhenThePartDoesNotStartWhereOursEnds) {
  const QByteArray bytes = randomBytes(2 * kMiB, 21);
  writeFile(temp("pellamy.zip.2.1.0.part"), bytes.left(kMiB));
  LoopbackHttpServer server;
  // A server that answers every range from the start, but says so.
  server.setHandler([bytes](const RecordedRequest& request) {
    if (request.hasHeader("range")) {
      // The client asked for bytes from 1048576 on but is told that the part starts at 0.
      // Appending it to the partial would give a 3 MiB file.
      return Response::of(206, bytes).withHeader("Content-Range", "bytes 0-" + QByteArray::number(bytes.size() - 1) +
                                                                      "/" + QByteArray::number(bytes.size()));
    }
    return Response::ok(bytes);
  });

  const QString path = download(infoFor(server.url("/pellamy.zip").toString(), bytes));
  EXPECT_TRUE(readAll(path) == bytes);
  // Both requests belong to one download() call: the mismatched answer is dropped and the package
  // requested again without a range, with no failure shown to the caller.
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[0].header("range"), "bytes=1048576-");
  EXPECT_FALSE(server.requests()[1].hasHeader("range"));
  // Ranges, sizes and the checksum all refer to the package's own bytes, and a compressed body
  // would fit none of them.
  for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.header("accept-encoding"), "identity");
}

// Bytes this process has taken in through read calls so far, network and disk alike (Linux).
std::optional<qint64> bytesReadSoFar() {
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : io.readAll().split('\n')) {
    // "rchar: " is seven characters long, so the number starts at index 7.
    if (line.startsWith("rchar: ")) return line.mid(7).toLongLong();
  }
  return std::nullopt;
}

TEST_F(DownloadUpdateTest, APackageIsHashedAsItArrivesSoOnlyAPartAlreadyThereIsReadFromDisk) {
  if (!bytesReadSoFar()) GTEST_SKIP() << "this system does not count the bytes a process reads";
  const QByteArray bytes = randomBytes(16 * kMiB, 81);
  const qint64 size = bytes.size();
  LoopbackHttpServer server;
  server.serveRanges(bytes);
  const VersionInfo info = infoFor(server.url("/pellamy.zip").toString(), bytes);
  // First nothing is on disk, then half of the package, 8 MiB.
  for (const qint64 present : {qint64(0), size / 2}) {
    SCOPED_TRACE(present);
    // The final file of the first round would be hashed and reused, and the resume would not be
    // measured at all.
    QFile::remove(temp("pellamy.zip"));
    if (present > 0) writeFile(temp("pellamy.zip.2.1.0.part"), bytes.left(present));
    // The two readings stand right around the download, so the test's own readAll further down
    // does not count.
    const qint64 before = *bytesReadSoFar();
    const QString path = download(info);
    const qint64 read = *bytesReadSoFar() - before;
    // The network brings what is missing and the disk what was there, once: the package's size
    // in all. Reading the file back to check it would add the whole package again.
    EXPECT_LT(read, size + size / 4) << read;
    EXPECT_TRUE(readAll(path) == bytes);
  }
}

TEST_F(DownloadUpdateTest, APackageTakenAwayOnceItIsInIsReportedAsSecuritySoftware) {
  const QByteArray bytes = randomBytes(32 * kMiB, 22);
  LoopbackHttpServer server;
  server.serveRanges(bytes);
  const QString partial = temp("pellamy.zip.2.1.0.part");
  const VersionInfo info = infoFor(server.url("/pellamy.zip").toString(), bytes);
  QString failure;
  try {
    // The file goes the moment the last byte is in, before the download has checked it.
    runTask(service().downloadUpdate([partial](const DownloadProgress& p) {
      // A fraction of 1.0 is reported as soon as the total is reached, while the file still has
      // its partial name; from then on the service finds it missing.
      if (p.progress >= 1.0) QFile::remove(partial);
    }, info), 60s);
  } catch (const Failure& e) {
    failure = e.toString();
  }
  EXPECT_EQ(failure, QStringLiteral("刚下载好的安装包被电脑上的安全软件删掉了。"));
}

// Each fault hits the first try; the retry a user makes (the same offer again) then ends with
// exactly the package, resuming where that is safe.
TEST_F(DownloadUpdateTest, EveryInterruptedOrLyingAnswerEndsInTheExactPackageOnTheNextTry) {
  timings.downloadStallGuard = 500ms;  // a body that never comes whole is a stall
  const QByteArray bytes = randomBytes(256 * 1024, 41);
  const qint64 size = bytes.size();
  struct Fault {
    const char* name;
    std::optional<QByteArray> partialBefore;  // what an earlier try left
    std::function<Response(const RecordedRequest&)> first;
    bool firstFails;
    QByteArray retryRange;  // the most the retry may resume from; empty: from the start
  };
  // 102400 bytes, a correct beginning of the package, so the faulty answers below meet a real
  // resume.
  const QByteArray head = bytes.left(100 * 1024);
  const Fault faults[] = {
      {"dropped at byte 0", std::nullopt, [&](const RecordedRequest&) { return Response::ok(bytes).cutAfter(0); }, true, {}},
      {"dropped at byte 1", std::nullopt, [&](const RecordedRequest&) { return Response::ok(bytes).cutAfter(1); }, true,
       "bytes=1-"},
      {"dropped in the middle", std::nullopt,
       [&](const RecordedRequest&) { return Response::ok(bytes).cutAfter(size / 2); }, true,
       "bytes=" + QByteArray::number(size / 2) + "-"},
      {"dropped before the last byte", std::nullopt,
       [&](const RecordedRequest&) { return Response::ok(bytes).cutAfter(size - 1); }, true,
       "bytes=" + QByteArray::number(size - 1) + "-"},
      {"200 instead of 206", head, [&](const RecordedRequest&) { return Response::ok(bytes); }, false, {}},
      {"416 to the range", head, [&](const RecordedRequest&) { return Response::of(416); }, true, {}},
      {"wrong Content-Range", head,
       [&](const RecordedRequest&) {
         // The resume asked for bytes from 102400 on and gets them from 5000. The download starts
         // over by itself, which is why firstFails is false.
         return Response::of(206, bytes.mid(5000)).withHeader("Content-Range", "bytes 5000-" + QByteArray::number(size - 1) +
                                                                               "/" + QByteArray::number(size));
       },
       false, {}},
      {"body longer than the package", std::nullopt,
       [&](const RecordedRequest&) { return Response::ok(bytes + randomBytes(64 * 1024, 42)); }, true, {}},
      {"Content-Length larger than the body", std::nullopt,
       [&](const RecordedRequest&) {
         // Announces 262144 bytes but sends 65536. The client waits for the rest until the stall
         // guard ends the try, and the 65536 bytes may be kept.
         return Response::ok(bytes.left(size / 4)).withHeader("Content-Length", QByteArray::number(size));
       },
       true, "bytes=" + QByteArray::number(size / 4) + "-"},
      {"Content-Length smaller than the body", std::nullopt,
       [&](const RecordedRequest&) { return Response::ok(bytes).withHeader("Content-Length", QByteArray::number(size / 4)); },
       true, {}},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Both files have to go: a final file would be reused, and a partial would give the next fault
    // a starting point it did not ask for.
    QFile::remove(temp("pellamy.zip"));
    QFile::remove(temp("pellamy.zip.2.1.0.part"));
    if (fault.partialBefore) writeFile(temp("pellamy.zip.2.1.0.part"), *fault.partialBefore);
    LoopbackHttpServer server;
    int answered = 0;
    server.setHandler([&](const RecordedRequest& request) {
      // The first request gets the fault. Later ones get honest ranges, also when the download
      // starts over within the first try.
      return answered++ == 0 ? fault.first(request) : Response::rangesOf(request, bytes);
    });
    const VersionInfo info = infoFor(server.url("/pellamy.zip").toString(), bytes);

    QString path;
    QString failure;
    try {
      path = download(info);
    } catch (const Failure& e) {
      failure = e.toString();
    }
    EXPECT_EQ(path.isEmpty(), fault.firstFails);
    if (QByteArray(fault.name) == "body longer than the package") {
      // Stopped at the first byte too many, not after filling the disk and failing the check.
      EXPECT_TRUE(failure.contains(QStringLiteral("比安装包的大小还多"))) << failure.toStdString();
    }
    if (path.isEmpty()) {
      // The retry resumes after exactly what was kept (how much of a cut answer arrives before
      // the close is up to the network), never from more than the package.
      const qint64 kept = QFileInfo(temp("pellamy.zip.2.1.0.part")).size();
      EXPECT_LE(kept, size);
      if (!fault.retryRange.isEmpty()) {
        // Takes the number out of the header text: from "bytes=131072-", mid(6) drops "bytes=" and
        // chopped(1) the dash, which leaves 131072.
        EXPECT_LE(kept, fault.retryRange.mid(6).chopped(1).toLongLong()) << "kept more than was sent";
      }
      path = download(info);
      ASSERT_GE(server.requests().size(), 2);
      // The range must start exactly at the size on disk; with nothing kept there must be no range
      // header at all.
      EXPECT_EQ(server.requests().last().header("range"), kept > 0 ? "bytes=" + QByteArray::number(kept) + "-" : QByteArray());
    }
    EXPECT_TRUE(readAll(path) == bytes);
    EXPECT_FALSE(QFileInfo::exists(temp("pellamy.zip.2.1.0.part")));
  }
}

TEST_F(DownloadUpdateTest, SilenceBeforeTheAnswerAndATrickleBelowAnyUsefulSpeedAreStalls) {
  timings.downloadStallGuard = 400ms;
  const QByteArray bytes = randomBytes(kMiB, 51);
  {
    SCOPED_TRACE("nothing after the request");
    LoopbackHttpServer server;
    server.enqueue(Response::stall());
    EXPECT_TRUE(failureOf(infoFor(server.url("/pellamy.zip").toString(), bytes)).contains(QStringLiteral("下载停滞")));
  }
  {
    // Never silent for long, but far below 64 KiB per stall window; a peer of its own, as a
    // struggling mirror would be.
    SCOPED_TRACE("a trickle");
    QProcess trickle;
    // Runs in a process of its own and prints its port as the first line, so that line has to be
    // read before the URL can be built.
    trickle.start(QStringLiteral("python3"), {QStringLiteral(TRICKLE_SERVER)});
    ASSERT_TRUE(trickle.waitForReadyRead(10000)) << trickle.readAllStandardError().toStdString();
    const QByteArray port = trickle.readLine().trimmed();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(failureOf(infoFor("http://127.0.0.1:" + QString::fromLatin1(port) + "/pellamy.zip", bytes))
                    .contains(QStringLiteral("下载停滞")));
    // Bytes keep coming, so a guard that watched for silence alone would let this go on; the limit
    // shows that the speed is judged too.
    EXPECT_LT(timer.elapsed(), 10000);
    trickle.kill();
    // Waits for the end so that the QProcess is not destroyed with its program still running.
    trickle.waitForFinished(5000);
  }
}

TEST_F(DownloadUpdateTest, AFullDiskDuringTheDownloadFailsAndTheNextTryResumes) {
  // Puts a small file system in place of the temp folder, so filling it does not touch the real
  // disk. Where that cannot be mounted the test is skipped.
  testsupport::SmallDisk disk(AppConfig::tempDir(), "4m");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason().toStdString();
  timings.progressThrottle = 1ms;  // a report after the first piece, while most is still to come
  const QByteArray bytes = randomBytes(512 * 1024, 62);
  LoopbackHttpServer server;
  // Eight chunks with pauses, so the filler has time to take the space before the whole package is
  // in.
  server.setHandler([&bytes](const RecordedRequest& request) { return Response::rangesOf(request, bytes).slowly(64 * 1024, 5ms); });
  const VersionInfo info = infoFor(server.url("/pellamy.zip").toString(), bytes);
  const QString filler = temp("other-program.cache");

  // Once the download is under way, something else takes the rest of the disk.
  QString failure;
  try {
    runTask(service().downloadUpdate([filler](const DownloadProgress& p) {
      // The callback runs many times; the filler's existence makes sure the disk is filled just
      // once.
      if (p.downloadedBytes > 0 && !QFileInfo::exists(filler)) {
        QFile file(filler);
        if (file.open(QIODevice::WriteOnly)) {
          const QByteArray block(64 * 1024, 'f');
          // Writes until the disk takes no more. The flush is needed because QFile buffers, and a
          // full disk may not show in write() itself.
          while (file.write(block) == block.size() && file.flush()) {
          }
        }
      }
    }, info), 60s);
  } catch (const Failure& e) {
    failure = e.toString();
  }
  EXPECT_TRUE(failure.contains(QStringLiteral("写入下载文件失败"))) << failure.toStdString();

  EXPECT_LE(QFileInfo(temp("pellamy.zip.2.1.0.part")).size(), bytes.size());

  // The space has to be free again before the retry, which then works with whatever part was kept.
  QFile::remove(filler);
  const QString path = download(info);
  EXPECT_TRUE(readAll(path) == bytes);
}

TEST_F(DownloadUpdateTest, APackageOnlyComesOverTlsTheClientCanTrustAndNeverDropsToPlainHttp) {
  const QByteArray bytes = randomBytes(64 * 1024, 71);
  LoopbackHttpServer plain;
  plain.serveRanges(bytes);
  // Each row changes one thing against the control, so a refusal can be traced to that one cause.
  struct Case {
    const char* name;
    LoopbackHttpServer::Mode mode;
    bool trusted;
    const char* host;  // empty: the server's own 127.0.0.1
    bool redirectToPlain;
    bool succeeds;
  };
  const Case cases[] = {
      {"trusted and valid (the control)", LoopbackHttpServer::Mode::tls, true, "", false, true},
      {"self-signed", LoopbackHttpServer::Mode::tls, false, "", false, false},
      {"expired", LoopbackHttpServer::Mode::tlsExpired, true, "", false, false},
      {"another host's certificate", LoopbackHttpServer::Mode::tls, true, "wrong-name.test", false, false},
      {"https redirected to http", LoopbackHttpServer::Mode::tls, true, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The control leaves a verified package behind. Without this line the later cases would reuse
    // it and succeed without any TLS connection.
    QFile::remove(temp("pellamy.zip"));
    LoopbackHttpServer server(c.mode);
    if (c.redirectToPlain) {
      server.setDefaultResponse(Response::of(302).withHeader("Location", plain.url("/pellamy.zip").toString().toLatin1()));
    } else {
      server.serveRanges(bytes);
    }
    // Lives until the end of the loop body, so the trust in one server's certificate does not
    // carry over to the next case.
    std::optional<testsupport::TrustedForTheTest> trust;
    if (c.trusted) trust.emplace(server.certificate());
    // The foreign name has to lead to this server, or the case would fail on the name lookup and
    // not on the certificate. The port is new in each round, hence the fresh service.
    pins = {{QStringLiteral("wrong-name.test"), server.port()}};
    freshService();
    // The name goes without a port because its port 443 is pinned; the plain address needs the
    // server's real port.
    const QString host = *c.host ? QString::fromLatin1(c.host) : QStringLiteral("127.0.0.1:%1").arg(server.port());
    const QString failure = failureOf(infoFor("https://" + host + "/pellamy.zip", bytes));
    if (c.succeeds) {
      EXPECT_EQ(failure, QStringLiteral("(no failure)"));
      EXPECT_TRUE(readAll(temp("pellamy.zip")) == bytes);
    } else {
      EXPECT_NE(failure, QStringLiteral("(no failure)"));
      EXPECT_FALSE(QFileInfo::exists(temp("pellamy.zip")));
    }
    if (c.redirectToPlain) {
      EXPECT_TRUE(failure.contains(QStringLiteral("拒绝从 https 重定向到不安全的地址"))) << failure.toStdString();
      // The refusal comes before any request is sent to the http address, not after the answer has
      // been read.
      EXPECT_TRUE(plain.requests().isEmpty()) << "nothing was fetched over plain http";
    }
  }
}

TEST_F(DownloadUpdateTest, AHostileFileNameInTheUrlNeverWritesOutsideTheTempFolder) {
  const QByteArray bytes = randomBytes(2048, 16);
  LoopbackHttpServer server;
  server.serveRanges(bytes);

  // The last segment decodes to "../../evil.zip". It contains separators, so the fixed name
  // update.zip is used and the file stays in the temp folder.
  const QString path = download(infoFor(server.url("/p/..%2F..%2Fevil.zip").toString(), bytes));

  EXPECT_EQ(path, temp("update.zip"));
  EXPECT_EQ(QDir(env.root()).entryList({"evil.zip"}, QDir::Files), QStringList());
  EXPECT_FALSE(QFileInfo::exists(AppConfig::launcherRoot() + "/evil.zip"));
}

}  // namespace
}  // namespace launcher
