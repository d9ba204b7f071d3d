/*
 * Builds the HTML of the login form and the operator dashboard as strings, along with the
 * Content-Security-Policy that fits them. The dashboard goes from the header and notices to one
 * version table per target, the hourly chart and the failure tables, with small helpers turning
 * each value into an escaped cell. The version tables join the manifest's releases with the report
 * summaries by version. The caller's CSRF token is threaded down into every form that posts an
 * action. Nothing is kept between calls, but the style text is shared: the page embeds it and the
 * policy carries its hash.
 */
#include "tools/update-server/dashboard_page.h"

#include <QCryptographicHash>
#include <QMap>
#include <algorithm>

#include "app/services/version_cache_service.h"
#include "tools/update-server/hourly_chart.h"
#include "tools/update-server/startup_reports.h"

namespace updateserver {

namespace {

// Keep this plain ASCII. The policy hashes these bytes, while the page reads them as Latin-1 and
// declares UTF-8; a character outside ASCII would make the two differ, and the browser would then
// ignore the whole style sheet.
const char* const kStyle = R"(
body{font-family:"Noto Sans","Noto Sans CJK SC",sans-serif;margin:0;background:#f4f5f7;color:#1c1e21;font-size:14px}
header{background:#1f2933;color:#fff;padding:12px 24px;display:flex;align-items:center;gap:16px}
header h1{font-size:18px;margin:0;flex:1}
header a{color:#cde}
main{padding:16px 24px;max-width:1400px}
p.note{margin:-8px 0 16px}
section{background:#fff;border:1px solid #d8dce1;border-radius:6px;padding:12px 16px;margin:0 0 16px}
h2{font-size:16px;margin:0 0 10px}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:5px 8px;border-bottom:1px solid #e6e8eb;vertical-align:middle}
th{font-weight:600;color:#52606d;font-size:12px}
th.num{text-align:right}
td.time{white-space:nowrap}
td.num{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
.addr{color:#7b8794;font-size:12px}
.few{background:#fff4ce}
.notice{padding:10px 14px;border-radius:6px;margin:0 0 16px;border:1px solid #9fd4a8;background:#e3f6e6}
.notice.refused{border-color:#e8a0a0;background:#fde8e8}
.halt{padding:10px 14px;border-radius:6px;margin:0 0 16px;border:2px solid #c62828;background:#fde8e8;font-weight:600}
tr.halted td{background:#fde8e8}
tr.withdrawn td{color:#7b8794}
.state{font-weight:600}
.badge{display:inline-block;padding:1px 6px;border-radius:4px;font-size:12px;background:#e6e8eb;margin-left:4px}
form.inline{display:inline-flex;gap:6px;align-items:center;margin:2px 8px 2px 0}
input[type=number]{width:60px}
button{cursor:pointer}
button.danger{color:#a61b1b}
.chart{width:100%;height:auto}
.muted{color:#7b8794}
.login{max-width:420px;margin:80px auto}
.login input[type=password]{width:100%;box-sizing:border-box;padding:6px;margin:8px 0}
)";

QString head(const QString& title) {
  // The style must stand between its tags exactly as hashed, with not even a space added. Both
  // values go in through one arg call, which does not scan inserted text for place markers, so the
  // percent signs in the CSS are left alone.
  return QStringLiteral(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>%1</title><style>%2</style></head>\n")
      .arg(escapeHtml(title), QString::fromLatin1(kStyle));
}

QString cell(const QString& text, const char* cls = nullptr) {
  // The text is escaped but the class name is not, so cls must be a literal from this code and
  // never data.
  return cls ? QStringLiteral("<td class=\"%1\">%2</td>").arg(QLatin1String(cls), escapeHtml(text))
             : QStringLiteral("<td>%1</td>").arg(escapeHtml(text));
}

// Devices, and beside them the addresses they came from; flagged when the count rests on few.
QString tallyCell(const Tally& tally) {
  if (tally.devices == 0 && tally.addresses == 0) return QStringLiteral("<td class=\"num\">0</td>");
  // Both conditions must hold: enough devices for the ratio to mean something, and more of them
  // than the addresses would explain. With no address at all the product is 0, so a count that
  // reaches the minimum is flagged.
  const bool few = tally.devices >= kForgeryMinDevices &&
                   tally.devices > kForgeryDevicesPerAddress * tally.addresses;
  return QStringLiteral("<td class=\"num%1\"%2>%3 <span class=\"addr\">from %4 addr.</span></td>")
      .arg(few ? QStringLiteral(" few") : QString(),
           few ? QStringLiteral(" title=\"many devices from few addresses: check where these "
                                "reports came from\"")
               : QString())
      .arg(tally.devices)
      .arg(tally.addresses);
}

QString hidden(const char* name, const QString& value) {
  return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
      .arg(QLatin1String(name), escapeHtml(value));
}

bool isHalt(const Release& release) {
  // Both optionals are checked here, so a caller that got true may dereference withdrawnAt and
  // withdrawnBy without looking again. Only the start of withdrawnBy is compared, which leaves
  // room for a reason after the word.
  return release.withdrawnAt && release.withdrawnBy &&
         release.withdrawnBy->startsWith(QLatin1String("halt"));
}

bool isMandatory(const Release& release) {
  return release.forceUpdate || release.minSupportedVersion.has_value();
}

QString actionForms(const Release& release, const QByteArray& csrf) {
  // Both forms carry the same three hidden fields, so each button names its release by target and
  // version key and does not depend on the row's position in a table that may have changed since
  // the page was drawn.
  const QString name = hidden("csrf", QString::fromLatin1(csrf)) +
                       hidden("target", release.targetApp) +
                       hidden("version", release.versionKey());
  // One arg call fills all four markers, so a "%1" inside a target or version is not replaced by a
  // later value. The lone percent sign at the end is no marker and is shown after the number box.
  QString forms =
      QStringLiteral(
          "<form class=\"inline\" method=\"post\" action=\"/admin/rollout\">%1"
          "<input type=\"number\" name=\"percent\" min=\"0\" max=\"100\" required value=\"%2\" "
          "aria-label=\"rollout percentage of %3 %4\"> %")
          .arg(name, QString::number(release.rolloutPercent), escapeHtml(release.targetApp),
               escapeHtml(release.versionKey()));
  // The extra checkbox appears only for a release that is forced or sets a minimum version. An
  // unticked box sends no field at all, so the receiver sees stageMandatory only when the operator
  // chose it.
  if (isMandatory(release)) {
    forms += QStringLiteral(
        "<label><input type=\"checkbox\" name=\"stageMandatory\" value=\"1\"> stage "
        "mandatory</label>");
  }
  forms += QStringLiteral("<button type=\"submit\">Set rollout</button></form>");
  forms += QStringLiteral(
               "<form class=\"inline\" method=\"post\" action=\"/admin/withdraw\">%1"
               "<label><input type=\"checkbox\" name=\"confirm\" value=\"1\" required> sure</label>"
               "<button type=\"submit\" class=\"danger\">Withdraw</button></form>")
               .arg(name);
  return forms;
}

// One row per version: the releases of the manifest and the versions the reports name.
struct VersionRow {
  QString version;
  // Both pointers lead into the DashboardData being drawn and own nothing, so a row must not
  // outlive it. Either may be null, but not both: a row is made only when a release or a summary
  // needs one.
  const Release* release = nullptr;
  const VersionSummary* summary = nullptr;
};

QString releaseState(const Release* release) {
  if (!release) return QStringLiteral("<td class=\"muted\">not published here</td>");
  QString badges;
  if (release->forceUpdate) badges += QStringLiteral("<span class=\"badge\">forced</span>");
  if (release->minSupportedVersion) {
    badges += QStringLiteral("<span class=\"badge\">minimum %1</span>")
                  .arg(escapeHtml(*release->minSupportedVersion));
  }
  // Withdrawal is decided before the rollout percentage, so a release withdrawn at 100 percent
  // does not read as live. A missing withdrawnBy still gives a row, with a placeholder for the
  // name.
  if (release->withdrawnAt) {
    return QStringLiteral("<td><span class=\"state\">%1</span> at %2 by %3%4</td>")
        .arg(isHalt(*release) ? QStringLiteral("HALTED") : QStringLiteral("withdrawn"),
             escapeHtml(*release->withdrawnAt),
             escapeHtml(release->withdrawnBy.value_or(QStringLiteral("(not recorded)"))), badges);
  }
  // Anything below 100 is staged, and that includes 0: a release offered to nobody is staged, not
  // withdrawn.
  return QStringLiteral("<td><span class=\"state\">%1</span>%2</td>")
      .arg(release->rolloutPercent < 100 ? QStringLiteral("staged") : QStringLiteral("live"),
           badges);
}

QString versionTable(const QString& target, const DashboardData& data, const QByteArray& csrf) {
  QList<VersionRow> rows;
  // Finds the row of a version or appends an empty one. The reference is good only until the next
  // append, which may move the rows, so the callers below assign through it at once and do not
  // keep it.
  const auto rowFor = [&rows](const QString& version) -> VersionRow& {
    for (VersionRow& row : rows) {
      if (row.version == version) return row;
    }
    rows.append({version});
    return rows.last();
  };
  // Publishing order: a version key published again is the later entry.
  for (const Release& release : data.releases) {
    // A later entry overwrites the pointer: if 1.2.0 was withdrawn and then published again, its
    // single row shows the second entry, with its state and its actions.
    if (release.targetApp == target) rowFor(release.versionKey()).release = &release;
  }
  for (const VersionSummary& summary : data.versions) {
    if (summary.targetApp == target) rowFor(summary.version).summary = &summary;
  }
  // An empty result tells renderDashboard that this target has nothing to show; when both targets
  // return one, it prints a single placeholder section.
  if (rows.isEmpty()) return {};
  // Newest version first. Versions that compare as equal keep the order they were added in, so
  // published ones stay ahead of those known only from reports. The comparison must stay a strict
  // "greater than", as the sort requires.
  std::stable_sort(rows.begin(), rows.end(), [](const VersionRow& a, const VersionRow& b) {
    return launcher::VersionCacheService::_compareVersions(a.version, b.version) > 0;
  });

  QString html =
      QStringLiteral(
          "<section id=\"versions-%1\"><h2>%1</h2><table><thead><tr><th>Version</th><th>State</th>"
          "<th class=\"num\">Rollout</th><th class=\"num\">Devices on it</th><th "
          "class=\"num\">Successes</th>"
          "<th class=\"num\">Failures</th><th class=\"num\">Failures on probation</th>"
          "<th class=\"num\">Rollbacks</th><th>Actions</th></tr></thead><tbody>\n")
          .arg(escapeHtml(target));
  // Stands in for the summary of a release that no report names, so the tally cells below need no
  // null check. It is declared outside the loop because the rows refer to it.
  const VersionSummary none;
  for (const VersionRow& row : rows) {
    const VersionSummary& summary = row.summary ? *row.summary : none;
    // The order matters: a missing release must be ruled out before isHalt dereferences it, and a
    // halted release also has withdrawnAt set, so testing that first would hide the halt. A staged
    // release gets the class "live" too.
    const char* rowClass = !row.release               ? "unpublished"
                           : isHalt(*row.release)     ? "halted"
                           : row.release->withdrawnAt ? "withdrawn"
                                                      : "live";
    html += QStringLiteral("<tr class=\"%1\">").arg(QLatin1String(rowClass));
    html += cell(row.version);
    html += releaseState(row.release);
    html += row.release && !row.release->withdrawnAt
                ? QStringLiteral("<td class=\"num\">%1 %</td>").arg(row.release->rolloutPercent)
                : QStringLiteral("<td class=\"num muted\">-</td>");
    html += tallyCell(summary.on) + tallyCell(summary.successes) + tallyCell(summary.failures) +
            tallyCell(summary.probationFailures) + tallyCell(summary.rollbacks);
    // Forms are offered only for a published release that is not withdrawn. Other rows get an
    // empty cell, which keeps the column count equal to the header's.
    html += row.release && !row.release->withdrawnAt
                ? QStringLiteral("<td>%1</td>").arg(actionForms(*row.release, csrf))
                : QStringLiteral("<td></td>");
    html += QStringLiteral("</tr>\n");
  }
  return html + QStringLiteral("</tbody></table></section>\n");
}

// Serves both lists of failed starts, which differ only in id, title and data. The rows keep the
// order they are given in, and the id goes into the markup unescaped, so it must be a literal.
QString failedStartsTable(const char* id, const QString& title, const QList<FailedStart>& starts) {
  QString html =
      QStringLiteral("<section id=\"%1\"><h2>%2</h2>").arg(QLatin1String(id), escapeHtml(title));
  if (starts.isEmpty()) return html + QStringLiteral("<p class=\"muted\">None.</p></section>\n");
  html += QStringLiteral(
      "<table><thead><tr><th>Received</th><th>Device</th><th>Host</th><th>Address</th><th>Client</"
      "th>"
      "<th>Launcher</th><th>Stage</th><th>Error</th><th></th></tr></thead><tbody>\n");
  for (const FailedStart& start : starts) {
    html += QStringLiteral("<tr>") + cell(start.receivedAt, "time") + cell(start.deviceId) +
            cell(start.hostName) + cell(start.from) + cell(start.appVersion) +
            cell(start.launcherVersion) + cell(start.stage) + cell(start.error) +
            (start.probation ? QStringLiteral("<td><span class=\"badge\">probation</span></td>")
                             : QStringLiteral("<td></td>")) +
            QStringLiteral("</tr>\n");
  }
  return html + QStringLiteral("</tbody></table></section>\n");
}

QString failureKindsTable(const QList<FailureKind>& kinds) {
  QString html =
      QStringLiteral("<section id=\"failure-kinds\"><h2>Failures by stage and error</h2>");
  if (kinds.isEmpty()) return html + QStringLiteral("<p class=\"muted\">None.</p></section>\n");
  html += QStringLiteral(
      "<table><thead><tr><th>Stage</th><th>Error</th><th "
      "class=\"num\">Devices</th><th>Last</th></tr></thead>"
      "<tbody>\n");
  for (const FailureKind& kind : kinds) {
    html += QStringLiteral("<tr>") + cell(kind.stage) + cell(kind.error) + tallyCell(kind.tally) +
            cell(kind.lastAt, "time") + QStringLiteral("</tr>\n");
  }
  return html + QStringLiteral("</tbody></table></section>\n");
}

}  // namespace

QString escapeHtml(const QString& text) {
  // toHtmlEscaped leaves the single quote alone, so it is replaced here. This has to come second:
  // done first, the ampersand of "&#39;" would itself be escaped and the reader would see "&#39;"
  // instead of a quote.
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

QByteArray dashboardContentSecurityPolicy() {
  // Computed from kStyle itself, so editing the styles needs no change here. With default-src
  // 'none' and only this hash allowed, scripts, images and style attributes in the markup do not
  // work; new markup has to use classes from kStyle and plain forms.
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray(kStyle), QCryptographicHash::Sha256).toBase64();
  return "default-src 'none'; style-src 'sha256-" + hash +
         "'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
}

QString renderLoginPage(const QString& message) {
  QString html = head(QStringLiteral("Update service: log in"));
  html += QStringLiteral("<body><main class=\"login\"><section><h2>Update service dashboard</h2>");
  // An empty message means a first visit and draws no box; any other text is shown as a refusal.
  // The form below has no CSRF field, because that token belongs to a credential the visitor does
  // not have yet.
  if (!message.isEmpty()) {
    html += QStringLiteral("<div class=\"notice refused\" id=\"notice\">%1</div>")
                .arg(escapeHtml(message));
  }
  html += QStringLiteral(
      "<form method=\"post\" action=\"/admin/login\"><label for=\"token\">Admin token</label>"
      "<input type=\"password\" id=\"token\" name=\"token\" autocomplete=\"current-password\" "
      "required autofocus>"
      "<button type=\"submit\" id=\"login\">Log "
      "in</button></form></section></main></body></html>\n");
  return html;
}

// The csrf value must belong to the credential the browser will send with the forms, since logout
// and every release action post it back. All the data comes in as arguments, so the page shows one
// reading and fetches nothing while it is built.
QString renderDashboard(const DashboardData& data, const QByteArray& csrf, const Notice& notice) {
  QString html = head(QStringLiteral("Update service dashboard"));
  html += QStringLiteral(
              "<body><header><h1>Update service dashboard</h1><span>as of %1 UTC</span>"
              "<a href=\"/admin\">Refresh</a>"
              "<form class=\"inline\" method=\"post\" action=\"/admin/logout\">%2"
              "<button type=\"submit\">Log out</button></form></header>\n<main>\n")
              .arg(escapeHtml(data.now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                   hidden("csrf", QString::fromLatin1(csrf)));
  if (!notice.text.isEmpty()) {
    html +=
        QStringLiteral("<div class=\"notice%1\" id=\"notice\">%2</div>\n")
            .arg(notice.refused ? QStringLiteral(" refused") : QString(), escapeHtml(notice.text));
  }
  for (const Release& release : data.releases) {
    // This walks every manifest entry, not the joined rows, so a halt keeps its banner even when
    // the same version was published again and its table row shows the later entry.
    if (!isHalt(release)) continue;
    html +=
        QStringLiteral(
            "<div class=\"halt\">Halted: %1 %2 was withdrawn at %3 by the halt rule: %4</div>\n")
            .arg(escapeHtml(release.targetApp), escapeHtml(release.versionKey()),
                 escapeHtml(*release.withdrawnAt), escapeHtml(*release.withdrawnBy));
  }
  QString versions;
  // Only these two targets get a table, in this order. A target without releases or reports adds
  // nothing, so the combined string is empty only when both are.
  for (const QString& target : {kTargetPellamy, kTargetLauncher})
    versions += versionTable(target, data, csrf);
  html += versions.isEmpty() ? QStringLiteral(
                                   "<section><h2>Releases</h2><p class=\"muted\">No releases and "
                                   "no reports yet.</p></section>\n")
                             : versions + QStringLiteral(
                                              "<p class=\"muted note\">Devices, each counted once "
                                              "per version and outcome; beside "
                                              "them the distinct addresses their reports came "
                                              "from. Highlighted: many devices from "
                                              "few addresses, which anyone can forge.</p>\n");
  html += QStringLiteral("<section id=\"starts\"><h2>Starts per hour</h2>") +
          hourlyChartSvg(data.hourly) + QStringLiteral("</section>\n");
  html += failureKindsTable(data.failureKinds);
  html +=
      failedStartsTable("latest-failures", QStringLiteral("Latest failures"), data.latestFailures);
  html += failedStartsTable("failing-devices", QStringLiteral("Devices whose latest start failed"),
                            data.failingDevices);
  html += QStringLiteral("</main></body></html>\n");
  return html;
}

}  // namespace updateserver
