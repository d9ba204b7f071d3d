#pragma once

#include <QLibrary>
#include <QString>

namespace launcher {

// A shared library the program opens when it first needs it, not at its start: what the window's
// first frame does not use stays off the start's path. The loader finds it as it would a library
// the program was linked with (beside the program on Windows, the system's folders elsewhere).
class RuntimeLibrary {
 public:
  // `fileName`: as the system loader knows it, "libzip.so.4" or "libzip.dll".
  explicit RuntimeLibrary(const QString& fileName);

  // The address of an exported function. Fails with a Failure that names the library and the
  // symbol when either is missing.
  QFunctionPointer function(const char* symbol);

  template <typename Function>
  void bind(Function& slot, const char* symbol) {
    slot = reinterpret_cast<Function>(function(symbol));
  }

 private:
  QLibrary _library;
};

// The table of functions `BindAll` fills from the library `fileName`, bound on the first call
// from any thread. A failed first open throws out of the initialisation; the next call tries
// again.
template <typename Table, void (*BindAll)(RuntimeLibrary&, Table&)>
const Table& boundOnce(const char* fileName) {
  static const Table table = [fileName] {
    RuntimeLibrary library(QString::fromUtf8(fileName));
    Table functions;
    BindAll(library, functions);
    return functions;
  }();
  return table;
}

}  // namespace launcher
