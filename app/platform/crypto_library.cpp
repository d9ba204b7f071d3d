#include "app/platform/crypto_library.h"

#include "app/platform/failure.h"
#include "app/platform/runtime_library.h"

namespace launcher {

namespace {

void bindAll(RuntimeLibrary& library, CryptoLibrary& functions) {
#define LAUNCHER_CRYPTO_BIND(name) library.bind(functions.name, #name);
  LAUNCHER_CRYPTO_FUNCTIONS(LAUNCHER_CRYPTO_BIND)
#undef LAUNCHER_CRYPTO_BIND
  // Before any other call, or the library reads openssl.cnf at its first use and loads the
  // providers and engines it names into this process. The folder it looks in is fixed when the
  // library is built; on Windows that is a path on the current drive which any user may create.
  if (functions.OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    throw Failure(QStringLiteral("加密库初始化失败"));
  }
}

}  // namespace

const CryptoLibrary& libcrypto() { return boundOnce<CryptoLibrary, bindAll>(LAUNCHER_CRYPTO_LIBRARY_FILE); }

}  // namespace launcher
