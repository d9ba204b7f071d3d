/*
 * Decides which devices a staged release reaches: a hash of device, app and version gives a fixed
 * bucket, which is compared with the release's percentage, so no choice has to be stored per
 * device.
 */
#include "tools/update-server/rollout.h"

#include <QCryptographicHash>

#include "tools/update-server/release_store.h"

namespace updateserver {

int rolloutBucket(const QString& deviceHash, const QString& targetApp, const QString& versionKey) {
  const QByteArray digest = QCryptographicHash::hash(
      deviceHash.toLower().toUtf8() + '|' + targetApp.toUtf8() + '|' + versionKey.toUtf8(), QCryptographicHash::Sha256);
  quint64 value = 0;
  // The first four digest bytes, high byte first, form a 32-bit number; 0x80000000 ends up in
  // bucket 50 and 0xffffffff in 99, so 100 is never reached.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<quint8>(digest[i]);
  // Scaled rather than taken modulo 100: every bucket gets the same share of the 32-bit range.
  return static_cast<int>((value * 100) >> 32);
}

bool reachesDevice(const Release& release, const std::optional<QString>& deviceHash) {
  if (release.rolloutPercent >= 100) return true;
  if (!deviceHash) return false;
  return rolloutBucket(*deviceHash, release.targetApp, release.versionKey()) < release.rolloutPercent;
}

std::optional<QString> usableDeviceHash(const QString& text) {
  if (text.size() < 8 || text.size() > 64) return std::nullopt;
  for (const QChar c : text) {
    if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return std::nullopt;
  }
  return text.toLower();
}

}  // namespace updateserver
