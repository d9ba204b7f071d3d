/*
 * Writes the ready record as JSON through a temporary file that takes the target's place on
 * commit.
 */
#include "tools/demo-app/ready_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <nlohmann/json.hpp>

namespace demoapp {

QString writeReadyFile(const QString& readyPath, std::int64_t tokenTimestamp) {
  nlohmann::ordered_json record;
  record["appName"] = "pellamy";
  record["tokenTimestamp"] = tokenTimestamp;
  const std::string text = record.dump();

  // QSaveFile creates no folders.
  QDir().mkpath(QFileInfo(readyPath).absolutePath());
  QSaveFile file(readyPath);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  // QSaveFile remembers a failed write, and commit then reports it.
  file.write(text.data(), static_cast<qint64>(text.size()));
  if (!file.commit()) return file.errorString();
  return {};
}

}  // namespace demoapp
