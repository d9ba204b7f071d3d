// The stand-in managed application: honours the launch handshake the way a real cashier client
// must, and can be told to misbehave so the launcher's failure paths can be exercised.

#include <csignal>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

#include "runner/launch_notice.h"
#include "tools/demo-app/demo_settings.h"
#include "tools/demo-app/demo_window.h"
#include "tools/demo-app/handoff.h"
#include "tools/demo-app/launch_token_check.h"
#include "tools/demo-app/monitor_notice.h"
#include "tools/demo-app/ready_file.h"

namespace {

using namespace demoapp;

constexpr int kExitBadSettings = 2;
constexpr int kExitTokenRefused = 4;
constexpr int kExitHandoffFailed = 5;

// Flushed line by line, because output into a pipe is buffered in blocks and a reader would
// otherwise see nothing until the buffer fills or the process ends.
void logLine(std::FILE* stream, const QString& text) {
  std::fprintf(stream, "demo-app: %s\n", text.toUtf8().constData());
  std::fflush(stream);
}

bool wantsFile(ReadySignal ready) { return ready == ReadySignal::file || ready == ReadySignal::both; }
bool wantsMonitor(ReadySignal ready) { return ready == ReadySignal::monitor || ready == ReadySignal::both; }

// Sends every readiness signal the settings ask for; failures are reported, never fatal, so a
// launcher without a monitor still sees the ready file.
QString signalReady(const DemoSettings& settings, const QString& tokenFolder, std::int64_t tokenTimestamp) {
  // Holds only the signals that went out, so the closing "no signal" text appears both when none
  // was asked for and when each one asked for failed.
  QStringList done;
  if (wantsFile(settings.ready)) {
    const QString error = writeReadyFile(tokenFolder + QStringLiteral("/launch_ready.json"), tokenTimestamp);
    if (error.isEmpty()) {
      logLine(stdout, QStringLiteral("ready file written (tokenTimestamp=%1)").arg(tokenTimestamp));
      done << QStringLiteral("就绪文件已写入");
    } else {
      logLine(stderr, QStringLiteral("ready file not written: ") + error);
    }
  }
  if (wantsMonitor(settings.ready)) {
    // Starts as a plain window message without payload; only the copy-data kind swaps the id and
    // carries the configured bytes.
    monitorwire::Datagram notice{settings.monitorNotice, launchnotice::kLaunchedMessage, {}};
    if (notice.kind == monitorwire::Kind::copyData) {
      notice.id = launchnotice::kCopyDataId;
      notice.payload.assign(settings.monitorPayload.begin(), settings.monitorPayload.end());
    }
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const std::string error = sendMonitorNotice(notice, QFile::encodeName(runtime).toStdString());
    const QString what = notice.kind == monitorwire::Kind::copyData
                             ? QStringLiteral("copy-data 0x8001, %1 bytes").arg(notice.payload.size())
                             : QStringLiteral("window message 0x8001");
    if (error.empty()) {
      logLine(stdout, QStringLiteral("monitor notice sent (") + what + QLatin1Char(')'));
      done << QStringLiteral("启动通知已发送");
    } else {
      logLine(stderr, QStringLiteral("monitor notice not sent (") + what + QStringLiteral("): ") +
                          QString::fromStdString(error));
    }
  }
  if (settings.ready == ReadySignal::none) logLine(stdout, QStringLiteral("running without a ready signal"));
  return done.isEmpty() ? QStringLiteral("运行中（未发出就绪信号）") : done.join(QStringLiteral("，"));
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // The launcher holds our output pipes and may exit first; a write must not kill us then.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  QApplication app(argc, argv);
  // Needs the QApplication above to exist, since Qt finds the program's folder through it.
  const QString appFolder = QCoreApplication::applicationDirPath();

  const SettingsResult loaded = loadSettings(appFolder);
  if (!loaded.error.isEmpty()) {
    logLine(stderr, loaded.error);
    return kExitBadSettings;
  }
  // A reference into loaded, which lives until main returns; the delayed lambda below captures
  // settings by reference and depends on that.
  const DemoSettings& settings = loaded.settings;

  // These early exits are tried in order: a crash code wins over exiting at once, and both win
  // over --handoff. The crash is an ordinary return from main, so the event loop never starts and
  // no token is read.
  if (settings.crashCode) {
    logLine(stdout, QStringLiteral("crashing on request with exit code %1").arg(*settings.crashCode));
    return *settings.crashCode;
  }
  if (settings.exitAtOnce) {
    logLine(stdout, QStringLiteral("exiting at once on request"));
    return 0;
  }
  if (QCoreApplication::arguments().contains(QStringLiteral("--handoff"))) {
    const HandoffOutcome outcome = runHandoff(settings, appFolder);
    logLine(outcome.handedOver ? stdout : stderr, outcome.line);
    return outcome.handedOver ? 0 : kExitHandoffFailed;
  }

  const QString tokenFolder = appFolder + QStringLiteral("/Tokens");
  // The token is read from the Tokens folder beside the program, and the ready file is later
  // written to the same folder.
  const TokenCheck check =
      checkLaunchToken(tokenFolder + QStringLiteral("/launch_token.json"), QDateTime::currentMSecsSinceEpoch());
  // A refused token ends the process only when the settings say so. Otherwise the window still
  // opens and shows the reason, but no readiness signal is scheduled.
  if (const auto* refused = std::get_if<RefusedToken>(&check)) {
    logLine(stderr, QStringLiteral("not signalling readiness: ") + refused->reason);
    if (settings.onBadToken == BadTokenAction::exit) return kExitTokenRefused;
  }

  DemoWindow window;
  window.show();
  if (const auto* accepted = std::get_if<AcceptedToken>(&check)) {
    logLine(stdout, QStringLiteral("launch token accepted (timestamp=%1)").arg(accepted->timestamp));
    window.setStatus(QStringLiteral("启动令牌有效，正在准备…"));
    const std::int64_t stamp = accepted->timestamp;
    // Runs from the event loop that exec starts, so even a delay of 0 does not signal before then.
    // The window is the context object: if it is destroyed first, Qt drops the call and the
    // captured reference is not used.
    QTimer::singleShot(settings.readyDelayMs, &window, [&window, &settings, tokenFolder, stamp] {
      window.setStatus(signalReady(settings, tokenFolder, stamp));
    });
  } else {
    // The variant has two alternatives, so a check that is not accepted holds a refusal and
    // std::get cannot throw.
    window.setStatus(QStringLiteral("启动令牌无效：") + std::get<RefusedToken>(check).reason);
  }

  // Applies after a refused token as well. With readyDelayMs 5000 and exitAfterMs 2000 the process
  // leaves before it has signalled anything.
  if (settings.exitAfterMs) {
    QTimer::singleShot(*settings.exitAfterMs, &app, [] {
      logLine(stdout, QStringLiteral("exiting after the configured time"));
      QCoreApplication::exit(0);
    });
  }
  return app.exec();
}
