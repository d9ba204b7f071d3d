// Runs the launcher's real installation of a package (1.1.0 over 1.0.0) and ends itself with SIGKILL, as a power
// cut would, once the installation reports the given progress (optionally that many
// milliseconds later, from another thread, so the cut lands inside the step that follows).
//   install_interrupter PACKAGE FRACTION [DELAY_MS]
// Or the same for a rollback to the kept previous version, cut once the named step is done
// ("start": before the first; with DELAY_MS that long after the step):
//   install_interrupter --rollback STEP [DELAY_MS]
// Or an update of 1.0.0 by the delta the service at API_BASE offers, cut once the delta's download
// ("download") or the building of the new tree ("build") reports the given progress:
//   install_interrupter --delta API_BASE download|build FRACTION
// Exit codes: killed by SIGKILL; 0 the work ended before the cut; 1 it failed; 2 usage.
#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "app/platform/clock.h"
#include "app/platform/http/http_client.h"
#include "app/services/launcher_service.h"
#include "app/services/update_api_client.h"
#include "app/services/update_service.h"
#include "app/vantrel/api_endpoints.h"
#include "tests/support/run_task.h"

namespace {

void killLater(int delayMs) {
  if (delayMs <= 0) std::raise(SIGKILL);
  std::thread([delayMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::raise(SIGKILL);
  }).detach();
}

int rollBack(const std::string& step, int delayMs) {
  launcher::LauncherService launchers;
  const launcher::UpdateService::RecordVersion record = [&launchers](QString version) {
    return launchers.setInstalledVersion(std::move(version));
  };
  const auto afterStep = [&step, delayMs](const char* done) {
    if (step == done) killLater(delayMs);
  };
  if (step == "start") killLater(delayMs);
  try {
    testsupport::runTask(launcher::UpdateService::rollBack(record, afterStep), std::chrono::minutes(2));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "install_interrupter: %s\n", error.what());
    return 1;
  }
  return 0;
}

int updateByDelta(const QString& apiBase, const std::string& phase, double fraction) {
  vantrel::ApiEndpoints::configure({apiBase});
  launcher::HttpClient http;
  launcher::UpdateApiClient api(http, launcher::PackageSignature(std::nullopt));
  // Every piece of the body reported, so the cut lands inside the download.
  launcher::Timings timings;
  timings.progressThrottle = std::chrono::milliseconds(0);
  launcher::UpdateService service(api, launcher::DiskSpace(), timings, {}, launcher::SystemClock::instance());
  const auto onProgress = [&phase, fraction](const launcher::DownloadProgress& progress) {
    const bool inPhase = phase == "download" ? progress.status == launcher::DownloadStatus::downloading
                                             : progress.status == launcher::DownloadStatus::installing;
    if (progress.delta && inPhase && progress.progress >= fraction) killLater(0);
  };
  try {
    const launcher::UpdateCheckResponse offer = testsupport::runTask(api.checkUpdate(QStringLiteral("1.0.0")));
    if (!offer.offersUpdate() || !offer.versionInfo->delta) {
      std::fputs("install_interrupter: no delta offered\n", stderr);
      return 1;
    }
    const std::optional<QString> staged = testsupport::runTask(
        service.stageDelta(onProgress, *offer.versionInfo, QStringLiteral("1.0.0")), std::chrono::minutes(2));
    if (!staged) {
      std::fputs("install_interrupter: the delta was not used\n", stderr);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "install_interrupter: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc >= 5 && std::string(argv[1]) == "--delta") {
    return updateByDelta(QString::fromLocal8Bit(argv[2]), argv[3], std::atof(argv[4]));
  }
  if (argc >= 3 && std::string(argv[1]) == "--rollback") return rollBack(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
  if (argc < 3) {
    std::fputs("usage: install_interrupter PACKAGE FRACTION [DELAY_MS]\n", stderr);
    return 2;
  }
  const QString package = QString::fromLocal8Bit(argv[1]);
  const double fraction = std::atof(argv[2]);
  const int delayMs = argc > 3 ? std::atoi(argv[3]) : 0;

  launcher::HttpClient http;
  launcher::UpdateApiClient api(http, launcher::PackageSignature(launcher::TrustRoots::builtIn().packageKey));
  launcher::UpdateService service(api, launcher::DiskSpace(), launcher::Timings{}, {},
                                  launcher::SystemClock::instance());
  bool armed = true;
  const auto onProgress = [&armed, fraction, delayMs](const launcher::DownloadProgress& progress) {
    if (!armed || progress.progress < fraction) return;
    armed = false;
    killLater(delayMs);
  };
  try {
    // As the launcher installs 1.1.0 over 1.0.0: keeping the old copy and recording the new one.
    launcher::LauncherService launchers;
    launcher::UpdateService::InstallVersions versions;
    versions.replaced = QStringLiteral("1.0.0");
    versions.installing = QStringLiteral("1.1.0");
    versions.record = [&launchers](QString version) { return launchers.setInstalledVersion(std::move(version)); };
    testsupport::runTask(service.installUpdate(package, onProgress, versions), std::chrono::minutes(2));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "install_interrupter: %s\n", error.what());
    return 1;
  }
  return 0;
}
