/*
 * Checks how update offers and the server's answer around them are read from JSON and written
 * back. fromJson turns a parsed value into a record or throws a FormatFailure naming the offending
 * key, and toJson writes ordered JSON that reads back as an equal record. Most tests take one
 * complete record, change or remove a single key and read it again, so a failure can be traced to
 * that key. The response tests repeat this one level up, with the record nested inside.
 */
#include "app/models/version_info.h"

#include <gtest/gtest.h>

#include "app/platform/failure.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

using nlohmann::json;

// Returned by value, so each test edits its own copy. It has every key except delta. The %2B in
// the address is the encoded plus sign of the version key 2.1.0+7.
json fullRecord() {
  return json::parse(R"({
    "version": "2.1.0",
    "buildNumber": "7",
    "downloadUrl": "https://api.example.cn/packages/pellamy/2.1.0%2B7/pellamy.zip",
    "fileSize": 5242880,
    "releaseNotes": "修复若干问题",
    "releaseDate": "2026-01-15T08:30:00Z",
    "forceUpdate": true,
    "checksum": "ABCDEF0123",
    "targetApp": "pellamy",
    "minSupportedVersion": "2.0.0"
  })");
}

// The FormatFailure's message, or a note that nothing was thrown.
template <typename Read>
QString formatFailureOf(Read read) {
  // Only FormatFailure is caught; an exception of another type, such as one from the JSON library,
  // escapes and fails the test.
  try {
    read();
  } catch (const FormatFailure& failure) {
    return failure.message();
  }
  // Holds no quoted key, so a search for one in the result also fails when nothing was thrown.
  return QStringLiteral("<no FormatFailure>");
}

TEST(VersionInfoTest, ReadsEveryField) {
  const VersionInfo info = VersionInfo::fromJson(fullRecord());
  EXPECT_EQ(info.version, "2.1.0");
  EXPECT_EQ(info.buildNumber, "7");
  EXPECT_EQ(info.downloadUrl, "https://api.example.cn/packages/pellamy/2.1.0%2B7/pellamy.zip");
  EXPECT_EQ(info.fileSize, 5242880);
  EXPECT_EQ(info.releaseNotes, "修复若干问题");
  EXPECT_EQ(info.releaseDate, "2026-01-15T08:30:00Z");
  EXPECT_TRUE(info.forceUpdate);
  EXPECT_EQ(info.checksum, "ABCDEF0123");
  EXPECT_EQ(info.targetApp, "pellamy");
  EXPECT_EQ(info.minSupportedVersion, "2.0.0");
  EXPECT_EQ(info.versionKey(), "2.1.0+7");
}

// A delta is only a shortcut: one the launcher cannot read is left out and the offer stands.
TEST(VersionInfoTest, ADeltaRoundTripsAndOneThatCannotBeReadIsLeftOut) {
  json record = fullRecord();
  record["delta"] = json::parse(R"({"baseVersion": "2.0.0+3", "downloadUrl": "https://dl.example.cn/d.zip",
      "fileSize": 1024, "checksum": "aa", "fileIndexSha256": "bb", "signature": "c2ln"})");
  const VersionInfo info = VersionInfo::fromJson(record);
  ASSERT_TRUE(info.delta.has_value());
  EXPECT_EQ(info.delta->baseVersion, "2.0.0+3");
  EXPECT_EQ(info.delta->fileSize, 1024);
  EXPECT_EQ(info.delta->signature, "c2ln");
  // toJson gives ordered JSON while the record above was plain JSON; fromJson takes both.
  EXPECT_EQ(VersionInfo::fromJson(info.toJson()), info);

  // The three cases are a value that is no object, an object with most of its keys missing, and
  // one with all required keys whose baseVersion is a number instead of text.
  for (const char* broken : {R"("not an object")", R"({"baseVersion": "2.0.0"})", R"({"baseVersion": 2, "downloadUrl": "u",
      "fileSize": 1, "checksum": "a", "fileIndexSha256": "b"})"}) {
    record["delta"] = json::parse(broken);
    const VersionInfo read = VersionInfo::fromJson(record);
    EXPECT_FALSE(read.delta.has_value()) << broken;
    // The rest of the offer is still read, unlike with a bad required key, which rejects the whole
    // record.
    EXPECT_EQ(read.version, "2.1.0");
  }
  // Written only when there is one: an offer without a delta reads as before.
  EXPECT_FALSE(VersionInfo::fromJson(fullRecord()).toJson().contains("delta"));
}

TEST(VersionInfoTest, VersionKeyAddsTheBuildNumberOnlyWhenThereIsOne) {
  // The free function and the member follow the same rule: with an empty build number the plus
  // sign goes too, giving 2.1.0 and not 2.1.0+.
  EXPECT_EQ(versionKey("2.1.0", "7"), "2.1.0+7");
  EXPECT_EQ(versionKey("2.1.0", ""), "2.1.0");
  VersionInfo info = VersionInfo::fromJson(fullRecord());
  info.buildNumber.clear();
  EXPECT_EQ(info.versionKey(), "2.1.0");
}

TEST(VersionInfoTest, EveryRequiredKeyIsRequiredAndNamedWhenMissing) {
  // minSupportedVersion and delta are left out of this list because a record may lack them.
  for (const char* key : {"version", "buildNumber", "downloadUrl", "fileSize", "releaseNotes",
                          "releaseDate", "forceUpdate", "checksum", "targetApp"}) {
    SCOPED_TRACE(key);
    json record = fullRecord();
    record.erase(key);
    const QString message = formatFailureOf([&] { VersionInfo::fromJson(record); });
    // The key is searched for with its quotes, so it cannot match as part of a longer word in the
    // message.
    EXPECT_TRUE(message.contains(QStringLiteral("\"%1\"").arg(QLatin1String(key))))
        << message.toStdString();
    EXPECT_TRUE(message.contains("missing")) << message.toStdString();
  }
}

TEST(VersionInfoTest, AnyOtherJsonTypeIsAFormatFailureNamingTheKey) {
  struct Row {
    const char* key;
    json value;
  };
  // Nothing is converted between types: the text "5242880" is no size, 1 is no bool and true is no
  // number. Null is refused for required keys, but it has no row for minSupportedVersion, where it
  // is accepted.
  const Row rows[] = {
      {"version", 2},
      {"version", nullptr},
      {"buildNumber", 7},
      {"buildNumber", nullptr},
      {"downloadUrl", json::array()},
      {"fileSize", "5242880"},
      {"fileSize", true},
      {"fileSize", nullptr},
      {"releaseNotes", json::object()},
      {"releaseDate", 20260115},
      {"forceUpdate", "true"},
      {"forceUpdate", 1},
      {"forceUpdate", nullptr},
      {"checksum", false},
      {"targetApp", 1.5},
      {"minSupportedVersion", 2},
      {"minSupportedVersion", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " = " + row.value.dump());
    json record = fullRecord();
    // Replaces the good value of one key, so the other keys cannot be what the failure names.
    record[row.key] = row.value;
    const QString message = formatFailureOf([&] { VersionInfo::fromJson(record); });
    EXPECT_TRUE(message.contains(QStringLiteral("\"%1\"").arg(QLatin1String(row.key))))
        << message.toStdString();
  }
}

TEST(VersionInfoTest, AFormatFailureReadsAsAFormatException) {
  json record = fullRecord();
  record.erase("checksum");
  try {
    VersionInfo::fromJson(record);
    // FAIL also leaves the test function, so a missing exception is reported once.
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_TRUE(failure.toString().startsWith("FormatException: VersionInfo:"))
        << failure.toString().toStdString();
  }
}

TEST(VersionInfoTest, NotAnObjectIsAFormatFailure) {
  // The non-object has to be noticed before any key is looked up, since the JSON library would
  // otherwise throw its own exception type in place of a FormatFailure.
  for (const json& value : {json::array(), json(nullptr), json("x"), json(3)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_THROW(VersionInfo::fromJson(value), FormatFailure);
    EXPECT_THROW(UpdateCheckResponse::fromJson(value), FormatFailure);
  }
}

TEST(VersionInfoTest, FileSizeIsAnyNumberTruncatedTowardZero) {
  struct Row {
    const char* text;
    qint64 expected;
  };
  // The numbers are kept as text and parsed, so each gets the type the JSON parser gives it: 1.5E9
  // becomes a floating-point value, 1500000000 an integer. Truncation drops the fraction on both
  // sides of zero, so -2.9 gives -2 and not -3. The two 64-bit limits must come through exactly; a
  // detour through double would round the upper one to a value that no longer fits.
  const Row rows[] = {
      {"1.5E9", 1500000000},
      {"1500000000", 1500000000},
      {"0", 0},
      {"-1", -1},
      {"2.9", 2},
      {"-2.9", -2},
      {"0.4", 0},
      {"5e12", 5000000000000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    json record = fullRecord();
    record["fileSize"] = json::parse(row.text);
    EXPECT_EQ(VersionInfo::fromJson(record).fileSize, row.expected);
  }
}

TEST(VersionInfoTest, AFileSizeBeyondSixtyFourBitsIsAFormatFailure) {
  // The first value is one more than the largest signed 64-bit integer, and the second is the
  // largest unsigned one. Both parse as unsigned integers, so a plain cast would wrap them to
  // negative sizes. The other three parse as floating point, where converting a value out of range
  // is undefined in C++, so the range has to be checked before the conversion.
  for (const char* text :
       {"9223372036854775808", "18446744073709551615", "1e19", "-1e19", "1e300"}) {
    SCOPED_TRACE(text);
    json record = fullRecord();
    record["fileSize"] = json::parse(text);
    EXPECT_TRUE(formatFailureOf([&] { VersionInfo::fromJson(record); }).contains("\"fileSize\""));
  }
}

TEST(VersionInfoTest, MinSupportedVersionMayBeAbsentOrNull) {
  json record = fullRecord();
  // Null and a missing key mean the same: there is no minimum.
  record["minSupportedVersion"] = nullptr;
  EXPECT_FALSE(VersionInfo::fromJson(record).minSupportedVersion.has_value());
  record.erase("minSupportedVersion");
  EXPECT_FALSE(VersionInfo::fromJson(record).minSupportedVersion.has_value());
}

TEST(VersionInfoTest, ExtraKeysAreIgnored) {
  json record = fullRecord();
  record["channel"] = "beta";
  EXPECT_EQ(VersionInfo::fromJson(record).version, "2.1.0");
}

TEST(VersionInfoTest, WritesTheTenKeysInOrderWithAnIntegerSizeAndNullMinimum) {
  json record = fullRecord();
  record["fileSize"] = 1.5E9;
  record.erase("minSupportedVersion");
  // Ordered JSON keeps the keys as they were inserted, so the whole text can be compared. The size
  // was read from 1.5E9 but is written as 1500000000, and the absent minimum is written as null
  // instead of being left out.
  const nlohmann::ordered_json written = VersionInfo::fromJson(record).toJson();
  EXPECT_EQ(
      written.dump(),
      R"({"version":"2.1.0","buildNumber":"7","downloadUrl":"https://api.example.cn/packages/pellamy/2.1.0%2B7/pellamy.zip",)"
      R"("fileSize":1500000000,"releaseNotes":"修复若干问题","releaseDate":"2026-01-15T08:30:00Z",)"
      R"("forceUpdate":true,"checksum":"ABCDEF0123","targetApp":"pellamy","minSupportedVersion":null})");
  EXPECT_TRUE(written["fileSize"].is_number_integer());
}

TEST(VersionInfoTest, ReadsBackWhatItWrites) {
  const VersionInfo info = VersionInfo::fromJson(fullRecord());
  EXPECT_EQ(VersionInfo::fromJson(info.toJson()), info);
  // This second trip goes through text, so it also covers the escaping and the non-ASCII release
  // notes.
  EXPECT_EQ(VersionInfo::fromJson(json::parse(info.toJson().dump())), info);
}

TEST(UpdateCheckResponseTest, ReadsAnOffer) {
  const json body = {{"hasUpdate", true}, {"versionInfo", fullRecord()}, {"message", "ok"}};
  const UpdateCheckResponse response = UpdateCheckResponse::fromJson(body);
  EXPECT_TRUE(response.hasUpdate);
  // ASSERT stops the test here, before the empty optional would be dereferenced below.
  ASSERT_TRUE(response.versionInfo.has_value());
  EXPECT_EQ(response.versionInfo->version, "2.1.0");
  EXPECT_EQ(response.message, "ok");
  EXPECT_TRUE(response.offersUpdate());
}

TEST(UpdateCheckResponseTest, VersionInfoIsReadOnlyWhenPresentAndNotNull) {
  struct Row {
    const char* body;
    bool hasUpdate;
    bool offers;
  };
  // An offer needs both the flag and the record: hasUpdate true with a null or missing versionInfo
  // still gives offersUpdate false.
  const Row rows[] = {
      {R"({"hasUpdate":false})", false, false},
      {R"({"hasUpdate":false,"versionInfo":null,"message":null})", false, false},
      {R"({"hasUpdate":true,"versionInfo":null})", true, false},
      {R"({"hasUpdate":true})", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const UpdateCheckResponse response = UpdateCheckResponse::fromJson(json::parse(row.body));
    EXPECT_EQ(response.hasUpdate, row.hasUpdate);
    EXPECT_FALSE(response.versionInfo.has_value());
    EXPECT_FALSE(response.message.has_value());
    EXPECT_EQ(response.offersUpdate(), row.offers);
  }
}

TEST(UpdateCheckResponseTest, WrongTypesAndMissingKeysAreFormatFailuresNamingTheKey) {
  struct Row {
    const char* body;
    const char* key;
  };
  // In the row with a nested record, the failure names the inner key. That record has only a
  // version, and buildNumber is the first of its missing keys to be reported. A bad versionInfo is
  // therefore not dropped the way a bad delta is; it fails the whole response.
  const Row rows[] = {
      {R"({})", "\"hasUpdate\""},
      {R"({"hasUpdate":"true"})", "\"hasUpdate\""},
      {R"({"hasUpdate":null})", "\"hasUpdate\""},
      {R"({"hasUpdate":true,"versionInfo":"2.1.0"})", "\"versionInfo\""},
      {R"({"hasUpdate":true,"versionInfo":[]})", "\"versionInfo\""},
      {R"({"hasUpdate":true,"versionInfo":{"version":"2.1.0"}})", "\"buildNumber\""},
      {R"({"hasUpdate":false,"message":404})", "\"message\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const QString message =
        formatFailureOf([&] { UpdateCheckResponse::fromJson(json::parse(row.body)); });
    EXPECT_TRUE(message.contains(QLatin1String(row.key))) << message.toStdString();
  }
}

TEST(UpdateCheckResponseTest, AFractionalSizeInsideTheResponseIsTruncated) {
  json record = fullRecord();
  record["fileSize"] = json::parse("1.5E9");
  const json body = {{"hasUpdate", true}, {"versionInfo", record}};
  EXPECT_EQ(UpdateCheckResponse::fromJson(body).versionInfo->fileSize, 1500000000);
}

TEST(UpdateCheckResponseTest, WritesItsThreeKeysInOrderWithTheRecordNested) {
  UpdateCheckResponse response;
  // A response with nothing set still writes all three keys, with null for the two that are empty.
  EXPECT_EQ(response.toJson().dump(), R"({"hasUpdate":false,"versionInfo":null,"message":null})");

  response.hasUpdate = true;
  response.versionInfo = VersionInfo::fromJson(fullRecord());
  response.message = QStringLiteral("新版本");
  const nlohmann::ordered_json written = response.toJson();
  std::vector<std::string> keys;
  // Collects the keys by walking the object, because their order is what is being checked.
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hasUpdate", "versionInfo", "message"}));
  EXPECT_TRUE(written["versionInfo"].is_object());
  // The nested record keeps its own key order too, instead of being sorted on the way in.
  EXPECT_EQ(written["versionInfo"].begin().key(), "version");
  EXPECT_EQ(written["message"], "新版本");
  EXPECT_EQ(UpdateCheckResponse::fromJson(written), response);
}

TEST(UpdateCheckResponseTest, ReadsOrderedJsonToo) {
  // The keys arrive in another order than toJson writes them, so reading must go by name and not
  // by position.
  const auto body =
      nlohmann::ordered_json::parse(R"({"message":"x","hasUpdate":true,"versionInfo":null})");
  const UpdateCheckResponse response = UpdateCheckResponse::fromJson(body);
  EXPECT_TRUE(response.hasUpdate);
  EXPECT_EQ(response.message, "x");
}

}  // namespace
}  // namespace launcher
