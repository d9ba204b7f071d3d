// The signed endpoint list against a real server on 127.0.0.1: the production host names are
// sent there by the test transport, and the lists are signed by the openssl command line with
// the development key.
#include "app/vantrel/remote_endpoints.h"

#include <gtest/gtest.h>

#include <QHash>
#include <nlohmann/json.hpp>

#include "app/platform/one_shot.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "app/vantrel/production_endpoints.h"
#include "tests/support/endpoint_signing.h"
#include "tests/support/fake_clock.h"
#include "tests/support/host_mapping_transport.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/process_state.h"

namespace vantrel {
namespace {

using testsupport::LoopbackHttpServer;
using testsupport::Response;
using testsupport::runTask;

// SetUp maps the hosts of both addresses to the loopback server, so a list that puts them first
// still keeps its requests on this machine.
const QString kRemote = QStringLiteral("https://api.remote-one.example");
const QString kRemote2 = QStringLiteral("https://api.remote-two.example");

QString payloadOf(qint64 version, const QStringList& urls) {
  nlohmann::ordered_json payload;
  payload["version"] = version;
  // Set before the loop so that an empty list of addresses still yields the key with [] instead of
  // leaving the key out.
  payload["apiBaseUrls"] = nlohmann::json::array();
  for (const QString& url : urls) payload["apiBaseUrls"].push_back(url.toStdString());
  return QString::fromStdString(payload.dump());
}

// Signs whatever text it is given, well formed or not. A test can so pair a valid signature with a
// payload the parser must refuse, and be sure the refusal did not come from the signature check.
SignedEndpointList signedList(const QString& payload) {
  return SignedEndpointList{payload, testsupport::signEndpointPayload(payload)};
}
SignedEndpointList signedList(qint64 version, const QStringList& urls) { return signedList(payloadOf(version, urls)); }

// Used both as the service's answer and as the text expected in the store, so the key order here
// is part of what is compared. The payload goes in as a string, not as a nested object: its
// characters must survive unchanged for the signature to match.
QByteArray bodyOf(const SignedEndpointList& list) {
  nlohmann::ordered_json body;
  body["payload"] = list.payload.toStdString();
  body["signature"] = list.signature.toStdString();
  return QByteArray::fromStdString(body.dump());
}

class RemoteEndpointsTest : public ::testing::Test {
 protected:
  // Also called by hand, once per row, in the test of unusable caches; it must stay repeatable
  // within one test. It does not empty `values`, so a caller that needs a blank store has to do
  // that itself.
  void SetUp() override {
    // The endpoint state is process-wide, so whatever an earlier test left is cleared before the
    // new hooks go in.
    reset();
    production = ProductionEndpoints::baseUrls();
    ApiEndpoints::configure(production);
    QHash<QString, QUrl> map;
    // The transport looks hosts up by name, so the production hosts and both test hosts need an
    // entry of their own, all leading to the same server.
    for (const QString& url : production + QStringList{kRemote, kRemote2}) map.insert(QUrl(url).host(), server.baseUrl());
    // The map is captured by value because the factory is called after SetUp has returned and its
    // local is gone.
    testsupport::ProcessState::useEndpointListTransport([map] { return std::make_unique<testsupport::HostMappingTransport>(map); });
    testsupport::ProcessState::useEndpointListClock(&clock);
    testsupport::ProcessState::useEndpointListLog([this](const QString& line) { logs << line; });
    // A store over the `values` hash. A missing key is reported as nullopt, which keeps "nothing
    // cached" apart from an empty text.
    store = std::make_shared<KeyValueEndpointListStore>(
        [this](const QString& key) -> std::optional<QString> {
          ++reads;
          if (!values.contains(key)) return std::nullopt;
          return values.value(key);
        },
        [this](const QString& key, const QString& value) { values.insert(key, value); });
  }
  // The clock pointer and the log lambda refer to this fixture, so they are taken out here, while
  // its members still exist.
  void TearDown() override { reset(); }

  // Puts back the state shared by the whole process. A fallback listener left behind would fail
  // the site override test, which expects none, and could start a fetch in a test that counts
  // requests.
  static void reset() {
    testsupport::ProcessState::resetRemoteEndpoints();
    ApiEndpoints::configure({});
    ApiEndpoints::fallbackListener = nullptr;
    testsupport::ProcessState::resetDownloadMirrors();
  }

  void cache(const SignedEndpointList& list) { runTask(store->write(list)); }
  void serve(const SignedEndpointList& list) { server.setDefaultResponse(Response::ok(bodyOf(list))); }
  // Starts, then waits for the background refresh it began, if any.
  void startAndSettle() {
    runTask(RemoteEndpoints::start(store));
    // A refresh called while another is under way joins it, so this waits for the one start()
    // began and sends no second request.
    runTask(RemoteEndpoints::refresh());
  }
  std::optional<SignedEndpointList> cached() { return runTask(store->read()); }

  LoopbackHttpServer server;
  testsupport::FakeClock clock;
  QStringList production;
  QHash<QString, QString> values;
  // Counts lookups, including those that find nothing, so a test can show that the store was not
  // touched.
  int reads = 0;
  std::shared_ptr<KeyValueEndpointListStore> store;
  QStringList logs;
};

TEST_F(RemoteEndpointsTest, ACachedListIsAppliedBeforeStartReturnsAndTheServiceIsAskedAfterwards) {
  cache(signedList(5, {kRemote}));
  serve(signedList(5, {kRemote}));

  // Only start() is awaited, so the checks up to the next refresh see what the cache alone brought
  // about.
  runTask(RemoteEndpoints::start(store));
  EXPECT_EQ(RemoteEndpoints::appliedVersion(), 5);
  // Remote addresses go in front and the built-in ones stay behind them, so a list whose hosts are
  // all down still leaves the production addresses to try.
  EXPECT_EQ(ApiEndpoints::candidates(), QStringList{kRemote} + production);
  EXPECT_TRUE(DownloadMirrors::roots().contains(QStringLiteral("remote-one.example")));
  ASSERT_EQ(logs.size(), 1);
  EXPECT_EQ(logs[0], QStringLiteral("已应用缓存域名列表 v5：") + (QStringList{kRemote} + production).join(", "));

  // The same version and list from the service changes nothing and says nothing.
  EXPECT_FALSE(runTask(RemoteEndpoints::refresh()));
  // One request in all: the refresh above joined the one start() had begun.
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].target, "/api/launcher/endpoints?api-version=1.0");
  EXPECT_EQ(server.requests()[0].header("x-service"), "portal");
  EXPECT_EQ(logs.size(), 1);
}

TEST_F(RemoteEndpointsTest, ANewerListFromTheServiceIsAppliedAndCachedAndALowerOneIgnoredSilently) {
  cache(signedList(5, {kRemote}));
  // The order is reversed on purpose against the cached list: the candidates must follow the order
  // in the list, not the order in which addresses became known.
  const SignedEndpointList newer = signedList(6, {kRemote2, kRemote});
  serve(newer);
  startAndSettle();
  EXPECT_EQ(RemoteEndpoints::appliedVersion(), 6);
  EXPECT_EQ(ApiEndpoints::candidates(), (QStringList{kRemote2, kRemote} + production));
  EXPECT_EQ(cached(), newer);
  // Compares the stored text itself, since the check through cached() would also pass with other
  // spacing or key order.
  EXPECT_EQ(values.value(KeyValueEndpointListStore::kKey),
            QString::fromUtf8(bodyOf(newer))) << "compact, payload first";
  EXPECT_EQ(logs.last(), QStringLiteral("已应用服务端域名列表 v6：") + (QStringList{kRemote2, kRemote} + production).join(", "));

  // Version 3 is correctly signed but below the applied 6. Taking it would let an old answer undo
  // a newer one, so candidates, cache and log must all stay as they are.
  serve(signedList(3, {kRemote2}));
  const qsizetype logged = logs.size();
  EXPECT_FALSE(runTask(RemoteEndpoints::refresh()));
  EXPECT_EQ(RemoteEndpoints::appliedVersion(), 6);
  EXPECT_EQ(logs.size(), logged);
  EXPECT_EQ(cached(), newer);
}

TEST_F(RemoteEndpointsTest, AFreshMachineRefusesListsOlderThanTheBuildAccepts) {
  // Version 3 retired a domain that version 2 still named; this build accepts 3 and above.
  cache(signedList(2, {kRemote}));
  serve(signedList(2, {kRemote}));
  // The second argument is the lowest version accepted. With nothing applied yet there is no newer
  // list to compare with, so this floor alone keeps version 2 out.
  runTask(RemoteEndpoints::start(store, 3));
  EXPECT_FALSE(runTask(RemoteEndpoints::refresh()));
  // 0 stands for "no list applied"; the parser refuses version 0, so no real list can be mistaken
  // for it.
  EXPECT_EQ(RemoteEndpoints::appliedVersion(), 0);
  EXPECT_EQ(ApiEndpoints::candidates(), production);
  // The first line comes from the cache during start(), the second from the service's answer,
  // which shows that the floor holds for both sources.
  EXPECT_EQ(logs, (QStringList{QStringLiteral("缓存域名列表 v2 低于本构建接受的最低版本 v3，已丢弃"),
                               QStringLiteral("服务端域名列表 v2 低于本构建接受的最低版本 v3，已丢弃")}));

  // Exactly the minimum is accepted: 3 is not below 3.
  serve(signedList(3, {kRemote2}));
  EXPECT_TRUE(runTask(RemoteEndpoints::refresh()));
  EXPECT_EQ(ApiEndpoints::candidates(), QStringList{kRemote2} + production);
}

TEST_F(RemoteEndpointsTest, AnswersThatCannotBeUsedAreDroppedWithTheirMessage) {
  const SignedEndpointList good = signedList(2, {kRemote});
  SignedEndpointList forged = good;
  // Only the payload changes after signing; the signature still belongs to the text with
  // "remote-one", so verification has to fail.
  forged.payload.replace("remote-one", "remote-evil");
  struct Row {
    const char* name;
    Response answer;
    QString message;
  };
  // The rows follow the stages an answer passes: JSON object, both fields as strings, signature,
  // then parsing. The last two rows carry valid signatures, so they reach the parser and must end
  // with its message, not the signature's.
  const Row rows[] = {
      {"not an object", Response::ok("[1,2]"), "域名列表响应格式不对，已丢弃"},
      {"not JSON", Response::ok("<html>"), "域名列表响应格式不对，已丢弃"},
      {"no signature", Response::ok(R"({"payload":"{}"})"), "域名列表响应缺字段，已丢弃"},
      {"signature not a string", Response::ok(R"({"payload":"{}","signature":5})"), "域名列表响应缺字段，已丢弃"},
      {"forged", Response::ok(bodyOf(forged)), "服务端域名列表验签失败，已丢弃"},
      {"http only", Response::ok(bodyOf(signedList(2, {"http://api.plain.example"}))), "服务端域名列表解析失败，已丢弃"},
      {"version as text", Response::ok(bodyOf(signedList(R"({"version":"2","apiBaseUrls":["https://api.x.example"]})"))),
       "服务端域名列表解析失败，已丢弃"},
  };
  runTask(RemoteEndpoints::start(store));
  // Lets the refresh begun by start() finish first; otherwise the first row would join it and see
  // its answer instead of the row's own.
  runTask(RemoteEndpoints::refresh());
  for (const Row& row : rows) {
    server.setDefaultResponse(row.answer);
    logs.clear();
    EXPECT_FALSE(runTask(RemoteEndpoints::refresh())) << row.name;
    EXPECT_EQ(logs, QStringList{row.message}) << row.name;
    EXPECT_EQ(ApiEndpoints::candidates(), production) << row.name;
    // A refused answer must not reach the store either, or the next start would read it back.
    EXPECT_FALSE(cached()) << row.name;
  }

  // The body is valid JSON, so the status has to decide. Only the start of the message is
  // compared, because the rest describes the failure in detail.
  server.setDefaultResponse(Response::of(500, "{}"));
  logs.clear();
  EXPECT_FALSE(runTask(RemoteEndpoints::refresh()));
  ASSERT_EQ(logs.size(), 1);
  EXPECT_TRUE(logs[0].startsWith(QStringLiteral("拉取域名列表失败："))) << logs[0].toStdString();
}

TEST_F(RemoteEndpointsTest, AListPaddedPastAMebibyteIsNotRead) {
  // A genuine signed list: only its size keeps it out.
  server.setDefaultResponse(
      Response::ok(bodyOf(signedList(2, {kRemote})) + QByteArray(1024 * 1024, ' ')));
  runTask(RemoteEndpoints::start(store));
  logs.clear();
  EXPECT_FALSE(runTask(RemoteEndpoints::refresh()));
  EXPECT_EQ(
      logs,
      QStringList{"拉取域名列表失败：HttpException [badResponse]: 服务器的回答超过 1 MB，已丢弃"});
  EXPECT_EQ(ApiEndpoints::candidates(), production);
  EXPECT_FALSE(cached());
}

TEST_F(RemoteEndpointsTest, ACacheThatCannotBeUsedIsLoggedAndTheStartGoesOn) {
  SignedEndpointList forged = signedList(5, {kRemote});
  forged.payload.replace("remote-one", "remote-evil");
  struct Row {
    const char* name;
    QString stored;
    QString message;
  };
  const Row rows[] = {
      {"not JSON", "{broken", "读取域名列表缓存失败："},
      {"forged", QString::fromUtf8(bodyOf(forged)), "缓存域名列表验签失败，已丢弃"},
      {"http only", QString::fromUtf8(bodyOf(signedList(5, {"http://api.plain.example"}))), "缓存域名列表解析失败，已丢弃"},
  };
  // The service has nothing to offer, so whatever is applied in a row could only have come from
  // the cache.
  server.setDefaultResponse(Response::of(404, "{}"));
  for (const Row& row : rows) {
    reset();
    // Builds a new store and hooks and restores the production addresses, so that each row starts
    // as a fresh process would.
    SetUp();
    logs.clear();
    values.clear();
    values.insert(KeyValueEndpointListStore::kKey, row.stored);
    runTask(RemoteEndpoints::start(store));
    ASSERT_FALSE(logs.isEmpty()) << row.name;
    // The cache is read before the service is asked, so its message comes first; the failed fetch
    // may add lines after it. A prefix is enough because the "not JSON" message goes on with the
    // cause.
    EXPECT_TRUE(logs[0].startsWith(row.message)) << row.name << ": " << logs[0].toStdString();
    EXPECT_EQ(RemoteEndpoints::appliedVersion(), 0) << row.name;
    EXPECT_EQ(ApiEndpoints::candidates(), production) << row.name;
    // Ends the background refresh before the next row resets the state it works on.
    runTask(RemoteEndpoints::refresh());
  }
}

TEST_F(RemoteEndpointsTest, ASiteOverrideReadsFetchesAndAppliesNothing) {
  cache(signedList(5, {kRemote}));
  // Zeroed after the cache is filled, so that only lookups made by start() and refresh() count.
  reads = 0;
  const QString site = server.baseUrl().toString();
  // Any address list other than the production one counts as a site's own choice. It points at the
  // test server, so an unwanted request would arrive there and be seen.
  ApiEndpoints::configure({site});
  startAndSettle();
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(RemoteEndpoints::appliedVersion(), 0);
  EXPECT_EQ(ApiEndpoints::candidates(), QStringList{site});
  EXPECT_EQ(DownloadMirrors::roots(), DownloadMirrors::builtinRoots());
  // With no listener, a later switch between the site's addresses cannot start a fetch either.
  EXPECT_FALSE(ApiEndpoints::fallbackListener);
  EXPECT_TRUE(logs.isEmpty());
}

// The two minutes run on the fake clock and are measured from the start of the last fetch. The
// waits on the server are real time, and the 300 ms one is there to give an unwanted request the
// chance to show up.
TEST_F(RemoteEndpointsTest, AFallbackRefetchesOnlyWhenTheLastFetchBeganOverTwoMinutesAgo) {
  serve(signedList(1, {kRemote}));
  startAndSettle();
  ASSERT_EQ(server.requests().size(), 1);
  const QString first = ApiEndpoints::candidates().at(0), second = ApiEndpoints::candidates().at(1);

  clock.advanceMs(60'000);
  ApiEndpoints::markAlive(second);  // a later candidate takes over
  EXPECT_FALSE(server.waitForRequests(2, std::chrono::milliseconds(300))) << "60 s after the last fetch";

  clock.advanceMs(90'000);
  // Back to the first candidate, so that marking the second is again a move to a later one;
  // repeating the same candidate would be no fallback.
  ApiEndpoints::markAlive(first);
  ApiEndpoints::markAlive(second);
  EXPECT_TRUE(server.waitForRequests(2)) << "150 s after the last fetch";
  // Waits for the refetch under way by joining it, so the count stays at two and no fetch outlives
  // the test.
  runTask(RemoteEndpoints::refresh());
  EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(RemoteEndpointsTest, RefreshesDuringOneFetchShareIt) {
  serve(signedList(1, {kRemote}));
  runTask(RemoteEndpoints::start(store));  // its refresh is in flight now
  ApiEndpoints::markAlive(ApiEndpoints::candidates().at(1));
  ApiEndpoints::markAlive(ApiEndpoints::candidates().at(0));
  // The second fallback within the same fetch. Nothing has been awaited since start(), so the
  // request cannot have completed in between.
  ApiEndpoints::markAlive(ApiEndpoints::candidates().at(1));
  // True although this call sent nothing: those who join get the result of the shared fetch, which
  // applied version 1.
  EXPECT_TRUE(runTask(RemoteEndpoints::refresh()));
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(RemoteEndpointsTest, TheFirstRequestWaitsForItsGateAndAFallbackMeanwhileJoinsIt) {
  cache(signedList(5, {kRemote}));
  serve(signedList(6, {kRemote2}));
  launcher::OneShot frameDrawn;
  // The gate is a function returning a task, awaited before the first request. It holds frameDrawn
  // by reference, so the OneShot has to live until the task is done.
  runTask(RemoteEndpoints::start(store, 1, [&frameDrawn]() -> QCoro::Task<> { co_await frameDrawn.wait(); }));
  EXPECT_EQ(RemoteEndpoints::appliedVersion(), 5) << "the cache does not wait";

  // The cached list is already in use, so candidate 1 is a production address and marking it alive
  // is a fallback.
  ApiEndpoints::markAlive(ApiEndpoints::candidates().at(1));  // a fallback while the gate is shut
  EXPECT_FALSE(server.waitForRequests(1, std::chrono::milliseconds(300)));

  frameDrawn.set();
  // Returns true because version 6 replaces the cached 5 once the gate is open.
  EXPECT_TRUE(runTask(RemoteEndpoints::refresh()));
  EXPECT_EQ(server.requests().size(), 1) << "the fallback joined the waiting refresh";
  EXPECT_EQ(RemoteEndpoints::appliedVersion(), 6);

  // Only the first request waits.
  clock.advanceMs(150'000);
  // The new list has changed the candidates, so the first is marked again to make the next call a
  // fallback whatever was in use before. 150 s have passed on the fake clock, more than the two
  // minutes required.
  ApiEndpoints::markAlive(ApiEndpoints::candidates().at(0));
  ApiEndpoints::markAlive(ApiEndpoints::candidates().at(1));
  EXPECT_TRUE(server.waitForRequests(2));
}

TEST(RemoteEndpointsParseTest, KeepsHttpsUrlsOnceAndRejectsWhatIsNotAVersionedList) {
  struct Row {
    const char* name;
    QString payload;
    std::optional<QStringList> urls;
  };
  // In the first row the trailing slash is dropped, which makes the two https addresses equal, and
  // 7, the http address and the empty text are skipped: one address is left. A list with none left
  // is refused as a whole. The huge version is 2^64 - 1, beyond a signed 64-bit number, and must
  // be refused, not wrapped to -1.
  const Row rows[] = {
      {"duplicates and non-strings", R"({"version":2,"apiBaseUrls":["https://api.a.example/",7,"https://api.a.example","http://api.b.example",""]})",
       QStringList{"https://api.a.example"}},
      {"other keys ignored", R"({"note":"x","version":1,"apiBaseUrls":["https://api.a.example"]})", QStringList{"https://api.a.example"}},
      {"only http", R"({"version":2,"apiBaseUrls":["http://api.a.example"]})", std::nullopt},
      {"fractional version", R"({"version":2.5,"apiBaseUrls":["https://api.a.example"]})", std::nullopt},
      {"version zero", R"({"version":0,"apiBaseUrls":["https://api.a.example"]})", std::nullopt},
      {"negative version", R"({"version":-3,"apiBaseUrls":["https://api.a.example"]})", std::nullopt},
      {"huge version", R"({"version":18446744073709551615,"apiBaseUrls":["https://api.a.example"]})", std::nullopt},
      {"urls not an array", R"({"version":2,"apiBaseUrls":"https://api.a.example"})", std::nullopt},
      {"not an object", R"([2])", std::nullopt},
      {"not JSON", R"({"version":)", std::nullopt},
  };
  for (const Row& row : rows) {
    const std::optional<RemoteEndpoints::Parsed> parsed = RemoteEndpoints::_parse(row.payload);
    // Stops the test on a mismatch, so that inside the if below both optionals are known to hold a
    // list.
    ASSERT_EQ(parsed.has_value(), row.urls.has_value()) << row.name;
    if (parsed) {
      EXPECT_EQ(parsed->urls, *row.urls) << row.name;
    }
  }
}

}  // namespace
}  // namespace vantrel
