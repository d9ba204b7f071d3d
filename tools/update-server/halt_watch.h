#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/platform/clock.h"
#include "tools/update-server/halt_rule.h"
#include "tools/update-server/release_store.h"

namespace updateserver {

// Withdraws a staged release (offered to less than every device) by itself once the reports about
// it cross the operator's halt rule. A release at 100% is the operator's settled decision and is
// left alone. Each halt is recorded in the manifest as the release's withdrawnBy and logged.
class HaltWatch {
 public:
  using HealthOf = std::function<ReleaseHealth(const QString& targetApp, const QString& version)>;
  using Log = std::function<void(const QString&)>;

  HaltWatch(QString root, HaltRule rule, HealthOf health, Log log,
            const launcher::Clock& clock = launcher::SystemClock::instance());

  // After a report was stored: weighs the staged releases it names (the client version it started
  // or rolled back from, the launcher's own version) and withdraws those that crossed the rule.
  void afterReport(const nlohmann::json& report);

  const HaltRule& rule() const { return _rule; }

 private:
  void _weigh(const QList<Release>& releases, const QString& targetApp, const QString& version);

  QString _root;
  HaltRule _rule;
  HealthOf _health;
  Log _log;
  const launcher::Clock* _clock;
};

}  // namespace updateserver
