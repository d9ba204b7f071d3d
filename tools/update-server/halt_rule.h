#pragma once

#include <QString>
#include <optional>

#include "tools/update-server/report_store.h"

namespace updateserver {

// When the service withdraws a staged release by itself, as the operator wrote it on serve's
// --halt-when: "[probation] failures >= P% of at least N devices [from at least K addresses]".
// "failures" counts devices whose start on the release failed at any time, "probation failures"
// only those that failed while it was new on them; both count devices that rolled back from it.
// The share is of the devices that started the release or rolled back from it. Reports are not
// authenticated, so the optional address clause is the rule's only guard against a few machines
// inventing many devices: the failing devices' reports must come from at least K addresses.
struct HaltRule {
  bool probationOnly = false;
  double percent = 0;
  int minDevices = 1;
  int minAddresses = 1;

  // Throws UsageFailure with an example of the syntax.
  static HaltRule parse(const QString& text);
  // The rule written back in the syntax above, without clauses left at their defaults.
  QString text() const;

  // Why the release must be withdrawn, with the counts that crossed the rule, or none.
  std::optional<QString> verdict(const ReleaseHealth& health) const;
};

}  // namespace updateserver
