// Signatures made by the openssl command line, not by our own code, checked against the
// built-in development key (its private half is tests/support/keys/endpoint_signing_dev.pem).
#include "app/vantrel/endpoint_signature.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/endpoint_signing.h"

namespace vantrel {
namespace {

// Passed to openssl as the key file for signing.
const QString kDevKey = testsupport::devEndpointSigningKey();
// The signature covers this exact text, so even a changed space would break it.
const QString kPayload = QStringLiteral(R"({"version":3,"apiBaseUrls":["https://api.quentara-cn.example"]})");
// The order n of P-256.
const QByteArray kOrder = QByteArray::fromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");

// Needs openssl on the PATH and waits up to 10 seconds. The checks are EXPECTs, so a failed
// command is reported but the caller goes on with whatever was printed.
QByteArray run(const QStringList& arguments) {
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"), arguments);
  EXPECT_TRUE(openssl.waitForFinished(10000));
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  return openssl.readAllStandardOutput();
}

QByteArray signDer(const QString& keyFile, const QString& payload) {
  return testsupport::signDerWithOpenssl(keyFile, payload);
}
// Turns openssl's DER form into the plain one that verify() takes: r and then s, 32 bytes each, 64
// in all.
QByteArray rawOf(const QByteArray& der) { return testsupport::rawOfDer(der); }

TEST(EndpointSignatureTest, AcceptsOnlyAValidSignatureOfTheExactPayload) {
  QTemporaryDir dir;
  const QString otherKey = dir.filePath("other.pem");
  // A second key on the same curve, so its signature is well formed and only the key is wrong. The
  // temporary directory removes the file at the end.
  run({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", otherKey});

  const QByteArray der = signDer(kDevKey, kPayload);
  const QByteArray raw = rawOf(der);
  const QString valid = QString::fromLatin1(raw.toBase64());
  QString changed = kPayload;
  // The first '3' is the version number, so the text becomes "version":4 and is still valid JSON.
  changed[changed.indexOf('3')] = '4';

  struct Row {
    const char* name;
    QString payload;
    QString signature;
    bool valid;
  };
  // White space is accepted around the Base64 but not inside it. In a valid signature r and s both
  // lie between 1 and n - 1, so 0 and n are the nearest values outside. Those rows replace one
  // half of a good signature and keep the other.
  const Row rows[] = {
      {"valid", kPayload, valid, true},
      {"white space around the Base64", kPayload, "  \n" + valid + "\t ", true},
      {"one payload character changed", changed, valid, false},
      {"63 bytes", kPayload, QString::fromLatin1(raw.left(63).toBase64()), false},
      {"65 bytes", kPayload, QString::fromLatin1((raw + '\0').toBase64()), false},
      {"not Base64", kPayload, QStringLiteral("not*base64!") + valid, false},
      {"white space inside the Base64", kPayload, valid.left(20) + " " + valid.mid(20), false},
      {"another key", kPayload, QString::fromLatin1(rawOf(signDer(otherKey, kPayload)).toBase64()), false},
      {"DER instead of r and s", kPayload, QString::fromLatin1(der.toBase64()), false},
      {"r = 0", kPayload, QString::fromLatin1((QByteArray(32, '\0') + raw.mid(32)).toBase64()), false},
      {"s = 0", kPayload, QString::fromLatin1((raw.left(32) + QByteArray(32, '\0')).toBase64()), false},
      {"r = n", kPayload, QString::fromLatin1((kOrder + raw.mid(32)).toBase64()), false},
      {"s = n", kPayload, QString::fromLatin1((raw.left(32) + kOrder).toBase64()), false},
      {"empty", kPayload, QString(), false},
  };
  for (const Row& row : rows) EXPECT_EQ(EndpointSignature::verify(row.payload, row.signature), row.valid) << row.name;
}

// Each of the two Chinese characters takes three bytes in UTF-8 but two in UTF-16, so checking
// over the QString's own memory would not match.
TEST(EndpointSignatureTest, SignsTheUtf8BytesOfTheText) {
  const QString payload = QStringLiteral(R"({"version":1,"apiBaseUrls":["https://接口.example"]})");
  EXPECT_TRUE(EndpointSignature::verify(payload, QString::fromLatin1(rawOf(signDer(kDevKey, payload)).toBase64())));
}

TEST(EndpointSignatureTest, AnUnusableKeyVerifiesNothing) {
  // A good signature under the development key, so the refusals below come from the key and not
  // from the signature.
  const QString signature = QString::fromLatin1(rawOf(signDer(kDevKey, kPayload)).toBase64());
  const QString x = QStringLiteral("GTzSRUHQKGJ7Suyzz8iBaR6sTmp0E8YfASLboafq53k=");
  // A point that is not on the curve, a short coordinate, text that is not Base64.
  EXPECT_FALSE(EndpointSignature(x, x).check(kPayload, signature));
  // Four Base64 characters make 3 bytes, where a P-256 coordinate has 32.
  EXPECT_FALSE(EndpointSignature(QStringLiteral("AAAA"), x).check(kPayload, signature));
  EXPECT_FALSE(EndpointSignature(QStringLiteral("%%%"), x).check(kPayload, signature));
}

}  // namespace
}  // namespace vantrel
