/*
 * Loads the operator's token from a file and derives from it the values the admin pages hand out
 * and later check. Sessions and messages go out as text, a dot and the hex MAC of that text;
 * coming back, they are cut at the last dot and the MAC is recomputed and compared before the text
 * is decoded. No login is recorded here, so a session ends by the expiry it carries.
 */
#include "tools/update-server/admin_session.h"

#include <openssl/crypto.h>

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include "app/platform/failure.h"
#include "tools/update-server/release_store.h"

namespace updateserver {

QString readAdminToken(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw launcher::Failure(
        QStringLiteral("cannot read the admin token file %1: %2").arg(path, file.errorString()));
  }
  // Trimming comes before the length check, so a newline at the end of the file does not count: 31
  // characters and a newline are refused.
  const QString token = QString::fromUtf8(file.read(4096)).trimmed();
  if (token.size() < kMinAdminTokenLength) {
    throw UsageFailure(
        QStringLiteral(
            "the admin token in %1 is %2 (it needs at least %3 characters); make one with: "
            "openssl rand -hex 32 > %1 && chmod 600 %1")
            .arg(path, token.isEmpty() ? QStringLiteral("empty")
                                       : QStringLiteral("%1 characters long").arg(token.size()))
            .arg(kMinAdminTokenLength));
  }
  return token;
}

bool sameBytes(const QByteArray& a, const QByteArray& b) {
  // The sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both arrays.
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

AdminKeys::AdminKeys(QString token) : _key(token.toUtf8()) {}

QByteArray AdminKeys::_mac(const QByteArray& purpose, const QByteArray& data) const {
  // The purpose is part of the MAC input, so a MAC made for a session does not pass as one for a
  // message or a CSRF token.
  return QMessageAuthenticationCode::hash(purpose + '\n' + data, _key, QCryptographicHash::Sha256);
}

bool AdminKeys::isToken(const QString& given) const {
  // Both sides hashed first: equal lengths, so the time says nothing about the token's length.
  return sameBytes(QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256),
                   QCryptographicHash::hash(_key, QCryptographicHash::Sha256));
}

QByteArray AdminKeys::newSession(qint64 nowSeconds) const {
  quint64 nonce[2];
  QRandomGenerator::system()->fillRange(nonce);
  // With nowSeconds 1000 the body is 44200, a dot and 32 hex digits; the nonce keeps two logins in
  // the same second apart.
  const QByteArray body = QByteArray::number(nowSeconds + kAdminSessionSeconds) + '.' +
                          QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce).toHex();
  return body + '.' + _mac("session", body).toHex();
}

AdminKeys::SessionState AdminKeys::checkSession(const QByteArray& value, qint64 nowSeconds) const {
  const qsizetype lastDot = value.lastIndexOf('.');
  if (lastDot <= 0) return SessionState::forged;
  const QByteArray body = value.left(lastDot);
  if (!sameBytes(QByteArray::fromHex(value.mid(lastDot + 1)), _mac("session", body))) {
    return SessionState::forged;
  }
  bool ok = false;
  const qint64 expiry = body.left(body.indexOf('.')).toLongLong(&ok);
  if (!ok) return SessionState::forged;
  // An expiry equal to nowSeconds has already ended: 44200 is valid at 44199 but expired at 44200.
  return expiry > nowSeconds ? SessionState::valid : SessionState::expired;
}

QByteArray AdminKeys::csrfFor(const QByteArray& credential) const {
  return _mac("csrf", credential).toHex();
}

bool AdminKeys::isCsrfFor(const QByteArray& credential, const QByteArray& given) const {
  return sameBytes(given, csrfFor(credential));
}

QByteArray AdminKeys::sign(const QString& text) const {
  const QByteArray encoded =
      text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return encoded + '.' + _mac("message", encoded).toHex();
}

std::optional<QString> AdminKeys::verify(const QByteArray& signedText) const {
  const qsizetype dot = signedText.lastIndexOf('.');
  // A dot at position 0 is accepted, unlike in checkSession, since an empty text signs to nothing
  // before the dot.
  if (dot < 0) return std::nullopt;
  const QByteArray encoded = signedText.left(dot);
  if (!sameBytes(QByteArray::fromHex(signedText.mid(dot + 1)), _mac("message", encoded)))
    return std::nullopt;
  return QString::fromUtf8(QByteArray::fromBase64(encoded, QByteArray::Base64UrlEncoding));
}

}  // namespace updateserver
