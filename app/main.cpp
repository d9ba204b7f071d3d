#include "app/main.h"

#include <QApplication>
#include <QPointer>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "app/app_host.h"
#include "app/config/app_config.h"
#include "app/config/preference_keys.h"
#include "app/handoff_update.h"
#include "app/launch_arguments.h"
#include "app/launcher_bootstrap.h"
#include "app/pages/next_paint.h"
#include "app/platform/http/user_agent.h"
#include "app/platform/one_shot.h"
#include "app/platform/preference_store.h"
#include "app/platform/stack_trace.h"
#include "app/platform/window_control.h"
#include "app/services/preferences_migration.h"
#include "app/theme/app_theme.h"
#include "app/utils/async_guard.h"
#include "app/utils/launcher_log.h"
#include "app/utils/single_instance.h"
#include "app/vantrel/endpoint_list_store.h"
#include "app/vantrel/remote_endpoints.h"
#include "engine/platform_dispatcher.h"

namespace launcher {

namespace {

QtMessageHandler previousHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Logging may itself make Qt complain; never recurse into the log from here.
  static thread_local bool inside = false;
  if ((type == QtCriticalMsg || type == QtFatalMsg) && !inside) {
    inside = true;
    QString where;
    if (context.file) {
      where = QStringLiteral("%1:%2 %3\n").arg(QString::fromUtf8(context.file)).arg(context.line)
                  .arg(QString::fromUtf8(context.function ? context.function : ""));
    }
    Log::e(QStringLiteral("Qt 框架异常"), message, where + currentStackTrace());
    inside = false;
  }
  if (previousHandler) previousHandler(type, context, message);
}

// Runs synchronously up to its first wait, so a broken window service is logged before the root
// view starts; showing the window does not hold the root view up.
QCoro::Task<> setUpWindow(WindowControl& window) {
  try {
    window.ensureInitialized();
    WindowOptions options;
    options.hideTitleBar = true;
    options.size = QSize(560, 420);
    options.center = true;
    options.backgroundColor = QColor(0, 0, 0, 0);
    options.skipTaskbar = false;
    options.title = QStringLiteral("Pellamy");
    co_await window.waitUntilReadyToShow(options);
    co_await window.show();
    co_await window.focus();
  } catch (...) {
    Log::e(QStringLiteral("窗口初始化失败，使用系统默认窗口"), std::current_exception(), currentStackTrace());
  }
}

// A view that is never painted (no window) counts as drawn after this long.
constexpr std::chrono::milliseconds kFirstFrameWait{2000};

QCoro::Task<> markFirstFrame(QPointer<QWidget> root, std::shared_ptr<OneShot> drawn) {
  co_await nextPaint(root, kFirstFrameWait);
  drawn->set();
}

}  // namespace

void _installErrorHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  previousHandler = qInstallMessageHandler(onQtMessage);
  engine::PlatformDispatcher::setOnError([](std::exception_ptr error) {
    Log::e(QStringLiteral("引擎层未捕获异常"), error, currentStackTrace());
    return true;
  });
}

QCoro::Task<> _startRemoteEndpoints(std::function<QCoro::Task<>()> firstFetchAfter) {
  std::exception_ptr failure;
  try {
    PreferenceStore& preferences = PreferenceStore::shared();
    auto store = std::make_shared<vantrel::KeyValueEndpointListStore>(
        [&preferences](const QString& key) { return preferences.getString(key); },
        [&preferences](const QString& key, const QString& value) {
          if (!preferences.setString(key, value)) throw Failure(QStringLiteral("无法写入 ") + preferences.filePath());
        },
        preference_keys::kSignedEndpoints.text());
    co_await vantrel::RemoteEndpoints::start(store, buildsettings::kEndpointListMinVersion, std::move(firstFetchAfter));
    if (vantrel::RemoteEndpoints::appliedVersion() > 0) {
      Log::i(QStringLiteral("已应用远程域名列表 v%1：%2")
                 .arg(vantrel::RemoteEndpoints::appliedVersion())
                 .arg(AppConfig::apiCandidateUrls().join(QStringLiteral(", "))));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log::e(QStringLiteral("远程域名列表初始化失败"), failure, currentStackTrace());
}

QCoro::Task<> appMain(QStringList arguments, AppHost& host, TrustRoots trust) {
  _installErrorHandlers();
  setUserAgent(AppConfig::userAgent());
  AppConfig::loadRuntimeOverrides(arguments);
  // Before anything opens the preference store: it reads its file only once.
  WindowsPreferencesMigration::migrate();
  // The endpoint list's first request waits for the root view's first frame: its network and TLS
  // set-up on this thread would otherwise hold that frame up.
  const auto firstFrame = std::make_shared<OneShot>();
  std::function<QCoro::Task<>()> afterFirstFrame = [firstFrame] { return firstFrame->wait(); };
  co_await _startRemoteEndpoints(std::move(afterFirstFrame));
  const LaunchArguments launch = LaunchArguments::parse(arguments);
  // A development build says which settings still hold a development key, never the key.
  const QString developmentKeys = QString::fromLatin1(buildsettings::kDevelopmentKeyNames);
  // An unsigned build must be visible to whoever reads the log.
  Log::i(QStringLiteral("启动器启动 version=%1 target=%2 api=%3 %4")
             .arg(QLatin1String(AppConfig::kLauncherVersion), QLatin1String(AppConfig::kTargetId),
                  AppConfig::apiCandidateUrls().join(QStringLiteral(", ")),
                  trust.packageKey ? QStringLiteral("更新包签名=校验") : QStringLiteral("更新包签名=不校验")) +
         (developmentKeys.isEmpty() ? QString() : QStringLiteral(" 开发构建(开发密钥: %1)").arg(developmentKeys)));
  const bool acquired = SingleInstance::acquire();
  std::optional<QString> handoffError;
  if (launch.updateMode && acquired) handoffError = HandoffUpdate::_writeHandoffReady(*launch.waitPid);

  runGuarded(setUpWindow(host.windowControl()));

  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    AppTheme::apply(*application);
  }
  LauncherBootstrap::Inputs inputs;
  inputs.isSecondInstance = !acquired;
  inputs.updateMode = launch.updateMode;
  inputs.waitPid = launch.waitPid;
  inputs.handoffError = handoffError;
  AppEnvironment environment;
  environment.window = &host.windowControl();
  environment.messenger = &host.messenger();
  environment.trust = trust;
  auto* root = new LauncherBootstrap(inputs, environment);
  host.setRootView(root);
  runGuarded(markFirstFrame(root, firstFrame));
  co_return;
}

}  // namespace launcher
