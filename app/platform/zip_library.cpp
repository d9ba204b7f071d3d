#include "app/platform/zip_library.h"

#include "app/platform/runtime_library.h"

namespace launcher {

namespace {

ZipLibrary bound() {
  RuntimeLibrary library(QStringLiteral(LAUNCHER_ZIP_LIBRARY_FILE));
  ZipLibrary functions;
#define LAUNCHER_ZIP_BIND(name) library.bind(functions.name, #name);
  LAUNCHER_ZIP_FUNCTIONS(LAUNCHER_ZIP_BIND)
#undef LAUNCHER_ZIP_BIND
  return functions;
}

}  // namespace

const ZipLibrary& libzip() {
  // A failed first load throws out of the initialisation, and the next call tries again.
  static const ZipLibrary functions = bound();
  return functions;
}

}  // namespace launcher
