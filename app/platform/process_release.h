#pragma once

#include <QProcess>
#include <memory>

namespace launcher {

// Hands a started child over for the rest of this process's life. Destroying a running
// QProcess kills its child; a released one keeps running, its output still drained, even after
// its owner is gone. The object is freed once the child ends.
void releaseProcess(std::unique_ptr<QProcess> process);

// How many released children are still running, for tests.
int _releasedProcessCount();

}  // namespace launcher
