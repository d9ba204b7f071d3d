// package-bench: runs the launcher's own download and installation code once, for bench/packages.
//   package-bench download URL SHA256 SIZE    download + verify into the temp folder
//   package-bench install PACKAGE             install into the application folder
// Folders follow LOCALAPPDATA, so the script points it at a scratch folder. Prints the result
// path (download) and exits 0, or prints the failure and exits 1. With BENCH_REPORT_READS set it
// also prints "read-bytes N" on standard error: every byte this process took in through read
// calls, network and disk alike (Linux only).

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "app/models/version_info.h"
#include "app/services/update_http_client.h"
#include "app/services/update_service.h"
#include "app/platform/failure.h"
#include "tests/support/run_task.h"

namespace {

QCoro::Task<QString> run(launcher::UpdateService& service, QStringList arguments) {
  const QString command = arguments.value(1);
  if (command == QLatin1String("download") && arguments.size() == 5) {
    launcher::VersionInfo info;
    info.version = QStringLiteral("bench");
    info.downloadUrl = arguments[2];
    info.checksum = arguments[3];
    info.fileSize = arguments[4].toLongLong();
    const launcher::ProgressCallback quiet;
    co_return co_await service.downloadUpdate(quiet, info);
  }
  if (command == QLatin1String("install") && arguments.size() == 3) {
    const launcher::ProgressCallback quiet;
    launcher::UpdateService::InstallVersions versions;
    co_await service.installUpdate(arguments[2], quiet, std::move(versions));
    co_return QString();
  }
  throw launcher::Failure(QStringLiteral("usage: package-bench download URL SHA256 SIZE | install PACKAGE"));
}

void reportReads() {
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("rchar: ")) std::fprintf(stderr, "read-bytes %s\n", line.mid(7).constData());
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto http = launcher::createUpdateHttpClient();
  launcher::UpdateApiClient api(*http, launcher::PackageSignature(std::nullopt));
  launcher::UpdateService service(api);
  try {
    const QString result = testsupport::runTask(run(service, app.arguments()), std::chrono::hours(1));
    if (!result.isEmpty()) std::printf("%s\n", result.toUtf8().constData());
    if (qEnvironmentVariableIsSet("BENCH_REPORT_READS")) reportReads();
    return 0;
  } catch (const launcher::Failure& e) {
    std::fprintf(stderr, "package-bench: %s\n", e.toString().toUtf8().constData());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "package-bench: %s\n", e.what());
  }
  return 1;
}
