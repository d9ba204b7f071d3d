#include "app/platform/crypto_library.h"

#include "app/platform/runtime_library.h"

namespace launcher {

namespace {

CryptoLibrary bound() {
  RuntimeLibrary library(QStringLiteral(LAUNCHER_CRYPTO_LIBRARY_FILE));
  CryptoLibrary functions;
#define LAUNCHER_CRYPTO_BIND(name) library.bind(functions.name, #name);
  LAUNCHER_CRYPTO_FUNCTIONS(LAUNCHER_CRYPTO_BIND)
#undef LAUNCHER_CRYPTO_BIND
  return functions;
}

}  // namespace

const CryptoLibrary& libcrypto() {
  // A failed first load throws out of the initialisation, and the next call tries again.
  static const CryptoLibrary functions = bound();
  return functions;
}

}  // namespace launcher
