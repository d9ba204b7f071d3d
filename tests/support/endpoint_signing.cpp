/*
 * Signs by running the openssl program on a temporary file, then parses its DER output with
 * libcrypto and repacks it at fixed width. A failed step marks the running test as failed but does
 * not stop it, so signEndpointPayload can return an empty string.
 */
#include "tests/support/endpoint_signing.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/test_files.h"

namespace testsupport {

QString devEndpointSigningKey() { return QStringLiteral(DEV_ENDPOINT_SIGNING_KEY); }

QByteArray signDerWithOpenssl(const QString& keyFile, const QString& payload) {
  QTemporaryDir dir;
  const QString message = dir.filePath(QStringLiteral("payload"));
  writeFile(message, payload.toUtf8());
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"), {"dgst", "-sha256", "-sign", keyFile, message});
  // Waiting here also keeps the payload file alive while openssl reads it, since the temporary
  // directory is removed on return.
  EXPECT_TRUE(openssl.waitForFinished(10000));
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  return openssl.readAllStandardOutput();
}

QByteArray rawOfDer(const QByteArray& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &bytes, der.size());
  EXPECT_NE(sig, nullptr) << "openssl wrote no DER signature";
  if (!sig) return {};
  QByteArray raw(64, '\0');
  // DER integers vary in length, so each is left-padded with zeros: a 31-byte r still leaves s
  // starting at offset 32.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return raw;
}

QString signEndpointPayload(const QString& payload, const QString& keyFile) {
  return QString::fromLatin1(rawOfDer(signDerWithOpenssl(keyFile, payload)).toBase64());
}

}  // namespace testsupport
