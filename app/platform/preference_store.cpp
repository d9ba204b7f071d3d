/*
 * Serves text preferences from a JSON object in memory and writes the whole object back on each
 * change. Constructing a store loads its file. A change is made on a copy, saved, and only then
 * moved into the live object, so a failed write leaves reads as they were.
 */
#include "app/platform/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/platform/bounded_json.h"
#include "app/platform/folders.h"

namespace launcher {

QString PreferenceStore::_sharedStorePath() {
  return folders::join(folders::applicationSupport(), QString::fromLatin1(PreferenceStore::kFileName));
}

PreferenceStore& PreferenceStore::shared() {
  static PreferenceStore store(_sharedStorePath());
  return store;
}

PreferenceStore::PreferenceStore(QString filePath) : _path(std::move(filePath)) { _load(); }

void PreferenceStore::_load() {
  QFile file(_path);
  // A missing file is normal on a first start and leaves the empty object in place.
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  file.close();
  auto parsed = parseBoundedJson<nlohmann::ordered_json>(bytes.constData(), bytes.constData() + bytes.size());
  if (parsed.is_object()) {
    _values = std::move(parsed);
    return;
  }
  // Keep an unreadable file for support instead of overwriting it with the next change.
  const QString aside = _path + QStringLiteral(".broken");
  // QFile::rename refuses to replace an existing file, so the earlier copy goes first and only the
  // latest is kept.
  QFile::remove(aside);
  QFile::rename(_path, aside);
}

std::optional<QString> PreferenceStore::getString(const QString& key) const {
  const auto it = _values.find(key.toStdString());
  // A value of another type, such as the number 5, reads as absent but stays in the file through
  // other changes.
  if (it == _values.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

bool PreferenceStore::setString(const QString& key, const QString& value) {
  nlohmann::ordered_json next = _values;
  next[key.toStdString()] = value.toStdString();
  if (!_save(next)) return false;
  _values = std::move(next);
  return true;
}

bool PreferenceStore::remove(const QString& key) {
  // Removing an absent key succeeds without writing.
  if (!_values.contains(key.toStdString())) return true;
  nlohmann::ordered_json next = _values;
  next.erase(key.toStdString());
  if (!_save(next)) return false;
  _values = std::move(next);
  return true;
}

bool PreferenceStore::_save(const nlohmann::ordered_json& values) {
  if (!QDir().mkpath(QFileInfo(_path).absolutePath())) return false;
  QSaveFile file(_path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const std::string text = values.dump(2);
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    file.cancelWriting();
    return false;
  }
  // The old file is replaced only here; every earlier return leaves it untouched.
  return file.commit();
}

}  // namespace launcher
