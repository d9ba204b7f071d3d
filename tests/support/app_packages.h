#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtEndian>

#include "app/platform/zip_writer.h"
#include "tests/support/test_files.h"

namespace testsupport {

// A well-formed package of exactly `size` bytes (at least a couple of hundred) whose content is
// fixed by `seed`: a program at the root, as the service demands, and incompressible filler. The
// archive comment takes up the last few bytes, so byte counts and ranges can be chosen freely.
inline QByteArray writePackageOfSize(const QString& path, qint64 size, quint32 seed,
                                     const QString& program = QStringLiteral("pellamy.exe")) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  // Room for the headers and for what deflate adds to incompressible bytes.
  const QByteArray filler = randomBytes(std::max<qint64>(0, size - 1024 - size / 1000), seed);
  {
    launcher::ZipWriter writer(path);
    writer.addBytes(program, QByteArray("program ") + QByteArray::number(seed));
    if (!filler.isEmpty()) writer.addBytes(QStringLiteral("filler.bin"), filler);
    writer.close();
  }
  QByteArray bytes = readAll(path);
  const qint64 missing = size - bytes.size();
  // The end record is the last 22 bytes while the comment is empty; its last field is the
  // comment's length.
  if (missing > 0 && missing <= 0xFFFF && bytes.endsWith(QByteArray(2, '\0'))) {
    qToLittleEndian<quint16>(static_cast<quint16>(missing), bytes.data() + bytes.size() - 2);
    bytes += QByteArray(missing, 'c');
    writeFile(path, bytes);
  }
  EXPECT_EQ(bytes.size(), size) << "no package of that size can be made here";
  return bytes;
}

}  // namespace testsupport
