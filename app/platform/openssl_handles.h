#pragma once

// Owning handles for the OpenSSL objects our signing and verification code uses. Include only
// from .cpp files.
#include <openssl/bio.h>

#include <memory>

#include "app/platform/crypto_library.h"

namespace launcher::openssl {

// `Free`: the member of CryptoLibrary that frees a T.
template <typename T, auto Free>
struct Deleter {
  void operator()(T* p) const { (libcrypto().*Free)(p); }
};

using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, &CryptoLibrary::EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, &CryptoLibrary::EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, &CryptoLibrary::EVP_MD_CTX_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, &CryptoLibrary::ECDSA_SIG_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, &CryptoLibrary::OSSL_PARAM_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, &CryptoLibrary::OSSL_PARAM_BLD_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, &CryptoLibrary::BIO_free_all>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BIGNUM, &CryptoLibrary::BN_free>>;

}  // namespace launcher::openssl
