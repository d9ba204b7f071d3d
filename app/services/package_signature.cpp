/*
 * Decides whether an update offer may be used, by verifying the publisher's signature with the key
 * given at construction. check() comes first and throws on refusal; deltaRefusal() then judges the
 * offer's delta and returns a reason instead. Both rebuild the signed text from the offer's own
 * fields, so the signature has to match what the offer says now. Without a key both let the offer
 * through.
 */
#include "app/services/package_signature.h"

#include "app/platform/failure.h"
#include "app/services/version_cache_service.h"
#include "app/vantrel/endpoint_signature.h"

namespace launcher {

void PackageSignature::check(const VersionInfo& offer, const QString& expectedTarget,
                             const QString& currentVersion) const {
  if (!_key) return;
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
  const vantrel::EndpointSignature verifier(_key->x, _key->y);
  const auto signs = [&](const QByteArray& text) { return verifier.check(QString::fromUtf8(text), *offer.signature); };
  if (signs(offer.signingText(offer.forceUpdate))) return;
  const bool belowMinimum = offer.minSupportedVersion &&
                            VersionCacheService::_compareVersions(currentVersion, *offer.minSupportedVersion) < 0;
  // With a minimum of 1.3.0, a client on 1.2.0 accepts a forced offer whose signature covers the
  // unforced text; on 1.3.0 the comparison gives 0 and the offer is refused.
  if (offer.forceUpdate && belowMinimum && signs(offer.signingText(false))) return;
  const OfferSigningFields published{offer.targetApp, offer.version, offer.buildNumber, offer.checksum,
                                     offer.fileSize, offer.forceUpdate, offer.minSupportedVersion};
  // Only picks the clearer message: a match with the old text is still refused.
  if (signs(legacyOfferSigningText(published))) {
    throw FormatFailure(
        QStringLiteral("更新包签名校验失败：%1 的签名是旧格式，没有覆盖强制更新和最低版本，已拒绝（发布方需要重新发布）")
            .arg(what));
  }
  throw FormatFailure(QStringLiteral("更新包签名校验失败：%1 的签名与内容不符，已拒绝").arg(what));
}

std::optional<QString> PackageSignature::deltaRefusal(const VersionInfo& offer) const {
  if (!_key || !offer.delta) return std::nullopt;
  if (!offer.delta->signature || offer.delta->signature->isEmpty()) return QStringLiteral("增量包没有签名");
  const vantrel::EndpointSignature verifier(_key->x, _key->y);
  // The release's fields go into the delta's text, which ties its signature to this release.
  const OfferSigningFields release{offer.targetApp, offer.version, offer.buildNumber, offer.checksum,
                                   offer.fileSize, offer.forceUpdate, offer.minSupportedVersion};
  if (!verifier.check(QString::fromUtf8(deltaSigningText(release, *offer.delta)), *offer.delta->signature)) {
    return QStringLiteral("增量包的签名与内容不符");
  }
  return std::nullopt;
}

}  // namespace launcher
