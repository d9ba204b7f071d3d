#include "app/platform/crypto_library.h"

#include "app/platform/runtime_library.h"

namespace launcher {

namespace {

void bindAll(RuntimeLibrary& library, CryptoLibrary& functions) {
#define LAUNCHER_CRYPTO_BIND(name) library.bind(functions.name, #name);
  LAUNCHER_CRYPTO_FUNCTIONS(LAUNCHER_CRYPTO_BIND)
#undef LAUNCHER_CRYPTO_BIND
}

}  // namespace

const CryptoLibrary& libcrypto() { return boundOnce<CryptoLibrary, bindAll>(LAUNCHER_CRYPTO_LIBRARY_FILE); }

}  // namespace launcher
