/*
 * Creates P-256 signing keys and publishes a signed, versioned list of API base URLs. Publishing
 * checks the arguments, reads the key and compares the version with the list on disk before it
 * signs and writes, so a refused call leaves the published file as it was. The payload is kept as
 * a string inside the outer JSON, because the signature covers its exact bytes and a reader must
 * not have to serialize it again. Errors leave as exceptions, and OpenSSL objects sit in owning
 * handles that release them on the way out.
 */
#include "tools/update-server/endpoint_document.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/platform/openssl_handles.h"
#include "app/vantrel/api_endpoints.h"
#include "tools/update-server/release_store.h"

namespace updateserver {

using launcher::Failure;

namespace {

using launcher::openssl::BigNumber;
using launcher::openssl::Bio;
using launcher::openssl::DigestContext;
using launcher::openssl::PKey;
using launcher::openssl::Signature;

// P-256 coordinates and the signature numbers r and s are at most 256 bits, so each fits in 32
// bytes.
constexpr int kCoordinateBytes = 32;

// Pads on the left with zeros: a number that needs only 31 bytes gets one leading zero byte, so
// the Base64 text is 44 characters for any key.
QString base64Of(const BIGNUM* number) {
  QByteArray bytes(kCoordinateBytes, '\0');
  BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()), kCoordinateBytes);
  return QString::fromLatin1(bytes.toBase64());
}

// OpenSSL allocates both numbers because the pointers start as null, and the caller has to free
// them.
PublicCoordinates coordinatesOf(EVP_PKEY* key) {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) != 1) {
    // x may already be allocated when reading y fails; BN_free accepts null if it is not.
    BN_free(x);
    throw Failure(QStringLiteral("cannot read the public point of the key"));
  }
  const BigNumber ownedX(x), ownedY(y);
  return {base64Of(x), base64Of(y)};
}

// The key type is tested first, so the group name is asked only of EC keys. Both spellings name
// the same curve.
bool isP256(EVP_PKEY* key) {
  char group[64] = {};
  size_t length = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &length) == 1 &&
         (QByteArray(group) == "prime256v1" || QByteArray(group) == "P-256");
}

PKey readPrivateKey(const QString& keyFile) {
  QFile file(keyFile);
  if (!file.open(QIODevice::ReadOnly)) {
    throw Failure(QStringLiteral("cannot read the key file %1: %2").arg(keyFile, file.errorString()));
  }
  const QByteArray pem = file.readAll();
  // The BIO reads from pem without copying it, so pem must outlive it.
  Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) throw Failure(QStringLiteral("%1 holds no private key in PEM form").arg(keyFile));
  if (!isP256(key.get())) throw Failure(QStringLiteral("%1 is not a P-256 (prime256v1) key").arg(keyFile));
  return key;
}

// Signs in two calls: the first, without a buffer, asks for the largest possible DER size, and the
// second writes the signature and sets length to the bytes really used, which can be fewer.
QString sign(EVP_PKEY* key, const QByteArray& message) {
  DigestContext context(EVP_MD_CTX_new());
  size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                     static_cast<size_t>(message.size())) != 1) {
    throw Failure(QStringLiteral("signing failed"));
  }
  QByteArray der(static_cast<qsizetype>(length), '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.constData()),
                     static_cast<size_t>(message.size())) != 1) {
    throw Failure(QStringLiteral("signing failed"));
  }
  // The launcher takes r and s side by side, not DER.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
  // Parses length bytes, not der.size(), since the buffer may have unused bytes at its end. The
  // call advances the pointer it is given, hence the separate variable.
  Signature parsed(d2i_ECDSA_SIG(nullptr, &bytes, static_cast<long>(length)));
  if (!parsed) throw Failure(QStringLiteral("signing failed"));
  // r fills bytes 0 to 31 and s bytes 32 to 63. The padding keeps s at offset 32 even if r is
  // short.
  QByteArray raw(2 * kCoordinateBytes, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), reinterpret_cast<unsigned char*>(raw.data()), kCoordinateBytes);
  BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), reinterpret_cast<unsigned char*>(raw.data()) + kCoordinateBytes,
               kCoordinateBytes);
  return QString::fromLatin1(raw.toBase64());
}

// QSaveFile collects the bytes in a temporary file and replaces the target only on commit, so a
// failed write leaves an existing file untouched.
void writeAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    throw Failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  }
  // Set before the first byte is written, so that a private key does not sit there under wider
  // permissions first.
  if (ownerOnly) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    throw Failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  }
}

// The version of the list already published; 0 when there is none.
qint64 publishedVersion(const QString& root) {
  QFile file(endpointsFile(root));
  if (!file.exists()) return 0;
  if (!file.open(QIODevice::ReadOnly)) {
    throw Failure(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
  }
  // With exceptions off, broken JSON gives a discarded value that fails is_object() and ends in
  // the throw below.
  const nlohmann::json document = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  if (document.is_object() && document.contains("payload") && document["payload"].is_string()) {
    // The payload is JSON text inside a JSON string, so it needs a second parse.
    const nlohmann::json payload = nlohmann::json::parse(document["payload"].get<std::string>(), nullptr, false);
    if (payload.is_object() && payload.contains("version") && payload["version"].is_number_integer()) {
      return payload["version"].get<qint64>();
    }
  }
  // An unreadable list must not count as version 0, or a version lower than the one already handed
  // out could be published over it.
  throw Failure(QStringLiteral("%1 is not a signed endpoint list; move it away to publish a new one")
                    .arg(file.fileName()));
}

}  // namespace

QString endpointsFile(const QString& root) { return QDir(root).filePath(QStringLiteral("endpoints.json")); }

// Escapes the payload's quotes; parsing the document gives back exactly the text that was signed.
QByteArray EndpointDocument::toJson() const {
  nlohmann::ordered_json document;
  document["payload"] = payload.toStdString();
  document["signature"] = signature.toStdString();
  return QByteArray::fromStdString(document.dump());
}

// Returns the public point only after the private key has been stored, so no caller gets
// coordinates for a key that was lost.
PublicCoordinates generateSigningKey(const QString& keyFile) {
  if (QFileInfo::exists(keyFile)) {
    throw Failure(QStringLiteral("%1 already exists; a key is never overwritten").arg(keyFile));
  }
  PKey key(EVP_EC_gen("P-256"));
  if (!key) throw Failure(QStringLiteral("key generation failed"));
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM is unencrypted and the file permissions are what restrict
  // access to it.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw Failure(QStringLiteral("cannot encode the key"));
  }
  char* data = nullptr;
  // data points into the BIO's own memory; the QByteArray below copies it while the BIO is still
  // alive.
  const long length = BIO_get_mem_data(bio.get(), &data);
  const QFileInfo info(keyFile);
  if (!QDir().mkpath(info.absolutePath())) throw Failure(QStringLiteral("cannot create %1").arg(info.absolutePath()));
  writeAtomically(keyFile, QByteArray(data, static_cast<qsizetype>(length)), /*ownerOnly=*/true);
  return coordinatesOf(key.get());
}

EndpointDocument publishEndpoints(const QString& root, const QString& keyFile, qint64 version,
                                  const QStringList& urls) {
  if (version <= 0) throw UsageFailure(QStringLiteral("--version must be a whole number above 0"));
  if (urls.isEmpty()) throw UsageFailure(QStringLiteral("name at least one https base URL"));
  nlohmann::ordered_json list = nlohmann::json::array();
  for (const QString& url : urls) {
    // The normalized form is what gets signed, not the text as typed; the order of the URLs is
    // kept.
    const QString normalized = vantrel::ApiEndpoints::normalize(url);
    if (normalized.isEmpty() || QUrl(normalized).scheme().toLower() != QLatin1String("https")) {
      throw UsageFailure(QStringLiteral("\"%1\" is not an https URL; launchers accept only https base URLs").arg(url));
    }
    list.push_back(normalized.toStdString());
  }
  if (!QFileInfo(root).isDir()) throw Failure(QStringLiteral("the root folder does not exist: %1").arg(root));
  const PKey key = readPrivateKey(keyFile);
  const qint64 published = publishedVersion(root);
  // An equal version is refused too: with 7 published, 7 fails and 8 passes. A first list passes
  // from version 1, as none counts as 0.
  if (version <= published) {
    throw Failure(QStringLiteral("version %1 is not above the published version %2; launchers would ignore it")
                      .arg(version)
                      .arg(published));
  }

  nlohmann::ordered_json payload;
  payload["version"] = version;
  payload["apiBaseUrls"] = list;
  EndpointDocument document;
  // Dumped once: signature and document both use this string, so they cannot differ in spacing or
  // key order.
  document.payload = QString::fromStdString(payload.dump());
  document.signature = sign(key.get(), document.payload.toUtf8());
  writeAtomically(endpointsFile(root), document.toJson(), /*ownerOnly=*/false);
  return document;
}

// Reads the key file anew on each call and gives the same signature format as the endpoint list.
QString signWithKeyFile(const QString& keyFile, const QByteArray& message) {
  const PKey key = readPrivateKey(keyFile);
  return sign(key.get(), message);
}

}  // namespace updateserver
