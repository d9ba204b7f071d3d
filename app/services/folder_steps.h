#pragma once

// The blocking file-system steps that installing, keeping and rolling back a version are made of,
// and the way they run off the GUI thread. Every step throws Failure with a message that names
// the path and the system's reason.

#include <QCoro/QCoroTask>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace launcher::foldersteps {

std::filesystem::path toFs(const QString& path);
QString fromFs(const std::filesystem::path& path);
QString describe(const std::error_code& error);

enum class Kind { nothing, file, folder, link };

// What is at the path itself, links not followed.
Kind kindAt(const QString& path);
// A folder, or a link to one, is at the path.
bool folderExists(const QString& path);
// Deletes whatever is at the path, a folder with everything in it; links are removed, not followed.
void removeTree(const QString& path);
void renameTree(const QString& from, const QString& to);
void makeFolder(const QString& path);

// A short text file written in one step (old or new content, never half), and read back:
// nothing when it is missing, empty, unreadable or too long to be what we wrote.
void writeSmallText(const QString& path, const QString& text);
std::optional<QString> readSmallText(const QString& path);

// Runs fn on a worker of the global thread pool and rethrows its failure, with its own type, on
// the awaiting thread.
//
// g++ 12 destroys a lambda that is created inside a co_await expression twice (its captures
// are freed while still in use), so every lambda handed to a coroutine is a named local first:
// `const auto step = [..] {..}; co_await onWorker(step);`.
QCoro::Task<> onWorker(std::function<void()> fn);
// The same for a step whose failure must not stop what follows: it is only logged, as a
// warning that starts with `warning`.
QCoro::Task<> onWorkerOrWarn(std::function<void()> fn, QString warning);

}  // namespace launcher::foldersteps
