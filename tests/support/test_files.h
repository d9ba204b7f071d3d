#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

namespace testsupport {

// Incompressible bytes, the same for the same seed; fast enough for packages of 100 MiB.
inline QByteArray randomBytes(qint64 size, quint32 seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator generator(seed);
  const qint64 words = size / 4;
  generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), words);
  for (qint64 i = words * 4; i < size; ++i) bytes[i] = static_cast<char>(generator.bounded(256));
  return bytes;
}

// Writes the whole file, creating missing folders; a failure fails the test.
inline void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
  file.close();
  if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// The whole content; a marker no real content equals (not even an empty file) when the file
// cannot be read.
inline QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
  return file.readAll();
}

}  // namespace testsupport
