#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

// Shared by the fuzz targets: a broken property aborts, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (false)

namespace fuzzsupport {

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline std::span<const uint8_t> spanOf(const uint8_t* data, size_t size) { return {data, size}; }

// Some product code reaches for the application object (paths, timers); the logging it does
// on bad input would only slow the run down.
inline void startQt() {
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
      std::fprintf(stderr, "%s\n", qPrintable(message));
      std::abort();
    }
  });
  static QCoreApplication app(argc, argv);
}

// A folder that lives as long as the process; every input reuses it.
inline const QString& scratchFolder() {
  static QTemporaryDir dir;
  static const QString path = [] {
    if (!dir.isValid()) {
      std::fprintf(stderr, "no temporary folder\n");
      std::abort();
    }
    return dir.path();
  }();
  return path;
}

}  // namespace fuzzsupport
