#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <system_error>

#include "app/platform/failure.h"

namespace launcher::folders {

// Raised when no environment variable names a home for our folders.
class FolderUnavailable : public Failure {
 public:
  using Failure::Failure;
};

// LOCALAPPDATA, else USERPROFILE\AppData\Local; on POSIX only, then XDG_DATA_HOME, else
// $HOME/.local/share. Throws FolderUnavailable when none of them is set.
QString localBase();

// Where the preference store lives: %APPDATA%\Quentara\Pellamy启动器 on Windows, the
// per-user data folder for the same organisation and application elsewhere.
QString applicationSupport();

// Creates the file's folder when missing and replaces the file in one step: a crash or a full
// disk leaves the old file or the new one, never half of one. Throws Failure with the reason.
void writeWhole(const QString& path, const QByteArray& bytes);

// Joins with the platform's separator, as paths shown to users and written to scripts expect.
QString join(const QString& base, const QString& name);

std::filesystem::path toFs(const QString& path);
QString fromFs(const std::filesystem::path& path);
// The system's reason, for a failure's message.
QString describe(const std::error_code& error);

// Creates the folder and any missing parents. Throws Failure that names the path and the reason.
void makeFolder(const QString& path);

}  // namespace launcher::folders
