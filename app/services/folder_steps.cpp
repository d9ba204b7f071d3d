#include "app/services/folder_steps.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "app/platform/failure.h"
#include "app/platform/folders.h"
#include "app/utils/launcher_log.h"

namespace launcher::foldersteps {

namespace fs = std::filesystem;

namespace {
// A version text; anything longer is not one of ours.
constexpr qint64 kSmallTextLimit = 256;
}  // namespace

fs::path toFs(const QString& path) {
#ifdef _WIN32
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

Kind kindAt(const QString& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(toFs(path), error);
  switch (status.type()) {
    case fs::file_type::not_found:
      return Kind::nothing;
    case fs::file_type::symlink:
      return Kind::link;
    case fs::file_type::directory:
      return Kind::folder;
    default:
      if (error) throw Failure(QStringLiteral("无法读取 ") + path + QStringLiteral(": ") + describe(error));
      return Kind::file;
  }
}

bool folderExists(const QString& path) {
  std::error_code error;
  return fs::is_directory(toFs(path), error);
}

void removeTree(const QString& path) {
  std::error_code error;
  fs::remove_all(toFs(path), error);
  if (error) throw Failure(QStringLiteral("无法删除 ") + path + QStringLiteral(": ") + describe(error));
}

void renameTree(const QString& from, const QString& to) {
  std::error_code error;
  fs::rename(toFs(from), toFs(to), error);
  if (error) {
    throw Failure(QStringLiteral("无法重命名 ") + from + QStringLiteral(" → ") + to + QStringLiteral(": ") + describe(error));
  }
}

void makeFolder(const QString& path) {
  std::error_code error;
  fs::create_directories(toFs(path), error);
  if (error || !fs::is_directory(toFs(path))) {
    throw Failure(QStringLiteral("无法创建目录 ") + path + QStringLiteral(": ") +
                  (error ? describe(error) : QStringLiteral("路径已被文件占用")));
  }
}

void writeSmallText(const QString& path, const QString& text) { folders::writeWhole(path, text.toUtf8()); }

std::optional<QString> readSmallText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kSmallTextLimit) return std::nullopt;
  const QString text = QString::fromUtf8(file.read(kSmallTextLimit)).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QCoro::Task<> onWorker(std::function<void()> fn) {
  QFuture<std::exception_ptr> future = QtConcurrent::run([fn]() -> std::exception_ptr {
    try {
      fn();
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  });
  const std::exception_ptr error = co_await future;
  if (error) std::rethrow_exception(error);
}

QCoro::Task<> onWorkerOrWarn(std::function<void()> fn, QString warning) {
  std::exception_ptr failure;
  try {
    co_await onWorker(std::move(fn));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log::w(warning + describeException(failure));
}

}  // namespace launcher::foldersteps
