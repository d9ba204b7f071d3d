/*
 * Turns the operator's halt rule into numbers and tests a release's health counts against them.
 * parse() accepts one sentence form and refuses anything else with an example, text() writes the
 * rule back, and verdict() returns a reason that quotes the counts and the rule, or nothing if any
 * condition is unmet.
 */
#include "tools/update-server/halt_rule.h"

#include <QRegularExpression>

#include "tools/update-server/release_store.h"

namespace updateserver {

namespace {

const char* const kExample = "probation failures >= 5% of at least 20 devices from at least 3 addresses";

[[noreturn]] void refuse(const QString& text, const QString& why) {
  // All three texts go into one arg() call, so a %1 or %2 inside the operator's text is not taken
  // for a placeholder.
  throw UsageFailure(QStringLiteral("--halt-when \"%1\": %2; write it like \"%3\" (the address clause "
                                    "and the word probation are optional)")
                         .arg(text, why, QLatin1String(kExample)));
}

// A number too large for int makes toInt fail and is refused with the same message as one out of
// range.
int wholeNumber(const QString& text, const QString& rule, const char* what) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < 1 || value > 1'000'000) refuse(rule, QStringLiteral("%1 must be 1 to 1000000").arg(QLatin1String(what)));
  return value;
}

// One decimal, with a trailing .0 removed: 5 gives "5", 12.5 stays "12.5" and 33.333 gives "33.3".
QString number(double value) { return QString::number(value, 'f', 1).remove(QRegularExpression(QStringLiteral("\\.0$"))); }

}  // namespace

HaltRule HaltRule::parse(const QString& text) {
  static const QRegularExpression syntax(
      QStringLiteral("^\\s*(probation\\s+)?failures\\s*>=\\s*(\\d{1,3}(?:\\.\\d+)?)\\s*%\\s+of\\s+at\\s+least\\s+"
                     "(\\d+)\\s+devices?(?:\\s+from\\s+at\\s+least\\s+(\\d+)\\s+address(?:es)?)?\\s*$"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = syntax.match(text);
  if (!match.hasMatch()) refuse(text, QStringLiteral("not a rule"));
  HaltRule rule;
  rule.probationOnly = !match.captured(1).isEmpty();
  rule.percent = match.captured(2).toDouble();
  if (rule.percent <= 0 || rule.percent > 100) refuse(text, QStringLiteral("the share must be above 0% and at most 100%"));
  rule.minDevices = wholeNumber(match.captured(3), text, "the number of devices");
  // Without the clause minAddresses stays 1, and text() then leaves it out.
  if (match.hasCaptured(4) && !match.captured(4).isEmpty()) {
    rule.minAddresses = wholeNumber(match.captured(4), text, "the number of addresses");
  }
  return rule;
}

QString HaltRule::text() const {
  QString rule = QStringLiteral("%1failures >= %2% of at least %3 devices")
                     .arg(probationOnly ? QStringLiteral("probation ") : QString(), number(percent))
                     .arg(minDevices);
  if (minAddresses > 1) rule += QStringLiteral(" from at least %1 addresses").arg(minAddresses);
  return rule;
}

std::optional<QString> HaltRule::verdict(const ReleaseHealth& health) const {
  const Tally& failing = probationOnly ? health.failingOnProbation : health.failing;
  // Too few devices give no verdict, however high the share: with a minimum of 20, 10 failures
  // among 19 devices do not halt. A parsed minimum is at least 1, so the division below has no
  // zero divisor.
  if (health.devices.devices < minDevices || failing.devices == 0) return std::nullopt;
  // Compared in whole numbers, so 1 of 20 crosses "5%" exactly.
  if (failing.devices * 100.0 < percent * health.devices.devices) return std::nullopt;
  // Checked on top of the share: 10 failing devices behind 2 addresses do not meet a minimum of 3.
  if (failing.addresses < minAddresses) return std::nullopt;
  const double share = 100.0 * failing.devices / health.devices.devices;
  return QStringLiteral("halt: %1 of %2 devices (%3%) %4, reported from %5 %6; rule: %7")
      .arg(failing.devices)
      .arg(health.devices.devices)
      .arg(number(share),
           probationOnly ? QStringLiteral("failed while it was on probation or rolled back from it")
                         : QStringLiteral("failed on it or rolled back from it"))
      .arg(failing.addresses)
      .arg(failing.addresses == 1 ? QStringLiteral("address") : QStringLiteral("addresses"), text());
}

}  // namespace updateserver
