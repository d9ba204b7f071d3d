#include "app/services/preferences_migration.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

#include "app/platform/bounded_json.h"
#include "app/platform/folders.h"
#include "app/platform/preference_store.h"

namespace launcher {

namespace {

// Where earlier builds kept the store, relative to the roaming root; later ones win.
const char* const kOldFolders[][2] = {
    {"com.example", "tarvo_launcher"},
    {"Quentara", "tarvo_launcher"},
    {"Quentara", "Moravel启动器"},
};

QString storeFileIn(const QString& folder) {
  return folders::join(folder, QString::fromLatin1(PreferenceStore::kFileName));
}

}  // namespace

std::optional<nlohmann::ordered_json> WindowsPreferencesMigration::_read(const QString& path) {
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) throw std::runtime_error("cannot read " + path.toStdString());
  if (bytes.trimmed().isEmpty()) return nlohmann::ordered_json::object();
  // Throws on text that is not JSON, or nests deeper than any store: the caller stops the whole
  // migration.
  nlohmann::ordered_json parsed = parseBoundedJson<nlohmann::ordered_json>(bytes.constData(), bytes.constData() + bytes.size());
  if (parsed.is_discarded()) throw std::runtime_error("not a preference store: " + path.toStdString());
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

void WindowsPreferencesMigration::migrate() {
  try {
    const QString roaming = qEnvironmentVariable("APPDATA");
    migrate(folders::applicationSupport(), roaming.isEmpty() ? std::nullopt : std::optional(roaming));
  } catch (...) {
    // No folder to work in: nothing to migrate.
  }
}

void WindowsPreferencesMigration::migrate(const QString& applicationSupport,
                                          const std::optional<QString>& roamingRoot) {
  try {
    const QString current = storeFileIn(applicationSupport);
    if (QFile::exists(current)) {
      const std::optional<nlohmann::ordered_json> values = _read(current);
      // A store in use, or one holding something we do not understand, is never overwritten.
      if (!values || !values->empty()) return;
    }

    QString root = roamingRoot.value_or(QString());
    if (root.isEmpty()) root = QDir::cleanPath(applicationSupport + QStringLiteral("/../.."));

    nlohmann::ordered_json merged = nlohmann::ordered_json::object();
    for (const auto& old : kOldFolders) {
      const QString folder = folders::join(folders::join(root, QString::fromUtf8(old[0])), QString::fromUtf8(old[1]));
      const std::optional<nlohmann::ordered_json> values = _read(storeFileIn(folder));
      if (!values) continue;
      for (const auto& [key, value] : values->items()) merged[key] = value;
    }
    if (merged.empty()) return;

    // Whole or not at all: half a file would count as "in use" and block every later run.
    folders::writeWhole(current, QByteArray::fromStdString(merged.dump()));
  } catch (...) {
    // Unreadable or broken files end the migration quietly; nothing was written.
  }
}

}  // namespace launcher
