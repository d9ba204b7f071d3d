#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "runner/monitor_datagram.h"

namespace demoapp {

enum class ReadySignal { file, monitor, both, none };
enum class BadTokenAction { exit, stay };

// How the demo behaves; read from "demo-app.json" beside the program, then the PELLAMY_DEMO_*
// environment variables win (see README.md for the table).
struct DemoSettings {
  ReadySignal ready = ReadySignal::file;
  int readyDelayMs = 0;
  std::optional<int> crashCode;
  bool exitAtOnce = false;
  std::optional<int> exitAfterMs;
  BadTokenAction onBadToken = BadTokenAction::exit;
  monitorwire::Kind monitorNotice = monitorwire::Kind::copyData;
  // "pellamy" with the C terminator, as a native program would send strlen + 1 bytes.
  QByteArray monitorPayload = QByteArray("pellamy", 8);
  QString launcher;
  int handoffTimeoutMs = 120000;
};

struct SettingsResult {
  DemoSettings settings;
  // Set when a value could not be understood; the demo refuses to start rather than guess.
  QString error;
};

SettingsResult loadSettings(const QString& appFolder);

}  // namespace demoapp
