/*
 * Cuts a report down to the versions it names, loads the manifest once and weighs each named
 * version against that snapshot. Weighing finds the staged release, asks the health callback for
 * its figures and hands them to the rule; a verdict becomes the reason given to the withdrawal.
 * The result is kept in the manifest, not in this object, so a later report finds the release
 * already withdrawn.
 */
#include "tools/update-server/halt_watch.h"

#include "app/platform/failure.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/startup_reports.h"

namespace updateserver {

// The clock is kept as a pointer, so it must outlive the watch.
HaltWatch::HaltWatch(QString root, HaltRule rule, HealthOf health, Log log, const launcher::Clock& clock)
    : _root(std::move(root)), _rule(rule), _health(std::move(health)), _log(std::move(log)), _clock(&clock) {}

void HaltWatch::afterReport(const nlohmann::json& report) {
  const ReportFields fields = ReportFields::of(report);
  if (!fields.appVersion && !fields.rolledBackFrom && !fields.launcherVersion) return;
  // Read once for every release the report names.
  const QList<Release> releases = Manifest::load(_root).releases;
  if (fields.appVersion) _weigh(releases, kTargetPellamy, *fields.appVersion);
  if (fields.rolledBackFrom) _weigh(releases, kTargetPellamy, *fields.rolledBackFrom);
  if (fields.launcherVersion) _weigh(releases, kTargetLauncher, *fields.launcherVersion);
}

void HaltWatch::_weigh(const QList<Release>& releases, const QString& targetApp, const QString& version) {
  std::optional<Release> staged;
  for (const Release& release : releases) {
    if (release.targetApp == targetApp && release.versionKey() == version && !release.withdrawnAt &&
        release.rolloutPercent < 100) {
      // If several entries match, the last one in the list is kept.
      staged = release;
    }
  }
  if (!staged) return;
  const std::optional<QString> verdict = _rule.verdict(_health(targetApp, version));
  if (!verdict) return;
  const WithdrawResult result =
      withdraw({_root, staged->targetApp, staged->version, staged->buildNumber}, *_clock, *verdict);
  // A release withdrawn since the manifest was read is not logged a second time.
  if (!result.alreadyWithdrawn && _log) {
    _log(QStringLiteral("HALT %1 %2 withdrawn at %3% rollout: %4")
             .arg(targetApp, version)
             .arg(staged->rolloutPercent)
             .arg(*verdict));
  }
}

}  // namespace updateserver
