/*
 * Finds the per-user base folders and does the folder creation and whole-file writes beneath them.
 * Paths travel as QString, and toFs and fromFs convert them at the border with std::filesystem.
 */
#include "app/platform/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace launcher::folders {

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

QString join(const QString& base, const QString& name) {
  // Both separators count, since Qt writes '/' on Windows too: "C:/" and "a" give "C:/a". An empty
  // base gives a path that starts with the separator.
  if (base.endsWith(QLatin1Char('/')) || base.endsWith(QDir::separator())) return base + name;
  return base + QDir::separator() + name;
}

QString localBase() {
  // A variable that is set but empty counts as unset, so the search moves on.
  if (const QString local = env("LOCALAPPDATA"); !local.isEmpty()) return local;
  if (const QString profile = env("USERPROFILE"); !profile.isEmpty()) {
    return join(join(profile, QStringLiteral("AppData")), QStringLiteral("Local"));
  }
#ifndef Q_OS_WIN
  if (const QString data = env("XDG_DATA_HOME"); !data.isEmpty()) return data;
  if (const QString home = env("HOME"); !home.isEmpty()) {
    return join(join(home, QStringLiteral(".local")), QStringLiteral("share"));
  }
#endif
  throw FolderUnavailable(QStringLiteral("LOCALAPPDATA and USERPROFILE are not set"));
}

QString applicationSupport() {
  const QString tail = QStringLiteral("Quentara") + QDir::separator() + QStringLiteral("Pellamy启动器");
#ifdef Q_OS_WIN
  if (const QString roaming = env("APPDATA"); !roaming.isEmpty()) return join(roaming, tail);
#endif
  // GenericDataLocation carries no organisation or application name, so the tail adds both.
  // Windows gets here only when APPDATA is empty.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) throw FolderUnavailable(QStringLiteral("no per-user data folder"));
  return join(data, tail);
}

void writeWhole(const QString& path, const QByteArray& bytes) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) throw Failure(QStringLiteral("无法创建目录 ") + folder);
  QSaveFile file(path);
  // The chain stops at the first step that fails. Until commit() renames the temporary file over
  // the target, the old file stays untouched, and a short write never gets that far.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw Failure(QStringLiteral("无法写入 %1: %2").arg(path, file.errorString()));
  }
}

namespace fs = std::filesystem;

fs::path toFs(const QString& path) {
#ifdef _WIN32
  // Wide characters keep names that the ANSI code page can't express.
  return fs::path(path.toStdWString());
#else
  return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromFs(const fs::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.wstring());
#else
  return QFile::decodeName(path.c_str());
#endif
}

QString describe(const std::error_code& error) { return QString::fromLocal8Bit(error.message().c_str()); }

void makeFolder(const QString& path) {
  std::error_code error;
  fs::create_directories(toFs(path), error);
  // Without an error code the path may still exist as something other than a folder; that case
  // needs its own text.
  if (error || !fs::is_directory(toFs(path))) {
    throw Failure(QStringLiteral("无法创建目录 ") + path + QStringLiteral(": ") +
                  (error ? describe(error) : QStringLiteral("路径已被文件占用")));
  }
}

}  // namespace launcher::folders
