// A whole package through the ZIP reader: its directory, then every entry the install guard
// lets in, unpacked into a scratch folder that is emptied afterwards.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/platform/failure.h"
#include "app/platform/zip_reader.h"
#include "app/platform/entry_paths.h"
#include "fuzz/fuzz_support.h"

using launcher::Failure;
using launcher::ZipReader;
using namespace launcher::entrypaths;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QDir scratch(fuzzsupport::scratchFolder());
  const QString package = scratch.filePath(QStringLiteral("package.zip"));
  const QString folder = scratch.filePath(QStringLiteral("unpacked"));
  {
    QFile file(package);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
               static_cast<qint64>(size));
  }
  FUZZ_CHECK(QDir().mkpath(folder));
  const Root root = rootOf(folder);

  try {
    ZipReader reader(package);
    const int total = static_cast<int>(reader.entries().size());
    for (int i = 0; i < total; ++i) {
      const ZipReader::Entry& entry = reader.entries()[i];
      const Placement target = place(root, entry.name);
      if (target.where != Where::inside) continue;
      FUZZ_CHECK(target.path.startsWith(root.path + QLatin1Char('/')));
      if (entry.isDirectory) {
        QDir().mkpath(target.path);
        continue;
      }
      if (!QDir().mkpath(QFileInfo(target.path).absolutePath())) continue;
      const bool existed = QFileInfo::exists(target.path);
      try {
        reader.extractEntry(i, target.path);
      } catch (const Failure&) {
        // A damaged entry, or its path taken by a folder: no half-written file stays behind.
        if (!existed) FUZZ_CHECK(!QFileInfo::exists(target.path));
        continue;
      }
      // An entry written without complaint holds what the directory promised.
      FUZZ_CHECK(QFileInfo(target.path).size() == entry.size);
    }
  } catch (const Failure&) {
    // Not a ZIP, or a damaged directory: named in the failure, nothing unpacked.
  }

  FUZZ_CHECK(QDir(folder).removeRecursively());
  return 0;
}
