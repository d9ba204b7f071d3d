/*
 * Formats the calling thread's frames one per line, with symbols under glibc and as bare addresses
 * on Windows.
 */
#include "app/platform/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__)
#include <execinfo.h>

#include <cstdlib>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace launcher {

QString currentStackTrace(int skipFrames) {
  constexpr int kMaxFrames = 48;
  void* frames[kMaxFrames];
  QStringList lines;
#if defined(__GLIBC__)
  const int count = ::backtrace(frames, kMaxFrames);
  char** symbols = ::backtrace_symbols(frames, count);
  if (!symbols) return {};
  // Frame 0 is this function, so the default skip of 1 starts at its caller, printed as #0.
  for (int i = skipFrames; i < count; ++i) {
    lines << QStringLiteral("#%1 %2").arg(i - skipFrames).arg(QString::fromLocal8Bit(symbols[i]));
  }
  // The strings live in the same block as the array, so one free releases both.
  std::free(symbols);
#elif defined(_WIN32)
  // The skipping happens inside the call, so the loop starts at 0.
  const USHORT count = ::CaptureStackBackTrace(static_cast<DWORD>(skipFrames), kMaxFrames, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    lines << QStringLiteral("#%1 0x%2").arg(i).arg(reinterpret_cast<quintptr>(frames[i]), 0, 16);
  }
#else
  Q_UNUSED(skipFrames);
  Q_UNUSED(frames);
#endif
  return lines.join(QLatin1Char('\n'));
}

}  // namespace launcher
