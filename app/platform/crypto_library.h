#pragma once

// The libcrypto functions our hashing and signature checks call, opened at their first use (see
// RuntimeLibrary). Include only from .cpp files: OpenSSL stays out of the other headers.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#define LAUNCHER_CRYPTO_FUNCTIONS(X)                                                          \
  X(BN_bin2bn) X(BN_free) X(CRYPTO_free) X(ECDSA_SIG_free) X(ECDSA_SIG_new) X(ECDSA_SIG_set0) \
  X(EVP_DigestFinal_ex) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestVerify)          \
  X(EVP_DigestVerifyInit) X(EVP_MD_CTX_copy_ex) X(EVP_MD_CTX_free) X(EVP_MD_CTX_new)          \
  X(EVP_PKEY_CTX_free) X(EVP_PKEY_CTX_new_from_name) X(EVP_PKEY_CTX_new_from_pkey)            \
  X(EVP_PKEY_free) X(EVP_PKEY_fromdata) X(EVP_PKEY_fromdata_init) X(EVP_PKEY_public_check)    \
  X(EVP_sha256) X(OPENSSL_init_crypto) X(OSSL_PARAM_BLD_free) X(OSSL_PARAM_BLD_new)           \
  X(OSSL_PARAM_BLD_push_octet_string) X(OSSL_PARAM_BLD_push_utf8_string)                      \
  X(OSSL_PARAM_BLD_to_param) X(OSSL_PARAM_free) X(i2d_ECDSA_SIG) X(BIO_free_all)

namespace launcher {

struct CryptoLibrary {
#define LAUNCHER_CRYPTO_SLOT(name) decltype(&::name) name = nullptr;
  LAUNCHER_CRYPTO_FUNCTIONS(LAUNCHER_CRYPTO_SLOT)
#undef LAUNCHER_CRYPTO_SLOT
};

// Opened on the first call, from any thread; fails with a Failure when libcrypto cannot be loaded.
const CryptoLibrary& libcrypto();

}  // namespace launcher
