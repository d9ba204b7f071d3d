#pragma once

#include <QCoro/QCoroTask>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/clock.h"
#include "app/platform/preference_store.h"
#include "app/platform/system_tools.h"
#include "app/services/launch_token.h"
#include "app/services/timings.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"



namespace launcher {

// The launcher's one point of contact with the managed application's installation and
// processes. Keeps nothing between calls: each one asks the file system, the preference store
// or the process table again.
class LauncherService {
 public:
  static constexpr const char* kImageName = "pellamy.exe";

  static constexpr char kMonitorChannel[] = "com.tarvo/app_launch_monitor";

  // Without a messenger there is no native launch monitor: readiness then rests on the ready
  // file, the process end and the time-out.
  explicit LauncherService(SystemTools& tools = SystemTools::platform(),
                           PreferenceStore& preferences = PreferenceStore::shared(),
                           engine::BinaryMessenger* messenger = nullptr, Timings timings = {},
                           const Clock& clock = SystemClock::instance());
  ~LauncherService();

  // Listening to the native monitor's launch notices for as long as the subscription lives.
  class Subscription {
   public:
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
    Subscription(const Subscription&) = delete;
    ~Subscription() {
      if (_cancel) _cancel();
    }

   private:
    std::function<void()> _cancel;
  };
  using AppLaunchedListener = std::function<void(const engine::EncodableMap& notice)>;
  // Notices are not kept: one that arrives while nobody listens is gone.
  Subscription subscribeOnAppLaunched(AppLaunchedListener listener);

  // Starts the managed application and completes once it is judged up: its ready file for this
  // launch, a launch notice, or still running when the wait is over. Fails with the reason.
  // True when the application itself signalled (the ready file or the notice).
  QCoro::Task<bool> launchApp();
  // True as soon as the ready file names the token; false when the wait is over.
  QCoro::Task<bool> waitForAppReady(LaunchToken token);

  // Whether a file exists at AppConfig::appExecutable(). Never fails.
  QCoro::Task<bool> checkAppExists();
  // The version text the last installation recorded; nothing when it is missing, is not text
  // or cannot be read. Never fails.
  QCoro::Task<std::optional<QString>> getInstalledVersion();
  // Raises Failure when the preference store cannot write it.
  QCoro::Task<> setInstalledVersion(QString version);
  // Nothing when none is withheld or it cannot be read. Never fails.
  std::optional<QString> withheldVersion() const;
  // Raises Failure when the preference store cannot write it.
  void withholdVersion(const QString& version);
  // False also when the process list cannot be had, so a caller polling for the end of the
  // application never waits on a broken tool.
  QCoro::Task<bool> isAppRunning();
  // Ends every process of the application; always completes normally.
  QCoro::Task<> killApp();

  // Whether a launch signal's "appName" names the managed application. The value is handed in
  // as a pointer to its text: nullptr when the member is absent or is not text.
  static bool _isMatchingAppName(const std::string* value);

  static QString _getTokenDirectory();
  static QString _generateSignature(qint64 timestampMs);
  static void _tryDeleteReadyFile(const QString& tokenDirectory);
  LaunchToken _generateLaunchToken();

 private:
  struct LaunchOutcome;

  void _setupMessageHandler();
  static void _drainProcessOutput(QProcess& process);
  QCoro::Task<bool> _pollReadyFile(LaunchToken token, std::shared_ptr<LaunchOutcome> outcome);
  QCoro::Task<> _waitLaunchOutcome(std::shared_ptr<LaunchOutcome> outcome, QProcess& process, LaunchToken token);

  SystemTools& _tools;
  PreferenceStore& _preferences;
  Timings _timings;
  const Clock& _clock;
  std::unique_ptr<engine::MethodChannel> _channel;
  std::map<int, AppLaunchedListener> _listeners;
  int _nextListener = 0;
  // Started children stay attached for the service's life and are never waited for; the
  // destructor releases those still running instead of killing them.
  std::vector<std::unique_ptr<QProcess>> _children;
  // Each wait for the ready file watches the token folder while it lasts, through this one
  // watcher kept for the service's life: on Linux, closing an inotify instance right after its
  // watch went can wait out a kernel grace period (0–16 ms here), and that would land between
  // the application saying it is ready and the launcher seeing it.
  QFileSystemWatcher _tokenFolderWatch;
  int _readyWaits = 0;
};

}  // namespace launcher
