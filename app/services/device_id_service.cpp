/*
 * Supplies an id for this device. get() prefers the machine id from _tools, then the id kept in a
 * file under the launcher root, then a fresh one that lives only in memory. Whichever is found is
 * kept in _id, so later calls return the same id without asking again.
 */
#include "app/services/device_id_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <chrono>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/folders.h"
#include "app/utils/launcher_log.h"

namespace launcher {

// A blank name counts as none.
std::optional<QString> hostName() {
  const QString name = QSysInfo::machineHostName().trimmed();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

quint32 DeviceIdService::_hash(const QString& text) {
  quint32 hash = 2166136261u;
  for (const char byte : text.toUtf8()) {
    // The cast matters where char is signed: byte 0xE5 would widen to 0xFFFFFFE5 and flip the
    // upper bits as well.
    hash ^= static_cast<quint8>(byte);
    hash *= 16777619u;
  }
  return hash;
}

QString DeviceIdService::_createLocalId(const Clock& clock) {
  // Only a seed: real microseconds keep two ids made within one millisecond apart.
  const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const QString seed = QString::number(micros) + QLatin1Char('-') + hostName().value_or(QString()) +
                       QLatin1Char('-') + QString::number(QCoreApplication::applicationPid());
  // A clock reading of 1000 ms ends the id in "-3e8".
  return QStringLiteral("local-") + QString::number(_hash(seed), 16) + QLatin1Char('-') +
         QString::number(clock.nowMs(), 16);
}

QString DeviceIdService::_filePath() {
  return QDir(AppConfig::launcherRoot()).filePath(QString::fromLatin1(kFileName));
}

QString DeviceIdService::_readOrCreateLocalId() const {
  const QString path = _filePath();
  QFile existing(path);
  if (existing.exists()) {
    // An unreadable file throws rather than being replaced, so an id it may hold survives; a blank
    // one falls through and is written anew.
    if (!existing.open(QIODevice::ReadOnly)) {
      throw Failure(QStringLiteral("无法读取 %1: %2").arg(path, existing.errorString()));
    }
    const QString stored = QString::fromUtf8(existing.readAll()).trimmed();
    if (!stored.isEmpty()) return stored;
  }
  const QString id = _createLocalId(_clock);
  folders::writeWhole(path, id.toUtf8());
  return id;
}

QCoro::Task<QString> DeviceIdService::get() {
  if (_id) co_return QString(*_id);  // a copy: co_return moves from an lvalue

  std::optional<QString> machine;
  try {
    machine = co_await _tools.machineId();
  } catch (...) {
    Log::w(QStringLiteral("读取机器码失败，回落到本地 UUID: ") +
           describeException(std::current_exception()));
  }
  if (machine && !machine->isEmpty()) {
    _id = machine;
    co_return QString(*_id);  // a copy: co_return moves from an lvalue
  }

  try {
    _id = _readOrCreateLocalId();
  } catch (...) {
    Log::w(QStringLiteral("本地设备标识读写失败: ") + describeException(std::current_exception()));
    // Not saved, so the next run may get another id.
    _id = _createLocalId(_clock);
  }
  co_return QString(*_id);  // a copy: co_return moves from an lvalue
}

}  // namespace launcher
