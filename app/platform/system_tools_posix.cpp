#include "app/platform/system_tools_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <climits>
#include <csignal>
#include <limits>
#include <vector>

namespace launcher {

QCoro::Task<std::optional<qint64>> PosixSystemTools::freeBytes(QString folder) {
  struct statvfs info {};
  if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
    throw Failure(QStringLiteral("无法读取 %1 的剩余空间: %2").arg(folder, qt_error_string(errno)));
  }
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<qint64>::max());
  const auto blocks = static_cast<unsigned long long>(info.f_bavail);
  const auto blockSize = static_cast<unsigned long long>(info.f_frsize);
  if (blockSize != 0 && blocks > kMax / blockSize) co_return std::numeric_limits<qint64>::max();
  co_return static_cast<qint64>(blocks * blockSize);
}

namespace {

// /proc files report a size of 0, so read until the end.
std::optional<QByteArray> readProcFile(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QByteArray data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, n);
  }
  ::close(fd);
  return data;
}

QByteArray lastComponent(const QByteArray& path) {
  return path.mid(path.lastIndexOf('/') + 1);
}

// The state letter follows the name in parentheses, which may itself hold ") ".
bool hasEnded(const QByteArray& stat) {
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0 || close + 2 >= stat.size()) return false;
  const char state = stat.at(close + 2);
  return state == 'Z' || state == 'X';
}

constexpr qsizetype kCommLength = 15;

// A process that has ended keeps its names until its parent reaps it.
bool isLive(const QByteArray& processDir) {
  const std::optional<QByteArray> stat = readProcFile(processDir + "/stat");
  return stat && !hasEnded(*stat);
}

// The names a process goes by: its executable's file name and its process name. The kernel
// keeps only the first 15 bytes of a process name; a name cut there is completed from the
// program path the process was started with, when that path begins with it. Empty for a
// process that has vanished.
QList<QByteArray> namesOf(const QByteArray& processDir) {
  QList<QByteArray> names;
  char target[PATH_MAX];
  const ssize_t length = ::readlink((processDir + "/exe").constData(), target, sizeof target);
  if (length > 0) {
    QByteArray path(target, length);
    if (path.endsWith(" (deleted)")) path.chop(10);
    names.append(lastComponent(path));
  }

  std::optional<QByteArray> comm = readProcFile(processDir + "/comm");
  if (!comm) return names;
  if (comm->endsWith('\n')) comm->chop(1);
  names.append(*comm);
  if (comm->size() == kCommLength) {
    const std::optional<QByteArray> cmdline = readProcFile(processDir + "/cmdline");
    if (cmdline) {
      const QByteArray started = lastComponent(QByteArray(cmdline->constData()));
      if (started.size() > kCommLength && started.startsWith(*comm)) names.append(started);
    }
  }
  return names;
}

// Calls visit with the /proc folder of every process but this one.
template <typename Visit>
void forEachProcess(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    throw Failure(QStringLiteral("无法读取进程列表: %1").arg(qt_error_string(errno)));
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    bool isNumber = false;
    const long pid = QByteArray(entry->d_name).toLong(&isNumber);
    if (!isNumber || pid <= 0 || pid == self) continue;
    visit(static_cast<pid_t>(pid), QByteArray("/proc/") + entry->d_name);
  }
  ::closedir(proc);
}

std::vector<pid_t> findProcesses(const QString& imageName) {
  const QByteArray name = QFile::encodeName(imageName);
  std::vector<pid_t> found;
  forEachProcess([&](pid_t pid, const QByteArray& dir) {
    // Names first: the kernel makes a process's status far more slowly, and only a match needs it.
    if (namesOf(dir).contains(name) && isLive(dir)) found.push_back(pid);
  });
  return found;
}

}  // namespace

QCoro::Task<bool> PosixSystemTools::isProcessRunning(QString imageName) {
  co_return !findProcesses(imageName).empty();
}

QCoro::Task<bool> PosixSystemTools::isProcessIdRunning(qint64 processId) {
  if (processId <= 0 || processId > std::numeric_limits<pid_t>::max()) co_return false;
  const pid_t pid = static_cast<pid_t>(processId);
  // EPERM: it exists but belongs to someone else.
  if (::kill(pid, 0) != 0 && errno != EPERM) {
    if (errno == ESRCH) co_return false;
    throw Failure(QStringLiteral("无法检查进程 %1: %2").arg(processId).arg(qt_error_string(errno)));
  }
  const std::optional<QByteArray> stat = readProcFile("/proc/" + QByteArray::number(processId) + "/stat");
  co_return !(stat && hasEnded(*stat));
}

QCoro::Task<> PosixSystemTools::killProcesses(QString imageName) {
  for (const pid_t pid : findProcesses(imageName)) ::kill(pid, SIGKILL);
  co_return;
}

QCoro::Task<std::optional<QString>> PosixSystemTools::processListing() {
  QStringList lines;
  forEachProcess([&](pid_t, const QByteArray& dir) {
    if (!isLive(dir)) return;
    for (const QByteArray& name : namesOf(dir)) lines.append(QFile::decodeName(name));
  });
  co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<std::optional<QString>> PosixSystemTools::machineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString id = QString::fromLatin1(file.read(256)).trimmed();
    if (!id.isEmpty()) co_return id;
  }
  co_return std::nullopt;
}

void PosixSystemTools::revealFile(const QString& path) {
  // Few file managers here can select a file when asked through xdg-open; its folder will do.
  ProcessRunner().startDetached(QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()});
}

}  // namespace launcher
