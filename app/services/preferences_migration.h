#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace launcher {

// Earlier builds kept the preference store under other company and product names. On a start
// whose store is missing or empty, their values are copied in once, so that updating the
// launcher does not forget the installed version and the other small values. Must run before
// anything opens the store, which reads its file only once.
class WindowsPreferencesMigration {
 public:
  WindowsPreferencesMigration() = delete;

  // The process's store folder and roaming root. Never fails; never logs.
  static void migrate();
  // The same for a given store folder; an unset or empty roaming root means two levels above it.
  static void migrate(const QString& applicationSupport, const std::optional<QString>& roamingRoot);

  // The file's object; an empty one for white space only; nothing when the file is missing or
  // holds JSON that is not an object. Throws when it cannot be read or is not JSON.
  static std::optional<nlohmann::ordered_json> _read(const QString& path);
};

}  // namespace launcher
