/*
 * Checks, without any network, how mirror roots are derived from API base URLs, how a host is
 * matched to a root, and how a download URL is turned into an ordered list of candidates. Roots
 * come from configureRoots() with the built-in ones after them; a root marked alive goes to the
 * front, and failing that the root of the active API base URL does. Roots, preference and active
 * URL are shared by the whole process, so the fixtures reset them around each test. Expected
 * values for the built-in roots are worked out from the build settings.
 */
#include "app/vantrel/download_mirrors.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <optional>

#include "app/vantrel/api_endpoints.h"
#include "build_settings.h"
#include "tests/support/qt_printers.h"
#include "tests/support/process_state.h"

namespace vantrel {
namespace {

QString rootOfSetting(const char* baseUrl) {
  QString host = QUrl(QString::fromUtf8(baseUrl)).host();
  if (host.startsWith("api.")) host.remove(0, 4);
  return host;
}

// Derived instead of written out, so the expectations follow the build settings when those change.
const QString kPrimaryRoot = rootOfSetting(buildsettings::kPrimaryApiBaseUrl);
const QString kFallbackRoot = rootOfSetting(buildsettings::kFallbackApiBaseUrl);

class DownloadMirrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Used on both sides of a test, so neither an earlier test nor this one can leave roots or a
  // preference behind.
  static void reset() {
    ApiEndpoints::configure({});
    testsupport::ProcessState::resetDownloadMirrors();
  }
};

// Names each parameterised test after its row, so row names must be unique within a suite and made
// of letters, digits and underscores.
template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

TEST_F(DownloadMirrorsTest, StartsWithTheBuiltInRootsAndNoPreference) {
  // Were the two equal, a list without repeats would hold one root, and the expectations that name
  // both would make no sense.
  ASSERT_NE(kPrimaryRoot, kFallbackRoot);
  EXPECT_EQ(DownloadMirrors::roots(), QStringList({kPrimaryRoot, kFallbackRoot}));
  EXPECT_EQ(DownloadMirrors::preferred(), std::nullopt);
}

struct ConfigureRootsRow {
  std::string name;
  QStringList baseUrls;
  // Only the roots the base URLs add; the test appends the built-in ones itself.
  QStringList rootsBeforeBuiltIns;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class ConfigureRootsTest : public DownloadMirrorsTest,
                           public ::testing::WithParamInterface<ConfigureRootsRow> {};

TEST_P(ConfigureRootsTest, DerivesRootsFromApiHostsThenBuiltIns) {
  DownloadMirrors::configureRoots(GetParam().baseUrls);
  EXPECT_EQ(DownloadMirrors::roots(),
            GetParam().rootsBeforeBuiltIns + QStringList({kPrimaryRoot, kFallbackRoot}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigureRootsTest,
    ::testing::Values(ConfigureRootsRow{"Empty", {}, {}},
                      ConfigureRootsRow{"HostsWithoutApiLabel",
                                        {"https://www.shop.example", "https://shop.example/api",
                                         "https://apix.shop.example"},
                                        {}},
                      ConfigureRootsRow{"ApiHostsInOrderLowerCased",
                                        {"https://api.b.example/v1", "http://API.A.Example:8080"},
                                        {"b.example", "a.example"}},
                      ConfigureRootsRow{"SameRootOnce",
                                        {"https://api.b.example", "http://api.b.example:8080/x"},
                                        {"b.example"}},
                      ConfigureRootsRow{"ApiAndSingleLabelGivesNoRoot",
                                        {"https://api.example", "https://api.", "https://api"},
                                        {}},
                      ConfigureRootsRow{
                          "UnparsableSkipped", {"https://api.a b.example", "not a url", ""}, {}}),
    rowName<ConfigureRootsRow>);

// A root keeps the place where it first appears, so the built-in one named here moves ahead of
// c.example and is not added again at the end.
TEST_F(DownloadMirrorsTest, BuiltInRootFromBaseUrlsIsNotRepeated) {
  DownloadMirrors::configureRoots({"https://api." + kFallbackRoot, "https://api.c.example"});
  EXPECT_EQ(DownloadMirrors::roots(), QStringList({kFallbackRoot, "c.example", kPrimaryRoot}));
}

struct RootOfRow {
  std::string name;
  QString host;
  // Empty when the host belongs to no root.
  std::optional<QString> expected;
};

class RootOfTest : public DownloadMirrorsTest, public ::testing::WithParamInterface<RootOfRow> {
 protected:
  void SetUp() override {
    // The base has to run first: its reset would wipe the roots configured below.
    DownloadMirrorsTest::SetUp();
    // The longest root sits between shorter ones, so neither the first nor the last match is it.
    DownloadMirrors::configureRoots({"https://api.eu.shop.example",
                                     "https://api.cdn.eu.shop.example",
                                     "https://api.shop.example"});
  }
};

TEST_P(RootOfTest, GivesTheLongestRootTheHostBelongsTo) {
  EXPECT_EQ(DownloadMirrors::_rootOf(GetParam().host), GetParam().expected);
}

// A host matches when it equals a root or ends in a dot and the root. So "myshop.example" does not
// belong to "shop.example", while "dl.cdn.shop.example" does, as "cdn.eu.shop.example" is a
// different domain. "dl.cdn.eu.shop.example" fits all three roots and gets the longest.
INSTANTIATE_TEST_SUITE_P(
    Rows, RootOfTest,
    ::testing::Values(RootOfRow{"RootItself", "shop.example", "shop.example"},
                      RootOfRow{"Subdomain", "dl.cdn.shop.example", "shop.example"},
                      RootOfRow{"LongerRootWins", "dl.eu.shop.example", "eu.shop.example"},
                      RootOfRow{"LongestOfThree", "dl.cdn.eu.shop.example", "cdn.eu.shop.example"},
                      RootOfRow{"LetterCase", "DL.Shop.Example", "shop.example"},
                      RootOfRow{"SameLettersWithoutDot", "myshop.example", std::nullopt},
                      RootOfRow{"UnknownDomain", "dl.other.example", std::nullopt},
                      RootOfRow{"Empty", "", std::nullopt}),
    rowName<RootOfRow>);

TEST_F(DownloadMirrorsTest, UrlOutsideKnownRootsIsTheOnlyCandidate) {
  // The second one contains a known root, but its host ends in another domain. The last three have
  // no host to match. Each must come back character for character, with its percent-encoding.
  const QStringList outsiders = {"https://cdn.unknown.example/pkg.zip?sig=A%2B1",
                                 "https://" + kPrimaryRoot + ".evil.example/pkg.zip", "not a url",
                                 "file:///tmp/pkg.zip", ""};
  for (const QString& url : outsiders) {
    EXPECT_EQ(DownloadMirrors::candidatesFor(url), QStringList({url})) << url.toStdString();
  }
}

TEST_F(DownloadMirrorsTest, CandidatesFollowRootOrderAndKeepEverythingButTheRoot) {
  DownloadMirrors::configureRoots({"https://api.a.example", "https://api.b.example"});

  // Only the root is exchanged. Decoding "%2F" would turn one path segment into two, and decoding
  // "%2B" would change the query value, so both have to stay encoded.
  EXPECT_EQ(DownloadMirrors::candidatesFor("https://dl.a.example:8443/p/a%2Fb.zip?t=A%2B1#f"),
            QStringList({"https://dl.a.example:8443/p/a%2Fb.zip?t=A%2B1#f",
                         "https://dl.b.example:8443/p/a%2Fb.zip?t=A%2B1#f",
                         "https://dl." + kPrimaryRoot + ":8443/p/a%2Fb.zip?t=A%2B1#f",
                         "https://dl." + kFallbackRoot + ":8443/p/a%2Fb.zip?t=A%2B1#f"}));
  // Here the host is the bare root with nothing before it. The URL names b.example, yet a.example
  // comes first: the order is that of the roots, not of the URL given.
  EXPECT_EQ(DownloadMirrors::candidatesFor("https://user@b.example/x.zip"),
            QStringList({"https://user@a.example/x.zip", "https://user@b.example/x.zip",
                         "https://user@" + kPrimaryRoot + "/x.zip",
                         "https://user@" + kFallbackRoot + "/x.zip"}));
}

TEST_F(DownloadMirrorsTest, ActiveBaseUrlChoosesTheFirstRootWhenNoneIsPreferred) {
  DownloadMirrors::configureRoots({"https://api.a.example", "https://api.b.example"});
  // The path "/api" does not matter; the host leads to b.example, which moves to the front while
  // the other roots keep their order.
  ApiEndpoints::configure({"https://api.b.example/api"});

  const QStringList candidates = DownloadMirrors::candidatesFor("https://dl.a.example/x.zip");

  ASSERT_EQ(candidates.size(), 4);
  EXPECT_EQ(candidates.at(0), "https://dl.b.example/x.zip");
  EXPECT_EQ(candidates.at(1), "https://dl.a.example/x.zip");
}

TEST_F(DownloadMirrorsTest, MarkAliveMakesTheRootPreferredOverTheActiveBaseUrl) {
  DownloadMirrors::configureRoots({"https://api.a.example", "https://api.b.example"});
  ApiEndpoints::configure({"https://api.a.example"});

  // Any URL on a root's domain will do, an API address as well as a download. The fallback root
  // moves from last place to first, ahead of a.example, which the active base URL would otherwise
  // put there.
  DownloadMirrors::markAlive("https://api." + kFallbackRoot + "/api");
  EXPECT_EQ(DownloadMirrors::preferred(), kFallbackRoot);
  EXPECT_EQ(DownloadMirrors::_orderedRoots(),
            QStringList({kFallbackRoot, "a.example", "b.example", kPrimaryRoot}));

  DownloadMirrors::markAlive("https://api.unknown.example");
  DownloadMirrors::markAlive("not a url");
  EXPECT_EQ(DownloadMirrors::preferred(), kFallbackRoot) << "unknown hosts leave it alone";
}

TEST_F(DownloadMirrorsTest, PreferredRootIsClearedOnlyWhenItLeavesTheRoots) {
  DownloadMirrors::configureRoots({"https://api.a.example", "https://api.b.example"});
  DownloadMirrors::markAlive("https://dl.b.example/x.zip");

  // b.example is still in the new list, though in another place, so the preference is kept. The
  // next call drops it from the list, and the preference goes with it.
  DownloadMirrors::configureRoots({"https://api.c.example", "https://api.b.example"});
  EXPECT_EQ(DownloadMirrors::preferred(), QString("b.example"));

  DownloadMirrors::configureRoots({"https://api.a.example"});
  EXPECT_EQ(DownloadMirrors::preferred(), std::nullopt);
  // With no preference and no active base URL left, the configured order applies again.
  EXPECT_EQ(DownloadMirrors::candidatesFor("https://dl.a.example/x.zip").first(),
            "https://dl.a.example/x.zip");
}

TEST_F(DownloadMirrorsTest, BuiltInPreferredRootSurvivesReturnToBuiltIns) {
  DownloadMirrors::markAlive(QString::fromUtf8(buildsettings::kPrimaryApiBaseUrl));
  // An empty list still leaves the built-in roots, and the preferred one is among them.
  DownloadMirrors::configureRoots({});
  EXPECT_EQ(DownloadMirrors::preferred(), kPrimaryRoot);
}

}  // namespace
}  // namespace vantrel
