/*
 * Checks ECDSA P-256 signatures with SHA-256 over a text payload, through the OpenSSL functions
 * that libcrypto() hands out. The constructor decodes the two Base64 coordinates and builds the
 * public key once. When that fails the object still exists but holds an empty key, and check then
 * answers false to everything. Each check turns the raw signature into DER and verifies it against
 * the payload's UTF-8 bytes.
 */
#include "app/vantrel/endpoint_signature.h"

#include <optional>

#include "app/platform/crypto_library.h"
#include "app/platform/openssl_handles.h"
#include "build_settings.h"

namespace vantrel {

namespace {

// Length of x and y, and also of r and s.
constexpr int kCoordinateBytes = 32;

using launcher::openssl::DigestContext;
using launcher::openssl::Params;
using launcher::openssl::ParamBuilder;
using launcher::openssl::PKey;
using launcher::openssl::PKeyContext;
using launcher::openssl::Signature;

// Surrounding whitespace is dropped; any other character outside the alphabet gives nothing. Empty
// text decodes to empty bytes, so callers must check the size.
std::optional<QByteArray> strictBase64(const QString& text) {
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

PKey publicKey(const QString& x, const QString& y) {
  const std::optional<QByteArray> xs = strictBase64(x), ys = strictBase64(y);
  // Coordinates keep their leading zero bytes: one shortened to 31 bytes is refused.
  if (!xs || !ys || xs->size() != kCoordinateBytes || ys->size() != kCoordinateBytes) return {};
  const QByteArray point = QByteArray(1, '\x04') + *xs + *ys;  // uncompressed form
  const launcher::CryptoLibrary& ssl = launcher::libcrypto();

  ParamBuilder builder(ssl.OSSL_PARAM_BLD_new());
  if (!builder ||
      !ssl.OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !ssl.OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                        static_cast<size_t>(point.size()))) {
    return {};
  }
  // The builder only refers to the point's bytes until this call copies them, so point must live
  // this far.
  Params params(ssl.OSSL_PARAM_BLD_to_param(builder.get()));
  PKeyContext context(ssl.EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || ssl.EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      ssl.EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return {};
  }
  PKey owned(key);
  // fromdata does not insist that the point lies on the curve; a check does.
  PKeyContext check(ssl.EVP_PKEY_CTX_new_from_pkey(nullptr, owned.get(), nullptr));
  if (!check || ssl.EVP_PKEY_public_check(check.get()) != 1) return {};
  return owned;
}

}  // namespace

struct EndpointSignature::Key {
  PKey key;
};

EndpointSignature::EndpointSignature(const QString& x, const QString& y)
    : _key(std::make_unique<Key>(Key{publicKey(x, y)})) {}

// Defaulted here, where Key is complete, as deleting it requires.
EndpointSignature::~EndpointSignature() = default;

const EndpointSignature& EndpointSignature::builtIn() {
  static const EndpointSignature key(QString::fromLatin1(buildsettings::kEndpointKeyX),
                                     QString::fromLatin1(buildsettings::kEndpointKeyY));
  return key;
}

bool EndpointSignature::check(const QString& payload, const QString& signature) const {
  if (!_key->key) return false;
  const std::optional<QByteArray> raw = strictBase64(signature);
  // r then s, 32 bytes each, 64 in all; a signature already in DER form does not fit.
  if (!raw || raw->size() != 2 * kCoordinateBytes) return false;

  // OpenSSL verifies DER; r and s out of 1..n-1 fail there.
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->constData());
  const launcher::CryptoLibrary& ssl = launcher::libcrypto();
  Signature sig(ssl.ECDSA_SIG_new());
  BIGNUM* r = ssl.BN_bin2bn(bytes, kCoordinateBytes, nullptr);
  BIGNUM* s = ssl.BN_bin2bn(bytes + kCoordinateBytes, kCoordinateBytes, nullptr);
  // On success sig owns r and s; on failure they are still ours to free, and BN_free accepts null.
  if (!sig || !r || !s || !ssl.ECDSA_SIG_set0(sig.get(), r, s)) {
    ssl.BN_free(r);
    ssl.BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  const int derLength = ssl.i2d_ECDSA_SIG(sig.get(), &der);
  if (derLength <= 0) return false;
  // OpenSSL allocated this buffer, so its own deallocator must release it.
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) { launcher::libcrypto().CRYPTO_free(p, OPENSSL_FILE, OPENSSL_LINE); });

  const QByteArray message = payload.toUtf8();
  DigestContext context(ssl.EVP_MD_CTX_new());
  if (!context || ssl.EVP_DigestVerifyInit(context.get(), nullptr, ssl.EVP_sha256(), nullptr, _key->key.get()) != 1) return false;
  // Errors can be negative, so only exactly 1 counts as a match.
  return ssl.EVP_DigestVerify(context.get(), der, static_cast<size_t>(derLength),
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<size_t>(message.size())) == 1;
}

}  // namespace vantrel
