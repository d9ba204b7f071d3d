#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>

namespace testsupport {

TempEnvironment::TempEnvironment() {
  QDir().mkpath(localAppData());
  QDir().mkpath(appData());
  QDir().mkpath(home());
  set("LOCALAPPDATA", localAppData().toLocal8Bit());
  set("APPDATA", appData().toLocal8Bit());
  set("HOME", home().toLocal8Bit());
  set("USERPROFILE", std::nullopt);
  set("XDG_DATA_HOME", std::nullopt);
  set("XDG_CONFIG_HOME", std::nullopt);
}

TempEnvironment::~TempEnvironment() {
  for (const auto& [name, value] : _saved) {
    if (value) {
      qputenv(name.constData(), *value);
    } else {
      qunsetenv(name.constData());
    }
  }
}

void TempEnvironment::usePrivateRuntimeFolder() {
  const QString runtime = root() + QStringLiteral("/runtime");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  set("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
}

void TempEnvironment::set(const char* name, std::optional<QByteArray> value) {
  const QByteArray key(name);
  if (!_saved.contains(key)) {
    _saved[key] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
  }
  if (value) {
    qputenv(name, *value);
  } else {
    qunsetenv(name);
  }
}

}  // namespace testsupport
