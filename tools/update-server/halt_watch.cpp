#include "tools/update-server/halt_watch.h"

#include "app/platform/failure.h"
#include "tools/update-server/release_store.h"

namespace updateserver {

namespace {

std::optional<QString> textOf(const nlohmann::json& report, const char* key) {
  const auto found = report.find(key);
  if (found == report.end() || !found->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(found->get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

HaltWatch::HaltWatch(QString root, HaltRule rule, HealthOf health, Log log, const launcher::Clock& clock)
    : _root(std::move(root)), _rule(rule), _health(std::move(health)), _log(std::move(log)), _clock(&clock) {}

void HaltWatch::afterReport(const nlohmann::json& report) {
  if (const auto version = textOf(report, "appVersion")) _weigh(kTargetPellamy, *version);
  if (const auto from = textOf(report, "rolledBackFrom")) _weigh(kTargetPellamy, *from);
  if (const auto launcher = textOf(report, "launcherVersion")) _weigh(kTargetLauncher, *launcher);
}

void HaltWatch::_weigh(const QString& targetApp, const QString& version) {
  std::optional<Release> staged;
  for (const Release& release : Manifest::load(_root).releases) {
    if (release.targetApp == targetApp && release.versionKey() == version && !release.withdrawnAt &&
        release.rolloutPercent < 100) {
      staged = release;
    }
  }
  if (!staged) return;
  const std::optional<QString> verdict = _rule.verdict(_health(targetApp, version));
  if (!verdict) return;
  const WithdrawResult result =
      withdraw({_root, staged->targetApp, staged->version, staged->buildNumber}, *_clock, *verdict);
  if (!result.alreadyWithdrawn && _log) {
    _log(QStringLiteral("HALT %1 %2 withdrawn at %3% rollout: %4")
             .arg(targetApp, version)
             .arg(staged->rolloutPercent)
             .arg(*verdict));
  }
}

}  // namespace updateserver
