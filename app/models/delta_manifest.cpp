/*
 * Turns the manifest of an incremental update into JSON and back. Each step names a file and where
 * its content comes from, and that source decides which further fields are written and read, by
 * the same two conditions in toJson and fromJson. Reading is the strict side: it checks the format
 * number and the steps' sources, paths and checksums, and throws at the first one it cannot
 * accept, so the caller gets no half-read manifest.
 */
#include "app/models/delta_manifest.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "app/models/file_index.h"
#include "app/models/json_record_reader.h"
#include "app/platform/failure.h"

namespace launcher {
namespace {

// Written by toJson and demanded by fromJson; a manifest with another number is refused before its
// other fields are read.
constexpr int kFormat = 1;

// The words here and in sourceOf must stay the same, or a written manifest cannot be read back.
const char* sourceName(DeltaManifest::Source source) {
  switch (source) {
    case DeltaManifest::Source::same:
      return "same";
    case DeltaManifest::Source::patch:
      return "patch";
    case DeltaManifest::Source::whole:
      return "whole";
  }
  return "whole";
}

DeltaManifest::Source sourceOf(const QString& name) {
  if (name == QLatin1String("same")) return DeltaManifest::Source::same;
  if (name == QLatin1String("patch")) return DeltaManifest::Source::patch;
  if (name == QLatin1String("whole")) return DeltaManifest::Source::whole;
  // An unknown word is refused rather than taken for whole.
  throw FormatFailure(QStringLiteral("增量清单的来源不认识: ") + name);
}

void requireSafe(const QString& path) {
  if (const std::optional<QString> problem = indexPathProblem(path)) {
    throw FormatFailure(QStringLiteral("增量清单的路径不安全: %1（%2）").arg(path, *problem));
  }
}

}  // namespace

QByteArray DeltaManifest::toJson() const {
  // The ordered type keeps the keys in the order they are added; the plain one would sort them by
  // name.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["format"] = kFormat;
  json["targetApp"] = targetApp.toStdString();
  json["baseVersion"] = baseVersion.toStdString();
  json["version"] = version.toStdString();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Step& step : steps) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = step.path.toStdString();
    entry["source"] = sourceName(step.source);
    // A same step carries basePath and baseSha256, a patch step carries these and entry, and a
    // whole step carries entry alone.
    if (step.source != Source::whole) {
      entry["basePath"] = step.basePath.toStdString();
      entry["baseSha256"] = step.baseSha256.toStdString();
    }
    if (step.source != Source::same) entry["entry"] = step.entry.toStdString();
    list.push_back(std::move(entry));
  }
  json["steps"] = std::move(list);
  nlohmann::ordered_json gone = nlohmann::ordered_json::array();
  for (const QString& path : removed) gone.push_back(path.toStdString());
  json["removed"] = std::move(gone);
  return QByteArray::fromStdString(json.dump(1)) + '\n';
}

DeltaManifest DeltaManifest::fromJson(const QByteArray& bytes) {
  // The last argument turns parse exceptions off, so bad text comes back as a discarded value and
  // is reported as a FormatFailure.
  const nlohmann::json json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (json.is_discarded()) throw FormatFailure(QStringLiteral("增量清单不是 JSON"));
  const JsonRecordReader<nlohmann::json> reader("DeltaManifest", json);
  if (reader.requiredInt64("format") != kFormat) throw FormatFailure(QStringLiteral("增量清单的格式不认识"));
  DeltaManifest manifest;
  manifest.targetApp = reader.requiredString("targetApp");
  manifest.baseVersion = reader.requiredString("baseVersion");
  manifest.version = reader.requiredString("version");
  const auto steps = json.find("steps");
  const auto removed = json.find("removed");
  // Both lists must be present as arrays, but either may be empty.
  if (steps == json.end() || !steps->is_array() || removed == json.end() || !removed->is_array()) {
    throw FormatFailure(QStringLiteral("增量清单缺少 steps 或 removed"));
  }
  // Lower-case hex digits only: a checksum written with A to F is refused.
  static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
  for (const nlohmann::json& entry : *steps) {
    const JsonRecordReader<nlohmann::json> read("DeltaManifest.steps", entry);
    Step step;
    step.path = read.requiredString("path");
    requireSafe(step.path);
    step.source = sourceOf(read.requiredString("source"));
    if (step.source != Source::whole) {
      step.basePath = read.requiredString("basePath");
      requireSafe(step.basePath);
      step.baseSha256 = read.requiredString("baseSha256");
      if (!sha.match(step.baseSha256).hasMatch()) throw FormatFailure(QStringLiteral("增量清单的校验值不对: ") + step.path);
    }
    if (step.source != Source::same) {
      step.entry = read.requiredString("entry");
      // An empty name would leave a patch or whole step without data to take its content from.
      if (step.entry.isEmpty()) throw FormatFailure(QStringLiteral("增量清单缺少数据条目: ") + step.path);
    }
    manifest.steps << step;
  }
  for (const nlohmann::json& entry : *removed) {
    if (!entry.is_string()) throw FormatFailure(QStringLiteral("增量清单的 removed 不是文本"));
    manifest.removed << QString::fromStdString(entry.get<std::string>());
  }
  return manifest;
}

}  // namespace launcher
