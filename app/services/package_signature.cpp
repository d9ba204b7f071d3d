#include "app/services/package_signature.h"

#include "app/platform/failure.h"
#include "app/vantrel/endpoint_signature.h"
#include "build_settings.h"

namespace launcher {

namespace {

struct KeyChoice {
  bool overridden = false;
  std::optional<PackageKey> key;
};

std::optional<PackageKey> builtInKey() {
  const QString x = QString::fromLatin1(buildsettings::kPackageKeyX);
  const QString y = QString::fromLatin1(buildsettings::kPackageKeyY);
  if (x.isEmpty() && y.isEmpty()) return std::nullopt;
  return PackageKey{x, y};
}

KeyChoice& choice() {
  static KeyChoice only;
  return only;
}

}  // namespace

std::optional<PackageKey> PackageSignature::key() {
  return choice().overridden ? choice().key : builtInKey();
}

void PackageSignature::_useKeyForTests(std::optional<PackageKey> key) { choice() = {true, std::move(key)}; }

void PackageSignature::_resetForTests() { choice() = {}; }

void PackageSignature::check(const VersionInfo& offer, const QString& expectedTarget) {
  const std::optional<PackageKey> packageKey = key();
  if (!packageKey) return;
  const QString what = offer.targetApp + QLatin1Char(' ') + offer.versionKey();
  // A signed offer for the launcher must not pass as one for the client, nor the other way.
  if (offer.targetApp != expectedTarget) {
    throw FormatFailure(QStringLiteral("更新包签名校验失败：服务器给的是 %1 的更新，而这里要的是 %2")
                            .arg(offer.targetApp, expectedTarget));
  }
  if (!offer.signature || offer.signature->isEmpty()) {
    throw FormatFailure(QStringLiteral("更新包签名校验失败：%1 没有签名，已拒绝").arg(what));
  }
  // The signature check is the endpoint list's: ECDSA P-256 over SHA-256, r and s in Base64.
  const vantrel::EndpointSignature verifier(packageKey->x, packageKey->y);
  if (!verifier.check(QString::fromUtf8(offer.signingText(offer.forceUpdate)), *offer.signature)) {
    throw FormatFailure(QStringLiteral("更新包签名校验失败：%1 的签名与内容不符，已拒绝").arg(what));
  }
}

}  // namespace launcher
