#include "app/platform/zip_library.h"

#include "app/platform/runtime_library.h"

namespace launcher {

namespace {

void bindAll(RuntimeLibrary& library, ZipLibrary& functions) {
#define LAUNCHER_ZIP_BIND(name) library.bind(functions.name, #name);
  LAUNCHER_ZIP_FUNCTIONS(LAUNCHER_ZIP_BIND)
#undef LAUNCHER_ZIP_BIND
}

}  // namespace

const ZipLibrary& libzip() { return boundOnce<ZipLibrary, bindAll>(LAUNCHER_ZIP_LIBRARY_FILE); }

}  // namespace launcher
