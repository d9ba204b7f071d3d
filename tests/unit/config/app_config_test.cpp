/*
 * Checks how the launcher picks its server addresses and folders. Addresses come from command-line
 * arguments, from config.json in the launcher folder and from built-in values;
 * loadRuntimeOverrides combines them, and apiCandidateUrls then gives the ordered list. The
 * fixture supplies the environment in which the file is written and read back. Because the loaded
 * settings are process-wide, a test that loads twice resets them in between. Folder paths are
 * derived from environment variables, which the last tests change or remove.
 */
#include "app/config/app_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/platform/folders.h"
#include "app/vantrel/api_endpoints.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/process_state.h"

namespace launcher {
namespace {

// Both values are read once, during static initialisation and so before a test can load overrides.
// They stay a fixed reference for the comparisons below.
const QString kPrimary = AppConfig::builtInPrimaryApiBaseUrl();
const QString kFallback = AppConfig::builtInFallbackApiBaseUrl();

struct NormalizeCase {
  const char* name;
  QString input;
  QString expected;
  friend void PrintTo(const NormalizeCase& row, std::ostream* out) { *out << row.name; }
};

class NormalizeUrl : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeUrl, KeepsTypedTextAndDropsOneFinalSlash) {
  EXPECT_EQ(AppConfig::_normalizeUrl(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeUrl,
    ::testing::Values(
        NormalizeCase{"SpacesAndSlash", "  https://api.shop.example/ ", "https://api.shop.example"},
        NormalizeCase{"TwoSlashesLoseOne", "https://h.example/api//", "https://h.example/api/"},
        NormalizeCase{"CaseAndPortKept", "HTTP://Host.Example:8080/Base", "HTTP://Host.Example:8080/Base"},
        NormalizeCase{"OtherScheme", "ftp://h.example", ""},
        NormalizeCase{"NoHost", "http:///path", ""},
        NormalizeCase{"NoScheme", "h.example/api", ""},
        NormalizeCase{"Blank", "   ", ""},
        NormalizeCase{"Garbage", "http://exa mple.com", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class AppConfigTest : public testsupport::LauncherFixture {
 protected:
  void writeOverride(const QByteArray& text) {
    // The launcher folder may not exist yet, and QFile does not create missing directories.
    QDir().mkpath(env.launcherRoot());
    QFile file(env.launcherRoot() + "/config.json");
    // A fatal assertion only leaves this helper; the calling test goes on. The file is closed when
    // the helper returns, so the text is on disk before the configuration is loaded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  QByteArray overrideBytes() {
    QFile file(env.launcherRoot() + "/config.json");
    // A file that cannot be opened gives an empty array, so the result does not tell a missing
    // file from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(AppConfigTest, FirstStartWritesTheTemplateAndUsesBuiltInUrls) {
  // No file has been written here, so this load has to create the template itself.
  AppConfig::loadRuntimeOverrides({});

  const QByteArray expected =
      "{\n"
      "  \"说明\": \"只在需要临时更换服务器地址时填 apiBaseUrl，例如 https://update.example.com 或 "
      "http://192.168.1.20:9090。留空表示使用软件内置地址。改完保存，重新打开启动器即可生效。\",\n"
      "  \"apiBaseUrl\": \"\",\n"
      "  \"apiFallbackUrls\": []\n"
      "}";
  // The comparison is byte for byte, so key order, indentation and the lack of a final newline all
  // count.
  EXPECT_EQ(overrideBytes(), expected);
  EXPECT_FALSE(AppConfig::runtimeApiBaseUrl().has_value());
  EXPECT_EQ(AppConfig::apiCandidateUrls(), QStringList({kPrimary, kFallback}));
  EXPECT_EQ(vantrel::ApiEndpoints::active(), kPrimary);

  // A second start reads the template back and changes nothing.
  testsupport::ProcessState::resetAppConfig();
  // The reset clears the settings held by the process while the file stays on disk, which makes
  // this load act like a new start that finds the template.
  AppConfig::loadRuntimeOverrides({});
  EXPECT_EQ(overrideBytes(), expected);
  EXPECT_EQ(AppConfig::apiCandidateUrls(), QStringList({kPrimary, kFallback}));
}

TEST_F(AppConfigTest, ArgumentWinsOverFileAndReplacesThePrimary) {
  writeOverride(R"({"apiBaseUrl": "https://file.example", "apiFallbackUrls": []})");
  // The argument goes through the same trimming as other addresses, losing its spaces and final
  // slash, and the unknown --other is passed over. It takes the place of the primary only: the
  // file lists no fallbacks, so the built-in one stays second.
  AppConfig::loadRuntimeOverrides({"--api=  https://arg.example/ ", "--other"});

  EXPECT_EQ(AppConfig::runtimeApiBaseUrl(), "https://arg.example");
  EXPECT_EQ(AppConfig::configuredBaseUrl(), "https://arg.example");
  EXPECT_EQ(AppConfig::apiCandidateUrls(), QStringList({"https://arg.example", kFallback}));
}

TEST_F(AppConfigTest, LaterValidArgumentWinsAndInvalidOnesLeaveRoomForTheFile) {
  AppConfig::loadRuntimeOverrides({"--api=https://one.example", "--api=https://two.example"});
  EXPECT_EQ(AppConfig::runtimeApiBaseUrl(), "https://two.example");

  // Without this reset, the address from the first half would still be in force and could hide a
  // failure to read the file.
  testsupport::ProcessState::resetAppConfig();
  writeOverride(R"({"apiBaseUrl": "http://10.0.0.5:9090/"})");
  // One argument has the wrong scheme and the other has no host, so neither counts and the address
  // in the file is used, without its final slash.
  AppConfig::loadRuntimeOverrides({"--api=ftp://bad.example", "--api=http://"});
  EXPECT_EQ(AppConfig::runtimeApiBaseUrl(), "http://10.0.0.5:9090");
}

struct OverrideFileCase {
  const char* name;
  QByteArray file;
  QStringList arguments;
  QStringList expectedCandidates;  // "P" and "F" stand for the built-in URLs
  friend void PrintTo(const OverrideFileCase& row, std::ostream* out) { *out << row.name; }
};

// AppConfigTest is already a gtest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second ::testing::Test base.
class OverrideFile : public AppConfigTest, public ::testing::WithParamInterface<OverrideFileCase> {};

TEST_P(OverrideFile, GivesTheCandidateList) {
  writeOverride(GetParam().file);
  AppConfig::loadRuntimeOverrides(GetParam().arguments);
  QStringList expected;
  for (const QString& url : GetParam().expectedCandidates) {
    // The markers are swapped for the real addresses here, so the table need not repeat the
    // built-in values.
    expected << (url == "P" ? kPrimary : url == "F" ? kFallback : url);
  }
  EXPECT_EQ(AppConfig::apiCandidateUrls(), expected);
  // The file is only ever written when it is missing.
  EXPECT_EQ(overrideBytes(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverrideFile,
    ::testing::Values(
        OverrideFileCase{"NotJson", "{ this is not json", {}, {"P", "F"}},
        OverrideFileCase{"NotAnObject", R"(["https://a.example"])", {}, {"P", "F"}},
        // Printing a value recurses once per level: nested this deep, the file is not read.
        OverrideFileCase{"NestedDeeperThanAnyOverride",
                         R"({"apiBaseUrl": "https://a.example", "apiFallbackUrls": )" + QByteArray(200000, '[') +
                             QByteArray(200000, ']') + "}",
                         {},
                         {"P", "F"}},
        OverrideFileCase{"EmptyBaseMeansBuiltIn", R"({"apiBaseUrl": ""})", {}, {"P", "F"}},
        OverrideFileCase{"NullBase", R"({"apiBaseUrl": null})", {}, {"P", "F"}},
        OverrideFileCase{"FallbacksAsCommaText",
                         R"({"apiFallbackUrls": "https://b.example/, https://c.example"})",
                         {},
                         {"P", "https://b.example", "https://c.example"}},
        OverrideFileCase{"FallbacksAsArrayWithJunk",
                         R"({"apiFallbackUrls": ["https://b.example", 7, null, "ftp://x", ""]})",
                         {},
                         {"P", "https://b.example"}},
        OverrideFileCase{"FallbacksOfWrongTypeIgnored", R"({"apiFallbackUrls": {"a": 1}})", {}, {"P", "F"}},
        OverrideFileCase{"MalformedFallbacksKeepTheBase",
                         R"({"apiBaseUrl": "https://a.example", "apiFallbackUrls": 12})",
                         {},
                         {"https://a.example", "F"}},
        OverrideFileCase{"SameUrlTwiceOnceFirst",
                         R"({"apiBaseUrl": "https://a.example/", "apiFallbackUrls": ["https://a.example", "https://b.example"]})",
                         {},
                         {"https://a.example", "https://b.example"}},
        OverrideFileCase{"ArgumentKeepsFileFallbacks",
                         R"({"apiBaseUrl": "https://file.example", "apiFallbackUrls": "https://b.example"})",
                         {"--api=https://arg.example"},
                         {"https://arg.example", "https://b.example"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppConfigTest, PathsFollowTheEnvironment) {
  const QString base = env.localAppData();
  EXPECT_EQ(AppConfig::launcherRoot(), base + "/TarvoLauncher");
  EXPECT_EQ(AppConfig::appRoot(), base + "/pellamy");
  EXPECT_EQ(AppConfig::appExecutable(), base + "/pellamy/pellamy.exe");
  EXPECT_EQ(AppConfig::tempDir(), base + "/TarvoLauncher/temp/pellamy");
  EXPECT_EQ(AppConfig::overrideConfigPath(), base + "/TarvoLauncher/config.json");

  // With LOCALAPPDATA gone, the base folder is built from USERPROFILE by adding AppData/Local.
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("USERPROFILE", QByteArray("/profiles/kasse"));
  EXPECT_EQ(AppConfig::launcherRoot(), "/profiles/kasse/AppData/Local/TarvoLauncher");
}

TEST_F(AppConfigTest, WithoutAnyBaseFolderPathsFailAndOverridesAreSkipped) {
  // All four variables have to go, since one that remained could still supply a base folder.
  for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "XDG_DATA_HOME", "HOME"}) env.set(name, std::nullopt);
  EXPECT_THROW(AppConfig::launcherRoot(), folders::FolderUnavailable);

  // Loading must not let the folder exception escape. The file is left out, but the argument needs
  // no folder and still applies.
  AppConfig::loadRuntimeOverrides({"--api=https://arg.example"});
  EXPECT_EQ(AppConfig::apiCandidateUrls(), QStringList({"https://arg.example", kFallback}));
}

TEST_F(AppConfigTest, LiveBaseUrlFollowsTheActiveEndpoint) {
  AppConfig::loadRuntimeOverrides({"--api=https://arg.example"});
  EXPECT_EQ(AppConfig::liveBaseUrl(), "https://arg.example");
  // Marking another endpoint alive changes the live address only. The configured one keeps what
  // the argument gave, so the two must not be used interchangeably.
  vantrel::ApiEndpoints::markAlive(kFallback);
  EXPECT_EQ(AppConfig::liveBaseUrl(), kFallback);
  EXPECT_EQ(AppConfig::configuredBaseUrl(), "https://arg.example");
}

}  // namespace
}  // namespace launcher
