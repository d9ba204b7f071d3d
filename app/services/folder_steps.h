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

#include "app/platform/folders.h"
#include "app/platform/on_worker.h"

namespace launcher::foldersteps {

// The generic steps live in the platform layer, where an unpacking uses them too.
using folders::describe;
using folders::fromFs;
using folders::makeFolder;
using folders::toFs;
using launcher::onWorker;

enum class Kind { nothing, file, folder, link };

// What is at the path itself, links not followed.
Kind kindAt(const QString& path);
// A folder, or a link to one, is at the path.
bool folderExists(const QString& path);
// Deletes whatever is at the path, a folder with everything in it; links are removed, not followed.
void removeTree(const QString& path);
void renameTree(const QString& from, const QString& to);

// A short text file written in one step (old or new content, never half), and read back:
// nothing when it is missing, empty, unreadable or too long to be what we wrote.
void writeSmallText(const QString& path, const QString& text);
std::optional<QString> readSmallText(const QString& path);

// onWorker for a step whose failure must not stop what follows: it is only logged, as a
// warning that starts with `warning`.
QCoro::Task<> onWorkerOrWarn(std::function<void()> fn, QString warning);

}  // namespace launcher::foldersteps
