/*
 * Checks how the launcher keeps its list of API base URLs and chooses among them. Configured texts
 * are normalised, duplicates are dropped, and one candidate is active. Reporting a candidate as
 * alive makes it active, steers the download mirrors to the same root, and notifies a listener
 * when a later candidate takes over. Further tables cover finding the candidate a request belongs
 * to and moving a URL from one base to another. The last tests compare the production hosts with
 * the build settings.
 */
#include "app/vantrel/api_endpoints.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <optional>

#include "app/vantrel/download_mirrors.h"
#include "app/vantrel/production_endpoints.h"
#include "build_settings.h"
#include "tests/support/qt_printers.h"
#include "tests/support/process_state.h"

namespace vantrel {
namespace {

// The endpoint set and the mirrors are process-wide; every test starts from a fresh process.
class ApiEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Runs before and after each test, so state neither arrives from an earlier test nor leaks into
  // a later one. The listener has to be cleared because tests install lambdas that hold a
  // reference to a local counter, which is gone once the test body returns.
  static void reset() {
    ApiEndpoints::configure({});
    ApiEndpoints::fallbackListener = nullptr;
    testsupport::ProcessState::resetDownloadMirrors();
  }
};

// Supplies the readable test name for each row type here. GoogleTest needs these names to be
// unique within a suite and made of letters, digits or underscores, so a new row must follow that.
template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

struct NormalizeRow {
  std::string name;
  QString input;
  QString expected;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeRow> {};

// An empty result is how normalize reports a rejected input; there is no separate error value.
TEST_P(NormalizeTest, GivesTrimmedTextOrEmpty) {
  EXPECT_EQ(ApiEndpoints::normalize(GetParam().input), GetParam().expected);
}

// Blanks and slashes have to be stripped from the end repeatedly. For "/api/ /\t/ " one trim
// followed by one removal of slashes would stop at "/api/ /\t". Apart from the ends the text stays
// as typed, including letter case, an explicit port and the query.
INSTANTIATE_TEST_SUITE_P(
    Rows, NormalizeTest,
    ::testing::Values(NormalizeRow{"EveryTrailingSlashRemoved", "https://a.example/api///",
                                   "https://a.example/api"},
                      NormalizeRow{"BlanksBetweenTrailingSlashesRemoved", "https://a.example/api/ /\t/ ",
                                   "https://a.example/api"},
                      NormalizeRow{"NothingElseRewritten", "  HTTPS://A.Example:443/Api?Q=1 \t",
                                   "HTTPS://A.Example:443/Api?Q=1"},
                      NormalizeRow{"PlainHttpAccepted", "http://10.0.0.5:8080",
                                   "http://10.0.0.5:8080"},
                      NormalizeRow{"FtpRejected", "ftp://a.example/api", ""},
                      NormalizeRow{"NoSchemeRejected", "a.example/api", ""},
                      NormalizeRow{"EmptyHostRejected", "https:///api", ""},
                      NormalizeRow{"SchemeOnlyRejected", "https://", ""},
                      NormalizeRow{"UnparsableRejected", "https://a b.example", ""},
                      NormalizeRow{"BlankRejected", "   ", ""}),
    rowName<NormalizeRow>);

struct ConfigureRow {
  std::string name;
  QStringList inputs;
  QStringList expected;
};

class ConfigureIdentityTest : public ApiEndpointsTest,
                              public ::testing::WithParamInterface<ConfigureRow> {};

// The first spelling is kept as the candidate's text, and later equivalents are dropped without
// changing it.
TEST_P(ConfigureIdentityTest, KeepsFirstSpellingOfEachCandidate) {
  ApiEndpoints::configure(GetParam().inputs);
  EXPECT_EQ(ApiEndpoints::candidates(), GetParam().expected);
}

// Two inputs are the same candidate when scheme, host, effective port and path agree. Scheme and
// host ignore letter case, a missing port equals the scheme's default, and the query is left out.
// The path is compared exactly, so "/API" and "/api" are two candidates. https without a port and
// http on 443 share a port number but still differ by scheme.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigureIdentityTest,
    ::testing::Values(ConfigureRow{"HostLetterCase",
                                   {"https://API.Example.com/v1", "https://api.example.com/v1"},
                                   {"https://API.Example.com/v1"}},
                      ConfigureRow{"ExplicitHttpsDefaultPort",
                                   {"https://a.example", "https://a.example:443"},
                                   {"https://a.example"}},
                      ConfigureRow{"ExplicitHttpDefaultPortFirst",
                                   {"http://a.example:80/api", "http://a.example/api"},
                                   {"http://a.example:80/api"}},
                      ConfigureRow{"TrailingSlash",
                                   {"https://a.example/api//", "https://a.example/api"},
                                   {"https://a.example/api"}},
                      ConfigureRow{"SchemeLetterCase",
                                   {"HTTPS://a.example", "https://a.example"},
                                   {"HTTPS://a.example"}},
                      ConfigureRow{"QueryDoesNotCount",
                                   {"https://a.example/api?x=1", "https://a.example/api?y=2"},
                                   {"https://a.example/api?x=1"}},
                      ConfigureRow{"OtherPortIsAnotherCandidate",
                                   {"https://a.example", "https://a.example:8443"},
                                   {"https://a.example", "https://a.example:8443"}},
                      ConfigureRow{"OtherSchemeOnSamePortIsAnotherCandidate",
                                   {"https://a.example", "http://a.example:443"},
                                   {"https://a.example", "http://a.example:443"}},
                      ConfigureRow{"PathLetterCaseCounts",
                                   {"https://a.example/API", "https://a.example/api"},
                                   {"https://a.example/API", "https://a.example/api"}},
                      ConfigureRow{"RejectedInputsSkipped",
                                   {"ftp://a.example", "a.example/api", "https:///api", "", "  ",
                                    " https://b.example/ ", "https://c.example"},
                                   {"https://b.example", "https://c.example"}}),
    rowName<ConfigureRow>);

TEST_F(ApiEndpointsTest, EmptySetHasNoActiveAndNoOrder) {
  // The sole input is rejected by its scheme, so a non-empty argument can still leave the set
  // empty. Callers then get no active candidate and an empty attempt order.
  ApiEndpoints::configure({"ftp://a.example"});
  EXPECT_TRUE(ApiEndpoints::candidates().isEmpty());
  EXPECT_EQ(ApiEndpoints::active(), std::nullopt);
  EXPECT_TRUE(ApiEndpoints::attemptOrder().isEmpty());
}

TEST_F(ApiEndpointsTest, KeepActiveFollowsTheActiveCandidateToItsNewIndex) {
  ApiEndpoints::configure({"https://a.example", "https://b.example", "https://c.example"});
  ApiEndpoints::markAlive("https://b.example");

  // Another spelling of the same base URL still counts as the active one.
  ApiEndpoints::configure({"https://c.example", "https://B.example:443/", "https://a.example"},
                          /*keepActive=*/true);

  // The active text is the spelling from the new list, less its trailing slash, not the one passed
  // to markAlive.
  EXPECT_EQ(ApiEndpoints::active(), QString("https://B.example:443"));
  // After the active candidate the others keep their configured order: c comes before a, where
  // wrapping round from the active position would put a first.
  EXPECT_EQ(ApiEndpoints::attemptOrder(),
            QStringList({"https://B.example:443", "https://c.example", "https://a.example"}));
}

TEST_F(ApiEndpointsTest, KeepActiveFallsBackToFirstWhenActiveIsGone) {
  ApiEndpoints::configure({"https://a.example", "https://b.example", "https://c.example"});
  ApiEndpoints::markAlive("https://c.example");

  // Candidate c was active and is missing from the new list, so d becomes active because it comes
  // first. That a appears in both lists gives it no preference.
  ApiEndpoints::configure({"https://d.example", "https://a.example"}, /*keepActive=*/true);

  EXPECT_EQ(ApiEndpoints::active(), QString("https://d.example"));
}

TEST_F(ApiEndpointsTest, ConfigureWithoutKeepActiveMakesFirstActive) {
  ApiEndpoints::configure({"https://a.example", "https://b.example"});
  ApiEndpoints::markAlive("https://b.example");

  // The list is the same as before, yet the choice of b is lost: without keepActive each configure
  // call starts again at the first candidate.
  ApiEndpoints::configure({"https://a.example", "https://b.example"});

  EXPECT_EQ(ApiEndpoints::active(), QString("https://a.example"));
}

TEST_F(ApiEndpointsTest, MarkAliveOfLaterCandidateTakesOverAndNotifiesOnce) {
  ApiEndpoints::configure({"https://api.first.example", "https://api.second.example"});
  DownloadMirrors::configureRoots(ApiEndpoints::candidates());
  int notified = 0;
  ApiEndpoints::fallbackListener = [&notified] { ++notified; };

  // Candidates are looked up by identity, not by text, so the upper-case scheme, the default port
  // and the slash still find the second one. The active value remains the configured spelling.
  ApiEndpoints::markAlive("HTTPS://API.Second.example:443/");
  EXPECT_EQ(ApiEndpoints::active(), QString("https://api.second.example"));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(DownloadMirrors::preferred(), QString("second.example"));

  ApiEndpoints::markAlive("https://api.second.example");
  EXPECT_EQ(notified, 1) << "confirming the active candidate is no takeover";

  // Going back to the first candidate moves the active value and the mirrors but does not call the
  // listener, which reports fallbacks alone.
  ApiEndpoints::markAlive("https://api.first.example");
  EXPECT_EQ(ApiEndpoints::active(), QString("https://api.first.example"));
  EXPECT_EQ(notified, 1) << "returning to the first candidate is no takeover";
  EXPECT_EQ(DownloadMirrors::preferred(), QString("first.example"));

  // The second candidate takes over again after the return to the first, so this counts as a new
  // fallback. Notification is once per takeover, not once per process.
  ApiEndpoints::markAlive("https://api.second.example");
  EXPECT_EQ(notified, 2);
}

TEST_F(ApiEndpointsTest, MarkAliveWithoutListenerStillMovesActive) {
  ApiEndpoints::configure({"https://a.example", "https://b.example"});
  // The fixture has set the listener to null, so markAlive has to check it before calling.
  ApiEndpoints::markAlive("https://b.example");
  EXPECT_EQ(ApiEndpoints::active(), QString("https://b.example"));
}

TEST_F(ApiEndpointsTest, MarkAliveOfNonCandidateChangesNothing) {
  ApiEndpoints::configure({"https://api.first.example", "https://api.second.example/v1"});
  // The stranger's root is known to the mirrors, so telling them would show.
  DownloadMirrors::configureRoots({"https://api.first.example", "https://api.stranger.example"});
  int notified = 0;
  ApiEndpoints::fallbackListener = [&notified] { ++notified; };

  // Each entry misses the candidates in a different way: another host, another path, another port,
  // another scheme, and text that is no URL at all.
  const QStringList strangers = {"https://api.stranger.example", "https://api.second.example/v2",
                                 "https://api.second.example:8443/v1",
                                 "ftp://api.second.example/v1", "not a url"};
  for (const QString& url : strangers) {
    ApiEndpoints::markAlive(url);
    EXPECT_EQ(ApiEndpoints::active(), QString("https://api.first.example")) << url.toStdString();
  }
  EXPECT_EQ(notified, 0);
  // The preference stays unset, not merely unchanged at the first root, which shows that the
  // mirrors were never told.
  EXPECT_EQ(DownloadMirrors::preferred(), std::nullopt);
}

TEST_F(ApiEndpointsTest, AttemptOrderStartsWithActiveThenConfiguredOrder) {
  ApiEndpoints::configure({"https://a.example", "https://b.example", "https://c.example"});
  EXPECT_EQ(ApiEndpoints::attemptOrder(),
            QStringList({"https://a.example", "https://b.example", "https://c.example"}));

  // With c alive it moves to the front, while a and b keep their places relative to each other.
  ApiEndpoints::markAlive("https://c.example");
  EXPECT_EQ(ApiEndpoints::attemptOrder(),
            QStringList({"https://c.example", "https://a.example", "https://b.example"}));
}

struct CandidateOfRow {
  std::string name;
  QString uri;
  std::optional<QString> expected;
};

class CandidateOfTest : public ApiEndpointsTest,
                        public ::testing::WithParamInterface<CandidateOfRow> {
 protected:
  // The base SetUp must run first, since its reset empties the candidate set and would undo this
  // configure call. The first two candidates overlap on purpose: a request under "/api" on
  // one.example lies under both.
  void SetUp() override {
    ApiEndpointsTest::SetUp();
    ApiEndpoints::configure({"https://one.example", "https://one.example/api",
                             "https://two.example/api", "http://three.example:8080/base"});
  }
};

TEST_P(CandidateOfTest, FindsTheBaseUrlTheRequestLiesUnder) {
  EXPECT_EQ(ApiEndpoints::candidateOf(QUrl(GetParam().uri)), GetParam().expected);
}

// Scheme, host and effective port must match, and the request path must equal the base path or
// continue it at a slash. So "/api/x" lies under "/api", but "/apix" does not. When several
// candidates fit, the earlier one wins even if a later one is more specific. A request without
// scheme or host belongs to none.
INSTANTIATE_TEST_SUITE_P(
    Rows, CandidateOfTest,
    ::testing::Values(
        CandidateOfRow{"EarlierOverlappingCandidateWins", "https://one.example/api/check",
                       "https://one.example"},
        CandidateOfRow{"UnderPath", "https://two.example/api/launcher/checkUpdate?x=1",
                       "https://two.example/api"},
        CandidateOfRow{"EqualPath", "https://two.example/api", "https://two.example/api"},
        CandidateOfRow{"PathPrefixWithoutBoundary", "https://two.example/apix", std::nullopt},
        CandidateOfRow{"PathAbove", "https://two.example/", std::nullopt},
        CandidateOfRow{"OtherPort", "https://two.example:8443/api/x", std::nullopt},
        CandidateOfRow{"ExplicitDefaultPort", "https://two.example:443/api/x",
                       "https://two.example/api"},
        CandidateOfRow{"HostLetterCase", "https://TWO.Example/api/x", "https://two.example/api"},
        CandidateOfRow{"OtherScheme", "http://two.example/api/x", std::nullopt},
        CandidateOfRow{"NonDefaultPort", "http://three.example:8080/base/y",
                       "http://three.example:8080/base"},
        CandidateOfRow{"NoScheme", "//two.example/api/x", std::nullopt},
        CandidateOfRow{"NoHost", "https:///api/x", std::nullopt},
        CandidateOfRow{"UnknownHost", "https://four.example/api", std::nullopt}),
    rowName<CandidateOfRow>);

struct RebaseRow {
  std::string name;
  QString url;
  QString from;
  QString to;
  std::optional<QString> expected;
};

// Needs no reset between rows, because rebase is given the URL and both bases as arguments and
// these rows configure no candidates.
class RebaseTest : public ::testing::TestWithParam<RebaseRow> {};

TEST_P(RebaseTest, MovesTheUrlBetweenBases) {
  const RebaseRow& row = GetParam();
  EXPECT_EQ(ApiEndpoints::rebase(row.url, row.from, row.to), row.expected);
}

// The path of the old base is cut off and the rest is appended to the new one: "/api/x" less
// "/api" leaves "/x", and after "/v2" that gives "/v2/x". Scheme, host and port come from the
// target, while user info, query and fragment come from the URL. Escapes must survive: decoding
// "a%2Fb" would turn one path segment into two, and decoding "%26" would split a query value.
// There is no result when the URL is not under the old base or the target cannot be parsed.
INSTANTIATE_TEST_SUITE_P(
    Rows, RebaseTest,
    ::testing::Values(RebaseRow{"ToBaseWithoutPathKeepsQuery",
                                "https://one.example/api/x?b=2&a=x%26y", "https://one.example/api",
                                "https://two.example", "https://two.example/x?b=2&a=x%26y"},
                      RebaseRow{"DefaultPortNotWritten", "https://one.example:443/api/x",
                                "https://one.example/api", "https://two.example:443/v2",
                                "https://two.example/v2/x"},
                      RebaseRow{"OtherPortWritten", "https://one.example/api/x",
                                "https://one.example", "http://three.example:8080",
                                "http://three.example:8080/api/x"},
                      RebaseRow{"UserInfoAndFragmentKept", "https://user@one.example/api/x#part",
                                "https://one.example/api", "https://two.example",
                                "https://user@two.example/x#part"},
                      RebaseRow{"EncodedSlashKept", "https://one.example/api/a%2Fb",
                                "https://one.example/api", "https://two.example/v2",
                                "https://two.example/v2/a%2Fb"},
                      RebaseRow{"BaseItself", "https://one.example/api", "https://one.example/api",
                                "https://two.example/v2", "https://two.example/v2"},
                      RebaseRow{"NotUnderFromBase", "https://one.example/apix",
                                "https://one.example/api", "https://two.example", std::nullopt},
                      RebaseRow{"OtherHost", "https://four.example/api/x",
                                "https://one.example/api", "https://two.example", std::nullopt},
                      RebaseRow{"UnparsableTarget", "https://one.example/api/x",
                                "https://one.example/api", "https://two example", std::nullopt}),
    rowName<RebaseRow>);

// Order matters here, because the first base URL configured becomes the active one and the second
// is the fallback.
TEST(ProductionEndpointsTest, BaseUrlsAreTheBuildSettingsInOrder) {
  EXPECT_EQ(ProductionEndpoints::baseUrls(),
            QStringList({buildsettings::kPrimaryApiBaseUrl, buildsettings::kFallbackApiBaseUrl}));
}

TEST(ProductionEndpointsTest, RecognisesOnlyTheProductionHosts) {
  for (const char* base : {buildsettings::kPrimaryApiBaseUrl, buildsettings::kFallbackApiBaseUrl}) {
    // The hosts are derived from the build settings, so the test holds for whatever URLs are built
    // in. An empty host would make the checks below meaningless, hence the ASSERT.
    const QString host = QUrl(QString::fromUtf8(base)).host();
    ASSERT_FALSE(host.isEmpty()) << base;
    EXPECT_TRUE(ProductionEndpoints::isProductionHost(host)) << base;
    EXPECT_TRUE(ProductionEndpoints::isProductionHost("  " + host.toUpper() + "\t")) << base;
    // The whole host name has to match. A prefix, a suffix that turns it into a subdomain of
    // another domain, and a full URL in place of a host are each refused.
    EXPECT_FALSE(ProductionEndpoints::isProductionHost("x" + host)) << base;
    EXPECT_FALSE(ProductionEndpoints::isProductionHost(host + ".evil.example")) << base;
    EXPECT_FALSE(ProductionEndpoints::isProductionHost(QString::fromUtf8(base))) << base;
  }
  // Blanks are trimmed before comparing, so both inputs end up empty, and an empty host must not
  // count as production.
  EXPECT_FALSE(ProductionEndpoints::isProductionHost(""));
  EXPECT_FALSE(ProductionEndpoints::isProductionHost("   "));
}

}  // namespace
}  // namespace vantrel
