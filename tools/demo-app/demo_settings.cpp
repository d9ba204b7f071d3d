/*
 * Turns demo-app.json and environment variables into one DemoSettings. loadSettings walks a table
 * of switches, picks one text for each, the environment before the file, and hands it to that
 * switch's apply function, which parses it and sets the field. JSON scalars become text first, so
 * both sources share the same parsers. The first failure ends the walk and fills the result's
 * error, which callers must check before using the settings.
 */
#include "tools/demo-app/demo_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cctype>
#include <functional>
#include <vector>

namespace demoapp {
namespace {

// One switch: its key in demo-app.json, its environment variable, and how to apply its text.
struct Switch {
  const char* jsonKey;
  const char* envName;
  std::function<bool(const QString&, DemoSettings&)> apply;
};

// Accepts a whole decimal number no smaller than minimum; empty text, trailing characters and int
// overflow give no value. With minimum 0, " 250 " gives 250, while "-1" and "5ms" give nothing.
std::optional<int> parseInt(const QString& text, int minimum) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok || value < minimum) return std::nullopt;
  return value;
}

std::optional<bool> parseFlag(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t == u"1" || t == u"true" || t == u"yes") return true;
  // Empty text counts as false, so a variable set to nothing switches off a flag that the JSON
  // file turned on.
  if (t == u"0" || t == u"false" || t == u"no" || t.isEmpty()) return false;
  return std::nullopt;
}

// "hex:" followed by hex digits gives raw bytes (a way to send zeros); anything else is UTF-8.
std::optional<QByteArray> parsePayload(const QString& text) {
  if (!text.startsWith(u"hex:")) return text.toUtf8();
  const QByteArray digits = text.mid(4).toLatin1();
  if (digits.size() % 2 != 0) return std::nullopt;
  // fromHex skips characters that are not hex digits, so bad input has to be caught here;
  // "hex:0000" passes and yields two zero bytes.
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return QByteArray::fromHex(digits);
}

// On a failed parse the target keeps its value, and the false travels through apply to
// loadSettings, which reports it.
template <typename T>
bool store(std::optional<T> parsed, T& target) {
  if (!parsed) return false;
  target = *parsed;
  return true;
}

// Built on the first call, then shared. Entry order decides which bad value is reported when
// several are wrong.
const std::vector<Switch>& switches() {
  static const std::vector<Switch> table = {
      {"ready", "PELLAMY_DEMO_READY",
       [](const QString& t, DemoSettings& s) {
         const QString v = t.trimmed().toLower();
         if (v == u"file") s.ready = ReadySignal::file;
         else if (v == u"monitor") s.ready = ReadySignal::monitor;
         else if (v == u"both") s.ready = ReadySignal::both;
         else if (v == u"none") s.ready = ReadySignal::none;
         else return false;
         return true;
       }},
      {"readyDelayMs", "PELLAMY_DEMO_READY_DELAY_MS",
       [](const QString& t, DemoSettings& s) { return store(parseInt(t, 0), s.readyDelayMs); }},
      {"crashCode", "PELLAMY_DEMO_CRASH_CODE",
       [](const QString& t, DemoSettings& s) {
         // Empty text leaves the code unset, so an empty variable cancels a crashCode given in the
         // JSON file.
         if (t.trimmed().isEmpty()) return true;
         const auto code = parseInt(t, 0);
         if (!code || *code > 255) return false;
         s.crashCode = code;
         return true;
       }},
      {"exitAtOnce", "PELLAMY_DEMO_EXIT_AT_ONCE",
       [](const QString& t, DemoSettings& s) { return store(parseFlag(t), s.exitAtOnce); }},
      {"exitAfterMs", "PELLAMY_DEMO_EXIT_AFTER_MS",
       [](const QString& t, DemoSettings& s) {
         if (t.trimmed().isEmpty()) return true;
         s.exitAfterMs = parseInt(t, 0);
         return s.exitAfterMs.has_value();
       }},
      {"onBadToken", "PELLAMY_DEMO_ON_BAD_TOKEN",
       [](const QString& t, DemoSettings& s) {
         const QString v = t.trimmed().toLower();
         if (v == u"exit") s.onBadToken = BadTokenAction::exit;
         else if (v == u"stay") s.onBadToken = BadTokenAction::stay;
         else return false;
         return true;
       }},
      {"monitorNotice", "PELLAMY_DEMO_MONITOR_NOTICE",
       [](const QString& t, DemoSettings& s) {
         const QString v = t.trimmed().toLower();
         if (v == u"copy-data") s.monitorNotice = monitorwire::Kind::copyData;
         else if (v == u"window-message") s.monitorNotice = monitorwire::Kind::windowMessage;
         else return false;
         return true;
       }},
      {"monitorPayload", "PELLAMY_DEMO_MONITOR_PAYLOAD",
       [](const QString& t, DemoSettings& s) { return store(parsePayload(t), s.monitorPayload); }},
      {"launcher", "PELLAMY_DEMO_LAUNCHER",
       [](const QString& t, DemoSettings& s) {
         s.launcher = t;
         return true;
       }},
      {"handoffTimeoutMs", "PELLAMY_DEMO_HANDOFF_TIMEOUT_MS",
       [](const QString& t, DemoSettings& s) { return store(parseInt(t, 0), s.handoffTimeoutMs); }},
  };
  return table;
}

// Puts JSON scalars in the form the parsers read: true becomes "1". Null, arrays and objects give
// no value.
std::optional<QString> jsonText(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isBool()) return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  if (value.isDouble()) return QString::number(value.toInteger());
  return std::nullopt;
}

}  // namespace

SettingsResult loadSettings(const QString& appFolder) {
  SettingsResult result;
  QJsonObject file;
  QFile jsonFile(appFolder + QStringLiteral("/demo-app.json"));
  // A missing file is allowed and leaves the object empty; one that exists but can't be opened
  // gets the same error as malformed JSON.
  if (jsonFile.exists()) {
    QJsonParseError parseError;
    const auto document = jsonFile.open(QIODevice::ReadOnly)
                              ? QJsonDocument::fromJson(jsonFile.readAll(), &parseError)
                              : QJsonDocument();
    if (!document.isObject()) {
      result.error = QStringLiteral("demo-app.json is not a JSON object");
      return result;
    }
    file = document.object();
  }

  for (const Switch& entry : switches()) {
    std::optional<QString> text;
    QString source = QStringLiteral("demo-app.json key ") + QLatin1String(entry.jsonKey);
    if (file.contains(QLatin1String(entry.jsonKey))) {
      text = jsonText(file.value(QLatin1String(entry.jsonKey)));
      // Checked before the environment lookup, so a wrong JSON type is an error even when a
      // variable overrides it. A string with bad content is not, as only the final text is parsed.
      if (!text) {
        result.error = source + QStringLiteral(" has an unusable type");
        return result;
      }
    }
    if (qEnvironmentVariableIsSet(entry.envName)) {
      text = qEnvironmentVariable(entry.envName);
      source = QLatin1String(entry.envName);
    }
    if (text && !entry.apply(*text, result.settings)) {
      result.error = QStringLiteral("invalid value for ") + source + QStringLiteral(": ") + *text;
      return result;
    }
  }
  return result;
}

}  // namespace demoapp
