#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>

namespace testsupport {

// Points LOCALAPPDATA, APPDATA and HOME at folders of a fresh temporary directory for the life
// of the object, and drops the variables that would send our folders elsewhere. Restores
// everything on destruction.
class TempEnvironment {
 public:
  TempEnvironment();
  ~TempEnvironment();
  TempEnvironment(const TempEnvironment&) = delete;
  TempEnvironment& operator=(const TempEnvironment&) = delete;

  QString root() const { return _dir.path(); }
  QString localAppData() const { return _dir.path() + QStringLiteral("/local"); }
  QString appData() const { return _dir.path() + QStringLiteral("/roaming"); }
  QString home() const { return _dir.path() + QStringLiteral("/home"); }
  QString launcherRoot() const { return localAppData() + QStringLiteral("/TarvoLauncher"); }

  // A runtime folder of this test's own (the launch monitor's socket lives there), so launchers
  // of tests running side by side never hear each other.
  void usePrivateRuntimeFolder();

  // Sets (or with nullopt, removes) a variable until destruction.
  void set(const char* name, std::optional<QByteArray> value);

 private:
  QTemporaryDir _dir;
  std::map<QByteArray, std::optional<QByteArray>> _saved;
};

}  // namespace testsupport
