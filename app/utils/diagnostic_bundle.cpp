/*
 * Gathers an environment report and the log files into one ZIP and reveals it in the file manager.
 * Exports queue behind one another through a chain of Turn objects. An export whose turn has come
 * picks the target path, awaits the security software scan, writes the report to a fixed path,
 * packs it and deletes it again. The two folder listings in the report turn a failure into a line
 * of text, so an unreadable folder does not cost the rest of the report.
 */
#include "app/utils/diagnostic_bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/folders.h"
#include "app/platform/stack_trace.h"
#include "app/platform/wakeup.h"
#include "app/platform/zip_writer.h"
#include "app/utils/launcher_log.h"

namespace launcher {

// One export's place in the queue. The done flag is what counts; the wake-up only prompts the next
// export to look at it again.
struct DiagnosticBundle::Turn {
  Wakeup ended;
  bool done = false;
};

namespace {

constexpr double kBytesPerMb = 1048576.0;

struct FolderEntry {
  QString name;
  bool directory = false;  // following links
  bool plainFile = false;  // a regular file that is not a link
  qint64 size = 0;         // of a plain file
};

[[noreturn]] void listingFailed(const QString& folder, const std::error_code& error) {
  throw Failure(
      QStringLiteral("无法读取目录 %1: %2").arg(folder, QString::fromLocal8Bit(error.message())));
}

// Qt's listings drop errors silently; a report line has to say why a folder could not be read.
std::vector<FolderEntry> listFolder(const QString& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(QFileInfo(folder).filesystemFilePath(), error);
  if (error) listingFailed(folder, error);
  std::vector<FolderEntry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) listingFailed(folder, error);
    const std::filesystem::directory_entry& entry = *it;
    FolderEntry item;
    item.name = QFileInfo(entry.path()).fileName();
    // A type query that fails yields false, so such an entry is still listed, as neither a
    // directory nor a plain file.
    std::error_code ignored;
    item.directory = entry.is_directory(ignored);
    item.plainFile = !entry.is_symlink(ignored) && entry.is_regular_file(ignored);
    if (item.plainFile) {
      // A size that cannot be read aborts the whole listing, and the report then shows a failure
      // line in place of the entries.
      const auto size = entry.file_size(error);
      if (error) listingFailed(folder, error);
      item.size = static_cast<qint64>(size);
    }
    entries.push_back(std::move(item));
  }
  // A failed increment makes the iterator equal to the end, so the loop can stop before its own
  // check. Without this one a partial listing would pass as complete.
  if (error) listingFailed(folder, error);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

QString indented(const QString& text) { return QStringLiteral("  ") + text; }

// Call it only from inside a catch block: it describes the exception being handled at that moment.
QString readFailedLine() {
  return indented(QStringLiteral("读取失败: ") + describeException(std::current_exception()));
}

QString systemDescription() {
#ifdef Q_OS_WIN
  return QStringLiteral("windows ") + QSysInfo::prettyProductName() + QStringLiteral(" (") +
         QSysInfo::kernelVersion() + QLatin1Char(')');
#else
  return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::prettyProductName();
#endif
}

QString hostName() {
  const QString name = QSysInfo::machineHostName();
  return name.isEmpty() ? QStringLiteral("未知") : name;
}

QString reportPath() {
  return folders::join(AppConfig::launcherRoot(),
                       QString::fromLatin1(DiagnosticBundle::kReportFileName));
}

void writeReport(const QString& path, const QString& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray bytes = text.toUtf8();
  QFile file(path);
  // The count is compared because a write may take only part of the bytes. The flush pushes out
  // Qt's buffer so that a late disk error surfaces here, where it can still be thrown, and not in
  // the destructor.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
      !file.flush()) {
    throw Failure(QStringLiteral("无法写入 %1: %2").arg(path, file.errorString()));
  }
}

// Here report is the path of the file, not its text. Log files go in under their bare names,
// beside the report; links are left out, and without a log folder the ZIP holds the report alone.
void writeBundle(const QString& bundlePath, const QString& report) {
  ZipWriter zip(bundlePath);
  zip.addFile(QString::fromLatin1(DiagnosticBundle::kReportFileName), report);
  const QDir logs(Log::directory());
  if (logs.exists()) {
    const QFileInfoList files = logs.entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& file : files) zip.addFile(file.fileName(), file.filePath());
  }
  zip.close();
}

}  // namespace

DiagnosticBundle::DiagnosticBundle(SystemTools& tools, const Clock& clock)
    : _tools(tools), _clock(clock), _security(tools) {}

DiagnosticBundle::~DiagnosticBundle() = default;

QCoro::Task<> DiagnosticBundle::exportBundle(std::optional<QString> installedVersion) {
  // The report file has one fixed path, so exports take turns.
  const std::shared_ptr<Turn> previous = std::exchange(_lastTurn, std::make_shared<Turn>());
  // Kept in a local because _lastTurn moves on with the next call. With calls A, B and C, B waits
  // for A's turn and C for B's. Joining the chain happens before the first suspension, so exports
  // run in the order of the calls.
  const std::shared_ptr<Turn> mine = _lastTurn;
  // The flag is tested before waiting, so a turn that ended earlier costs no wait, and again after
  // a wake-up, so that a wake-up alone cannot let two exports overlap.
  if (previous) {
    while (!previous->done) co_await previous->ended.wait();
  }
  try {
    co_await _export(std::move(installedVersion));
  } catch (...) {
    // _export logs its own failures; nothing may keep the next export waiting.
  }
  // Set before the wake-up, since the waiting export tests it again and would otherwise go back to
  // waiting.
  mine->done = true;
  mine->ended.poke();
}

QCoro::Task<> DiagnosticBundle::_export(std::optional<QString> installedVersion) {
  std::optional<QString> report;
  try {
    report = reportPath();
    // Settled before the scan is awaited, so the file name carries the time the export began, not
    // the time the scan ended.
    const QString bundlePath = folders::join(_outputFolder(), _bundleFileName());
    const QStringList securityNames = co_await _security.running();
    writeReport(*report, _environmentReport(installedVersion, securityNames));
    writeBundle(bundlePath, *report);
    Log::i(QStringLiteral("诊断包已导出：") + bundlePath);
    // By now the ZIP is complete, so a file manager that does not open is logged as a warning and
    // not as a failed export.
    try {
      _tools.revealFile(bundlePath);
    } catch (...) {
      Log::w(QStringLiteral("打开诊断包所在目录失败: ") +
             describeException(std::current_exception()));
    }
  } catch (...) {
    Log::e(QStringLiteral("导出诊断包失败"), std::current_exception(), currentStackTrace());
  }
  // Reached after success and failure alike, so the report does not stay behind in the launcher
  // folder. The optional is empty only when working out the path itself threw.
  if (report) QFile::remove(*report);
}

QString DiagnosticBundle::_outputFolder() {
  // USERPROFILE wins whenever it is set, even to an empty value; HOME is then not tried and the
  // launcher folder is used.
  const char* profileVariable = qEnvironmentVariableIsSet("USERPROFILE") ? "USERPROFILE" : "HOME";
  const QString profile = qEnvironmentVariable(profileVariable);
  if (!profile.isEmpty()) {
    const QString desktop = folders::join(profile, QStringLiteral("Desktop"));
    if (QFileInfo(desktop).isDir()) return desktop;
  }
  const QString root = AppConfig::launcherRoot();
  if (!QDir().mkpath(root)) throw Failure(QStringLiteral("无法创建目录: ") + root);
  return root;
}

QString DiagnosticBundle::_bundleFileName() const {
  return QStringLiteral("Pellamy诊断_") +
         _clock.now().toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
         QStringLiteral(".zip");
}

QString DiagnosticBundle::_environmentReport(const std::optional<QString>& installedVersion,
                                             const QStringList& securityNames) const {
  // Our clock has no microseconds, so the time never carries the extra digits.
  const QString now =
      _clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  const auto exists = [](const QString& path, const char* yes, const char* no) {
    return path + QString::fromUtf8(QFileInfo::exists(path) ? yes : no);
  };

  // Empty strings in this list become the blank lines between sections, because the final join
  // puts a line feed between neighbours.
  QStringList lines;
  lines << QStringLiteral("导出时间: ") + now
        << QStringLiteral("启动器版本: ") + QString::fromLatin1(AppConfig::kLauncherVersion)
        << QStringLiteral("托管目标: ") + QString::fromLatin1(AppConfig::kTargetId) +
               QStringLiteral(" (Pellamy)")
        << QStringLiteral("已装主程序版本: ") + installedVersion.value_or(QStringLiteral("未安装"))
        << QString()
        << QStringLiteral("检测到的安全软件: ") +
               (securityNames.isEmpty() ? QStringLiteral("未检测到（也可能是没认出来）")
                                        : securityNames.join(QStringLiteral("、")))
        << QString() << QStringLiteral("服务器候选地址:");
  for (const QString& url : AppConfig::apiCandidateUrls()) lines << indented(url);
  lines << QStringLiteral("应急配置文件: ") +
               exists(AppConfig::overrideConfigPath(), "（存在）", "（无）")
        << QString() << QStringLiteral("操作系统: ") + systemDescription()
        << QStringLiteral("计算机名: ") + hostName()
        << QStringLiteral("启动器程序: ") + QCoreApplication::applicationFilePath() << QString()
        << QStringLiteral("启动器数据目录: ") + AppConfig::launcherRoot()
        << QStringLiteral("主程序目录: ") + AppConfig::appRoot()
        << QStringLiteral("主程序可执行文件: ") +
               exists(AppConfig::appExecutable(), "（存在）", "（缺失）")
        << QString() << QStringLiteral("安装残留:");
  lines << _installLeftoverLines();
  lines << QString() << QStringLiteral("下载缓存 (") + AppConfig::tempDir() + QStringLiteral("):");
  lines << _downloadCacheLines();
  return lines.join(QLatin1Char('\n'));
}

QStringList DiagnosticBundle::_installLeftoverLines() {
  try {
    const QFileInfo install(AppConfig::appRoot());
    const QString parent = install.absolutePath();
    if (!QFileInfo(parent).isDir()) return {indented(QStringLiteral("上级目录不存在"))};
    // Names are matched by prefix, so longer variants count too: for an install folder named app,
    // both app_backup and app_backup_2 are listed, while app itself is not.
    const QString backup = install.fileName() + QStringLiteral("_backup");
    const QString broken = install.fileName() + QStringLiteral("_broken");
    QStringList lines;
    for (const FolderEntry& entry : listFolder(parent)) {
      if (entry.directory && (entry.name.startsWith(backup) || entry.name.startsWith(broken))) {
        lines << indented(entry.name);
      }
    }
    if (lines.isEmpty()) lines << indented(QStringLiteral("无"));
    return lines;
  } catch (...) {
    return {readFailedLine()};
  }
}

QStringList DiagnosticBundle::_downloadCacheLines() {
  try {
    const QString cache = AppConfig::tempDir();
    if (!QFileInfo(cache).isDir()) return {indented(QStringLiteral("目录不存在"))};
    QStringList lines;
    for (const FolderEntry& entry : listFolder(cache)) {
      if (entry.plainFile) {
        // Sizes are rounded to one decimal: 1572864 bytes show as 1.5 MB, and 50000 bytes as 0.0
        // MB.
        lines << indented(entry.name + QStringLiteral("  ") +
                          QString::number(static_cast<double>(entry.size) / kBytesPerMb, 'f', 1) +
                          QStringLiteral(" MB"));
      } else {
        // Links end up here along with folders, even links to regular files, because plainFile
        // excludes them.
        lines << indented(entry.name + QLatin1Char('/'));
      }
    }
    if (lines.isEmpty()) lines << indented(QStringLiteral("空"));
    return lines;
  } catch (...) {
    return {readFailedLine()};
  }
}

}  // namespace launcher
