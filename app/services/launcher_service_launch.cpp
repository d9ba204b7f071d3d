// The launch and its readiness handshake; the rest of LauncherService is in launcher_service.cpp.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/process_release.h"
#include "app/platform/sha256.h"
#include "app/platform/wakeup.h"
#include "app/services/launcher_service.h"
#include "app/utils/launcher_log.h"
#include "build_settings.h"
#include "engine/method_channel_async.h"

namespace launcher {
namespace {

constexpr qint64 kTokenLifetimeMs = 300000;
const QString kTokenFile = QStringLiteral("launch_token.json");
const QString kReadyFile = QStringLiteral("launch_ready.json");

bool isReadyRecordFor(const QByteArray& bytes, qint64 timestamp) {
  const nlohmann::json record = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  if (!record.is_object()) return false;
  const auto appName = record.find("appName");
  if (appName == record.end() || !appName->is_string() || appName->get<std::string>() != AppConfig::kTargetId) {
    return false;
  }
  const auto stamp = record.find("tokenTimestamp");
  if (stamp == record.end()) return false;
  if (stamp->is_number_integer()) return stamp->get<qint64>() == timestamp;
  if (stamp->is_number_unsigned()) return timestamp >= 0 && stamp->get<quint64>() == quint64(timestamp);
  if (stamp->is_number_float()) return stamp->get<double>() == double(timestamp);
  return false;
}

}  // namespace

// What one launch attempt waits for; shared with the racing sources, which may outlive the wait.
struct LauncherService::LaunchOutcome {
  bool settled = false;
  std::optional<QString> error;
  // The application itself said it is ready (not merely still running when the wait ended).
  bool signalled = false;
  Wakeup wakeup;
  // Cuts the ready-file poll's pause short once the launch is decided.
  Wakeup pollPause;

  void settle(std::optional<QString> failure = std::nullopt, bool bySignal = false) {
    if (settled) return;
    settled = true;
    signalled = bySignal && !failure;
    error = std::move(failure);
    wakeup.poke();
    pollPause.poke();
  }
};

QString LauncherService::_getTokenDirectory() {
  return QDir(AppConfig::appRoot()).filePath(QStringLiteral("Tokens"));
}

QString LauncherService::_generateSignature(qint64 timestampMs) {
  const QByteArray text = QByteArray(AppConfig::kTargetId) + ':' + QByteArray::number(timestampMs) + ':' +
                          QByteArray(buildsettings::kLaunchKey);
  return sha256Hex(text);
}

void LauncherService::_tryDeleteReadyFile(const QString& tokenDirectory) {
  QFile::remove(QDir(tokenDirectory).filePath(kReadyFile));
}

LaunchToken LauncherService::_generateLaunchToken() {
  const QString folder = _getTokenDirectory();
  const qint64 now = _clock.nowMs();
  nlohmann::ordered_json token;
  token["appName"] = AppConfig::kTargetId;
  token["timestamp"] = now;
  token["expiryTime"] = now + kTokenLifetimeMs;
  token["signature"] = _generateSignature(now).toStdString();

  QString problem;
  if (!QDir().mkpath(folder)) {
    problem = QStringLiteral("无法创建目录 ") + folder;
  } else {
    _tryDeleteReadyFile(folder);
    const QByteArray text = QByteArray::fromStdString(token.dump());
    // The token grants a start for five minutes: no other account may read it. A new file is
    // made with the owner's mode, so nobody can open it before the secret is in it, whatever an
    // older token's mode was. It is not synced to disk, which would hold up every start: the
    // application starts only once it is whole, and one cut short is replaced at the next start.
    QFile file(QDir(folder).filePath(kTokenFile));
    if (file.exists() && !file.remove()) {
      problem = QStringLiteral("旧令牌删不掉: ") + file.errorString();
    } else if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
               file.write(text) != text.size() || !file.flush()) {
      problem = file.errorString();
    }
  }
  if (!problem.isEmpty()) throw Failure(QStringLiteral("生成启动令牌失败: ") + problem);
  return LaunchToken{now};
}

QCoro::Task<bool> LauncherService::waitForAppReady(LaunchToken token) {
  co_return co_await _pollReadyFile(token, nullptr);
}

QCoro::Task<bool> LauncherService::_pollReadyFile(LaunchToken token, std::shared_ptr<LaunchOutcome> outcome) {
  const QString path = QDir(_getTokenDirectory()).filePath(kReadyFile);
  const QDeadlineTimer deadline(_timings.launchSignalWait);
  Wakeup ownPause;
  Wakeup& pause = outcome ? outcome->pollPause : ownPause;
  // A file appearing in the token folder ends the pause at once, so an application that
  // signals only through the file is seen when it writes it, not up to a poll later. Without
  // the watch (it can fail) the poll alone still finds it.
  const QString folder = _getTokenDirectory();
  if (_readyWaits++ == 0) _tokenFolderWatch.addPath(folder);
  const QMetaObject::Connection poke =
      QObject::connect(&_tokenFolderWatch, &QFileSystemWatcher::directoryChanged, &pause, &Wakeup::poke);
  const auto unwatch = qScopeGuard([this, folder, poke] {
    QObject::disconnect(poke);
    if (--_readyWaits == 0) _tokenFolderWatch.removePath(folder);
  });
  while (!deadline.hasExpired()) {
    if (outcome && outcome->settled) co_return false;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && isReadyRecordFor(file.readAll(), token.timestamp)) co_return true;
    co_await pause.wait(_timings.readyFilePoll);
  }
  co_return false;
}

void LauncherService::_drainProcessOutput(QProcess& process) {
  // Nobody reads the child's output, but a full pipe would stall it.
  QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&process] { process.readAllStandardOutput(); });
  QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&process] { process.readAllStandardError(); });
}

QCoro::Task<bool> LauncherService::launchApp() {
  const LaunchToken token = _generateLaunchToken();
  const QString executable = AppConfig::appExecutable();
  if (!QFileInfo(executable).isFile()) throw Failure(QStringLiteral("应用程序不存在: ") + executable);

  if (_channel) co_await engine::invokeMethodAsync(*_channel, "startMonitoring");  // no monitor is fine

  auto outcome = std::make_shared<LaunchOutcome>();
  const Subscription subscription = subscribeOnAppLaunched([outcome](const engine::EncodableMap& notice) {
    const auto name = notice.find(engine::EncodableValue("appName"));
    if (name != notice.end() && _isMatchingAppName(name->second.getIf<std::string>())) outcome->settle(std::nullopt, true);
  });

  // The child outlives this call and is never waited for; it stays with the service, and is
  // released, not killed, when the service goes.
  auto process = std::make_unique<QProcess>();
  process->setProgram(executable);
  process->setArguments({});
  process->setWorkingDirectory(AppConfig::appRoot());
  process->setStandardInputFile(QProcess::nullDevice());
  Wakeup started;
  QObject::connect(process.get(), &QProcess::stateChanged, &started, &Wakeup::poke);
  process->start(QIODevice::ReadOnly);
  while (process->state() == QProcess::Starting) co_await started.wait();
  if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
    throw Failure(process->errorString());
  }
  _drainProcessOutput(*process);
  QProcess& child = *process;
  _children.push_back(std::move(process));

  co_await _waitLaunchOutcome(outcome, child, token);
  co_return outcome->signalled;
}

QCoro::Task<> LauncherService::_waitLaunchOutcome(std::shared_ptr<LaunchOutcome> outcome, QProcess& process,
                                                  LaunchToken token) {
  // The racing sources are awaited before returning, so none is left suspended behind us.
  QCoro::Task<> readyFile = [](LauncherService* self, LaunchToken token,
                               std::shared_ptr<LaunchOutcome> outcome) -> QCoro::Task<> {
    try {
      const bool ready = co_await self->_pollReadyFile(token, outcome);
      if (ready) outcome->settle(std::nullopt, true);
    } catch (...) {
      // A source that fails simply never settles.
    }
  }(this, token, outcome);

  const auto onEnd = [outcome](int exitCode) {
    outcome->settle(QStringLiteral("应用程序启动后立即崩溃（退出码 %1）").arg(exitCode));
  };
  if (process.state() == QProcess::NotRunning) {
    onEnd(process.exitCode());
  } else {
    QObject::connect(&process, &QProcess::finished, &outcome->wakeup, [onEnd](int exitCode) { onEnd(exitCode); });
  }

  std::optional<QCoro::Task<>> processCheck;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &outcome->wakeup, [this, outcome, &processCheck] {
    processCheck = [](LauncherService* self, std::shared_ptr<LaunchOutcome> outcome) -> QCoro::Task<> {
      const bool running = co_await self->isAppRunning();
      if (outcome->settled) co_return;
      if (running) {
        Log::w(QStringLiteral("等就绪信号超时，但进程已在运行，按启动成功处理"));
        outcome->settle();
      } else {
        outcome->settle(QStringLiteral("应用程序启动超时，未收到就绪信号"));
      }
    }(this, outcome);
  });
  timer.start(_timings.launchSignalWait);

  while (!outcome->settled) co_await outcome->wakeup.wait();
  timer.stop();
  co_await std::move(readyFile);
  if (processCheck) co_await std::move(*processCheck);
  if (outcome->error) throw Failure(*outcome->error);
}

}  // namespace launcher

namespace launcher {

LauncherService::~LauncherService() {
  // The managed application must outlive the launcher that started it.
  for (auto& child : _children) releaseProcess(std::move(child));
}

LauncherService::Subscription LauncherService::subscribeOnAppLaunched(AppLaunchedListener listener) {
  const int id = _nextListener++;
  _listeners.emplace(id, std::move(listener));
  return Subscription([this, id] { _listeners.erase(id); });
}

void LauncherService::_setupMessageHandler() {
  if (!_channel) return;
  _channel->setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    if (call.method != "onAppLaunched") {
      result->success();
      return;
    }
    const auto* arguments = call.arguments.getIf<engine::EncodableMap>();
    if (!arguments) {
      result->error("bad_arguments", "onAppLaunched expects a map");
      return;
    }
    engine::EncodableMap notice;
    for (const auto& [key, value] : *arguments) {
      if (key.getIf<std::string>()) notice.emplace(key, value);
    }
    result->success();
    // A listener may unsubscribe itself, or others, while being told.
    const auto listeners = _listeners;
    for (const auto& [id, listener] : listeners) {
      if (_listeners.count(id)) listener(notice);
    }
  });
}

}  // namespace launcher
