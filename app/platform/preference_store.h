#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace testsupport {
class ProcessState;
}  // namespace testsupport

namespace launcher {

// Small text values that outlive the process, kept in one JSON object file. The file is read
// once, when the store is first opened; every change rewrites it atomically, so a crash or a
// full disk leaves either the old or the new file, never half of one.
class PreferenceStore {
 public:
  static constexpr const char* kFileName = "preferences.json";

  // The process-wide store in the application support folder, opened on first use.
  static PreferenceStore& shared();

  // A store over any file (tests, tools).
  explicit PreferenceStore(QString filePath);

  std::optional<QString> getString(const QString& key) const;
  // Both answer false when the file could not be written; the value in memory is then unchanged.
  bool setString(const QString& key, const QString& value);
  bool remove(const QString& key);

  const QString& filePath() const { return _path; }

 private:
  friend class ::testsupport::ProcessState;
  static QString _sharedStorePath();
  void _load();
  bool _save(const nlohmann::ordered_json& values);

  QString _path;
  nlohmann::ordered_json _values = nlohmann::ordered_json::object();
};

}  // namespace launcher
