/*
 * Decides whether a launch token file is accepted, giving back either its timestamp or the first
 * reason to refuse it. The checks go from the file and its JSON shape to the application name,
 * then the signature, recomputed as SHA-256 over name, timestamp and launch key, and last the age.
 * No state is kept between calls, and the caller supplies the time.
 */
#include "tools/demo-app/launch_token_check.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QFile>
#include <nlohmann/json.hpp>
#include <string>

#include "build_settings.h"

namespace demoapp {
namespace {

constexpr char kAppName[] = "pellamy";

// Gives two lowercase digits per byte, so 64 characters for SHA-256, or an empty string when the
// digest fails; sameSignature turns that down by its length test.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

// Constant time, so a forger learns nothing from how long a wrong guess took to refuse.
bool sameSignature(const std::string& expected, const std::string& given) {
  return expected.size() == 64 && given.size() == expected.size() &&
         CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

RefusedToken refuse(const char* reason) { return RefusedToken{QString::fromUtf8(reason)}; }

}  // namespace

TokenCheck checkLaunchToken(const QString& tokenPath, std::int64_t nowMs) {
  QFile file(tokenPath);
  if (!file.exists()) return refuse("launch token missing");
  if (!file.open(QIODevice::ReadOnly)) return refuse("launch token unreadable");
  // With exceptions off, bad JSON comes back as a discarded value, which is no object and so is
  // refused on the next line.
  const auto token = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  if (!token.is_object()) return refuse("launch token is not a JSON object");

  const auto appName = token.find("appName");
  if (appName == token.end() || !appName->is_string() || appName->get<std::string>() != kAppName) {
    return refuse("launch token names another application");
  }
  const auto timestamp = token.find("timestamp");
  const auto expiry = token.find("expiryTime");
  const auto signature = token.find("signature");
  if (timestamp == token.end() || !timestamp->is_number_integer() || expiry == token.end() ||
      !expiry->is_number_integer() || signature == token.end() || !signature->is_string()) {
    return refuse("launch token lacks timestamp, expiryTime or signature");
  }

  // A stamp of 1000000 keeps the token good up to and including 1300000, or less if expiryTime
  // comes earlier.
  const auto stamp = timestamp->get<std::int64_t>();
  const std::string signedText =
      std::string(kAppName) + ":" + std::to_string(stamp) + ":" + buildsettings::kLaunchKey;
  if (!sameSignature(sha256Hex(signedText), signature->get<std::string>())) {
    return refuse("launch token signature does not match");
  }
  // The signature covers only the timestamp, so the lifetime is counted from it as well: an
  // edited expiryTime cannot stretch the token.
  if (nowMs > expiry->get<std::int64_t>() || nowMs > stamp + kTokenLifetimeMs) {
    return refuse("launch token expired");
  }
  return AcceptedToken{stamp};
}

}  // namespace demoapp
