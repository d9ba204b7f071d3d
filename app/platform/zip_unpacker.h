#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace launcher {

// Unpacks a whole archive into `destination` on a worker and helper threads of its own, inflating
// and writing on several cores while the calling thread goes on.
//
// Each entry's name is judged the Windows way (entry_paths.h): one that is the folder itself is
// skipped and not counted. The entries before the first one that would land outside are unpacked,
// as an unpacking in archive order would have; that one and those after it are not, and its name
// is the result. onEntry(done, total) runs on the calling thread, once per entry written and in
// order, before the task completes; when it throws, the unpacking stops and the task fails with
// that failure. A damaged archive raises FormatFailure, a file or folder that cannot be written
// Failure.
QCoro::Task<std::optional<QString>> unpackZip(QString archivePath, QString destination,
                                              std::function<void(int, int)> onEntry = {});

}  // namespace launcher
