/*
 * Settles the update-service base URLs and the local paths. loadRuntimeOverrides takes
 * command-line and file overrides into two static fields, then passes the merged candidates to
 * ApiEndpoints. Later URL reads prefer what ApiEndpoints holds and fall back on the configured
 * values. Every URL taken from an override goes through _normalizeUrl, where an empty result means
 * rejected, so callers test for empty instead of handling errors.
 */
#include "app/config/app_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "app/platform/bounded_json.h"
#include "app/platform/folders.h"
#include "app/vantrel/api_endpoints.h"
#include "build_settings.h"

namespace launcher {

namespace {

using Json = nlohmann::ordered_json;

// loadRuntimeOverrides cuts this prefix off by its length of 6, so the two change together.
constexpr char kApiArgument[] = "--api=";

// A JSON value as text, the way a site admin would read it; null counts as empty.
QString jsonToText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // dump() would leave the quotes on a string, hence the case above; a number such as 5 becomes
  // the text 5.
  return QString::fromStdString(value.dump());
}

// Keeps the first of equal URLs, so the order of preference survives: A, B, A becomes A, B.
QStringList dedupe(const QStringList& urls) {
  QStringList kept;
  for (const QString& url : urls) {
    if (!url.isEmpty() && !kept.contains(url)) kept << url;
  }
  return kept;
}

}  // namespace

std::optional<QString> AppConfig::_runtimeApiBaseUrl;
QStringList AppConfig::_runtimeFallbackUrls;

QString AppConfig::builtInPrimaryApiBaseUrl() { return QString::fromUtf8(buildsettings::kPrimaryApiBaseUrl); }
QString AppConfig::builtInFallbackApiBaseUrl() { return QString::fromUtf8(buildsettings::kFallbackApiBaseUrl); }

QString AppConfig::_normalizeUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return {};
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return {};
  if (url.host().isEmpty()) return {};
  return trimmed.endsWith(QLatin1Char('/')) ? trimmed.chopped(1) : trimmed;
}

QStringList AppConfig::_splitUrls(const QString& text) {
  QStringList urls;
  for (const QString& piece : text.split(QLatin1Char(','))) {
    if (QString url = _normalizeUrl(piece); !url.isEmpty()) urls << url;
  }
  return urls;
}

QStringList AppConfig::apiFallbackUrls() {
  // Fallbacks from the override file replace the built-in ones; the two lists are not merged.
  if (!_runtimeFallbackUrls.isEmpty()) return _runtimeFallbackUrls;
  return _splitUrls(builtInFallbackApiBaseUrl());
}

QStringList AppConfig::_configuredCandidateUrls() {
  QStringList urls{_runtimeApiBaseUrl.value_or(builtInPrimaryApiBaseUrl())};
  urls << apiFallbackUrls();
  // A rejected URL turns empty here and is dropped by dedupe, so the list can come out empty.
  for (QString& url : urls) url = _normalizeUrl(url);
  return dedupe(urls);
}

QStringList AppConfig::apiCandidateUrls() {
  const QStringList& candidates = vantrel::ApiEndpoints::candidates();
  return candidates.isEmpty() ? _configuredCandidateUrls() : candidates;
}

QString AppConfig::liveBaseUrl() {
  if (auto active = vantrel::ApiEndpoints::active()) return *active;
  return configuredBaseUrl();
}

QString AppConfig::configuredBaseUrl() { return _runtimeApiBaseUrl.value_or(builtInPrimaryApiBaseUrl()); }

QString AppConfig::launcherRoot() {
  return folders::join(folders::localBase(), QString::fromLatin1(kLauncherFolderName));
}

QString AppConfig::appRoot() { return folders::join(folders::localBase(), QString::fromLatin1(kAppFolderName)); }

QString AppConfig::appExecutable() { return folders::join(appRoot(), QString::fromLatin1(kAppExecutableName)); }

QString AppConfig::tempDir() {
  return folders::join(folders::join(launcherRoot(), QStringLiteral("temp")), QString::fromLatin1(kTargetId));
}

QString AppConfig::overrideConfigPath() {
  return folders::join(launcherRoot(), QString::fromLatin1(kOverrideFileName));
}

QByteArray AppConfig::_templateText() {
  const QString note = QStringLiteral("只在需要临时更换服务器地址时填 apiBaseUrl，例如 ") +
                       QStringLiteral("https://update.example.com") + QStringLiteral(" 或 ") +
                       QStringLiteral("http://192.168.1.20:9090") +
                       QStringLiteral("。留空表示使用软件内置地址。改完保存，重新打开启动器即可生效。");
  // ordered_json keeps the insertion order, so the note stays at the top of the file.
  // _readOverrideFile does not look at its key.
  Json doc = Json::object();
  doc["说明"] = note.toStdString();
  doc["apiBaseUrl"] = "";
  doc["apiFallbackUrls"] = Json::array();
  return QByteArray::fromStdString(doc.dump(2));
}

void AppConfig::loadRuntimeOverrides(const QStringList& arguments) {
  bool apiArgumentGiven = false;
  for (const QString& argument : arguments) {
    if (!argument.startsWith(QLatin1String(kApiArgument))) continue;
    // An unusable value is skipped, and of several usable ones the last wins.
    if (QString url = _normalizeUrl(argument.mid(6)); !url.isEmpty()) {
      _runtimeApiBaseUrl = url;
      apiArgumentGiven = true;
    }
  }
  try {
    // Read even when the argument gave a URL, since the fallback list comes only from the file.
    _readOverrideFile(apiArgumentGiven);
  } catch (...) {
    // A broken override must never stop a shop from opening: the built-in URLs cover it.
  }
  // Stands after the try block, so the endpoints are configured even when reading the file failed.
  vantrel::ApiEndpoints::configure(_configuredCandidateUrls());
}

void AppConfig::_readOverrideFile(bool apiArgumentGiven) {
  const QString path = overrideConfigPath();
  if (!QFileInfo::exists(path)) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile puts the file in place only on commit, so a broken-off write leaves no half
    // template.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(_templateText());
      file.commit();
    }
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  const Json doc = parseBoundedJson<Json>(bytes.constData(), bytes.constData() + bytes.size());
  if (!doc.is_object()) return;

  if (!apiArgumentGiven) {
    const auto it = doc.find("apiBaseUrl");
    // A missing key, null or a text that is no http or https URL leaves the earlier value alone.
    if (QString url = _normalizeUrl(it == doc.end() ? QString() : jsonToText(*it)); !url.isEmpty()) {
      _runtimeApiBaseUrl = url;
    }
  }
  const auto fallbacks = doc.find("apiFallbackUrls");
  if (fallbacks == doc.end()) return;
  QStringList urls;
  if (fallbacks->is_array()) {
    for (const Json& entry : *fallbacks) {
      if (QString url = _normalizeUrl(jsonToText(entry)); !url.isEmpty()) urls << url;
    }
  } else if (fallbacks->is_string()) {
    urls = _splitUrls(QString::fromStdString(fallbacks->get<std::string>()));
  }
  // Any other JSON type, or a list without a usable URL, gives an empty list, which
  // apiFallbackUrls treats as no override.
  _runtimeFallbackUrls = urls;
}

QByteArray AppConfig::userAgent() {
  const QString system = QSysInfo::productType() + QLatin1Char(' ') + QSysInfo::productVersion();
  QByteArray text = QByteArrayLiteral("Pellamy-Launcher/") + kLauncherVersion + " (" + system.toUtf8() + "; " +
                    QSysInfo::currentCpuArchitecture().toUtf8() + ')';
  // Whatever the system calls itself, a header line stays one line of plain text.
  for (char& c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fall to the first test; where it
    // is unsigned, to the second. A two-byte UTF-8 letter becomes two underscores.
    if (c < 0x20 || c > 0x7e) c = '_';
  }
  return text;
}

}  // namespace launcher
