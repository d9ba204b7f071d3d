#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace updateserver {

// The operator's token for /admin must be at least this long: it is the only thing between the
// internet and withdrawing a release.
inline constexpr int kMinAdminTokenLength = 32;
// How long a login lasts.
inline constexpr qint64 kAdminSessionSeconds = 12 * 60 * 60;

// Reads the token from its file (surrounding white space dropped). Throws UsageFailure for an
// empty or short token, naming how to make one; launcher::Failure when the file cannot be read.
QString readAdminToken(const QString& path);

// Sessions and CSRF tokens derived from the operator's token alone, so every instance that knows
// the token accepts the others' sessions, and nothing but the token has to be kept.
// The cookie carries "<expiry>.<nonce>.<mac>": an HMAC of the expiry and a random nonce, never the
// token itself.
class AdminKeys {
 public:
  explicit AdminKeys(QString token);

  // Whether `given` is the token, in time that does not depend on where they differ.
  bool isToken(const QString& given) const;

  // A new session value that ends kAdminSessionSeconds after nowSeconds.
  QByteArray newSession(qint64 nowSeconds) const;
  enum class SessionState { valid, expired, forged };
  SessionState checkSession(const QByteArray& value, qint64 nowSeconds) const;

  // The CSRF token of one credential (a session value, or "bearer" for header logins).
  QByteArray csrfFor(const QByteArray& credential) const;
  bool isCsrfFor(const QByteArray& credential, const QByteArray& given) const;

  // A short text with its MAC, for the message shown once after an action: a cookie holding it
  // cannot be made up by anyone without the token.
  QByteArray sign(const QString& text) const;
  std::optional<QString> verify(const QByteArray& signedText) const;

 private:
  QByteArray _mac(const QByteArray& purpose, const QByteArray& data) const;

  QByteArray _key;
};

// Constant-time equality of two byte strings (lengths are not secret).
bool sameBytes(const QByteArray& a, const QByteArray& b);

}  // namespace updateserver
