/*
 * Wraps blocking file-system calls so that a reported error code becomes a Failure with the path
 * and reason. The plain questions, folderExists and readSmallText, answer false or nothing
 * instead, and onWorkerOrWarn turns a step's exception into a log line.
 */
#include "app/services/folder_steps.h"

#include <QFile>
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

Kind kindAt(const QString& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(toFs(path), error);
  // The type is looked at before the error, because a missing path sets the error too and must
  // answer nothing, not throw.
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
  // A path that does not exist is no error here, so removing twice is fine.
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

void writeSmallText(const QString& path, const QString& text) { folders::writeWhole(path, text.toUtf8()); }

std::optional<QString> readSmallText(const QString& path) {
  QFile file(path);
  // 256 bytes are still read, 257 are refused whole rather than cut.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kSmallTextLimit) return std::nullopt;
  const QString text = QString::fromUtf8(file.read(kSmallTextLimit)).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QCoro::Task<> onWorkerOrWarn(std::function<void()> fn, QString warning) {
  std::exception_ptr failure;
  try {
    // Awaited inside the try, so what the worker throws arrives here.
    co_await onWorker(std::move(fn));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log::w(warning + describeException(failure));
}

}  // namespace launcher::foldersteps
