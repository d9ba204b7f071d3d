#include "app/platform/runtime_library.h"

#include "app/platform/failure.h"

namespace launcher {

RuntimeLibrary::RuntimeLibrary(const QString& fileName) : _library(fileName) {
  // Kept for the rest of the process: its functions may be running on any thread until the end.
  _library.setLoadHints(QLibrary::PreventUnloadHint);
  if (!_library.load()) {
    throw Failure(QStringLiteral("无法加载 %1：%2").arg(fileName, _library.errorString()));
  }
}

QFunctionPointer RuntimeLibrary::function(const char* symbol) {
  const QFunctionPointer address = _library.resolve(symbol);
  if (!address) {
    throw Failure(
        QStringLiteral("%1 中缺少函数 %2").arg(_library.fileName(), QString::fromLatin1(symbol)));
  }
  return address;
}

}  // namespace launcher
