#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/platform/clock.h"
#include "app/platform/system_tools.h"
#include "app/utils/security_software.h"

namespace launcher {

// A ZIP for support: an environment report and the launcher's log files, written to the
// desktop (else the launcher data folder) and shown in the file manager.
class DiagnosticBundle {
 public:
  static constexpr char kReportFileName[] = "environment.txt";

  explicit DiagnosticBundle(SystemTools& tools = SystemTools::platform(),
                            const Clock& clock = SystemClock::instance());
  ~DiagnosticBundle();
  DiagnosticBundle(const DiagnosticBundle&) = delete;
  DiagnosticBundle& operator=(const DiagnosticBundle&) = delete;

  // Never fails its caller: a failure is logged. A call made while an export runs waits for it,
  // as both write the same report file. The object must outlive the exports it started.
  QCoro::Task<> exportBundle(std::optional<QString> installedVersion);

  // The report's text: lines joined by line feeds, no line feed after the last.
  QString _environmentReport(const std::optional<QString>& installedVersion,
                             const QStringList& securityNames) const;
  // The backup and broken install folders beside the install folder, one indented line each.
  static QStringList _installLeftoverLines();
  // Every entry of the download cache, one indented line each, files with their size.
  static QStringList _downloadCacheLines();
  // The desktop when the user has one, else the launcher data folder (created if need be).
  static QString _outputFolder();
  QString _bundleFileName() const;

 private:
  struct Turn;

  QCoro::Task<> _export(std::optional<QString> installedVersion);

  SystemTools& _tools;
  const Clock& _clock;
  SecuritySoftware _security;
  std::shared_ptr<Turn> _lastTurn;
};

}  // namespace launcher
