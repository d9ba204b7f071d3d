#pragma once

#include <QFile>
#include <QString>

namespace testsupport {

// Whether a library of that file name is mapped into this process now (Linux).
inline bool isMapped(const QString& fileName) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(("/" + fileName).toUtf8());
}

}  // namespace testsupport
