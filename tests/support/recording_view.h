// A start flow's view without widgets: it writes down what the flow shows, in order, and answers
// each error screen and update offer from a script, as a person at the till would.
#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

#include "app/flow/start_flow.h"
#include "app/flow/start_view.h"
#include "app/state/launcher_notifier.h"

namespace testsupport {

class RecordingView : public launcher::StartView {
 public:
  explicit RecordingView(launcher::LauncherNotifier& notifier) : _notifier(notifier) {}

  // Error screens take "retry", "skip", "exit", "forceRestart", "emergencyLaunch" or "rollBack";
  // update offers take "update", "later" (also the forced offer's "退出") or "update+later" (a
  // click on the offer's other answer right after "立即更新"). An error with no answer left
  // is answered "exit", so every run ends.
  std::deque<QString> answers;
  // Called with every status shown, before the flow goes on.
  std::function<void(const QString& status)> onStatus;
  // Thrown once by the next wait for a frame: a screen that breaks.
  std::exception_ptr paintFailure;

  launcher::StartFlow* flow = nullptr;
  // "status 正在启动Pellamy", "error 首次安装失败 [重试|退出]", "offer 1.1.0", "offer 1.1.0 working",
  // "exit 0"; a status repeated by the progress is written once.
  QStringList events;
  // Every error record shown, for what the event line leaves out.
  QList<launcher::SplashError> errors;
  std::optional<int> exitCode;

  void showSplash(const launcher::SplashScreen& screen) override {
    if (!screen.error) {
      _record(QStringLiteral("status ") + screen.status);
      if (onStatus) onStatus(screen.status);
      return;
    }
    QStringList offered;
    const launcher::ErrorChoices& choices = screen.choices;
    if (choices.canEmergencyLaunch) offered << QStringLiteral("先开门做生意");
    if (choices.canRetry) offered << QStringLiteral("重试");
    if (choices.canForceRestart) offered << QStringLiteral("结束并重新打开");
    if (choices.canRollBack) offered << QStringLiteral("回到上一个版本");
    if (choices.canSkip) offered << QStringLiteral("用当前版本继续");
    offered << QStringLiteral("退出");
    errors << *screen.error;
    _record(QStringLiteral("error ") + screen.error->title + QStringLiteral(" [") + offered.join('|') +
            QStringLiteral("]"));
    const QString answer = _next();
    _later([this, answer] { flow->_resolveError(actionOf(answer)); });
  }

  void showUpdateOffer(const launcher::UpdateOfferScreen& offer) override {
    const bool workEnded = _offerWorking && !offer.working;
    _offerWorking = offer.working;
    _record(QStringLiteral("offer ") + offer.update.version + (offer.working ? QStringLiteral(" working") : QString()));
    if (offer.working) return;
    if (workEnded && _notifier.state().downloadProgress().status == launcher::DownloadStatus::completed) {
      // What the update screen's countdown ends in.
      _later([this] { flow->_resolveUpdate(true); });
      return;
    }
    const QString answer = _next();
    _later([this, answer] {
      if (answer == QLatin1String("update")) {
        flow->chooseUpdate();
      } else if (answer == QLatin1String("update+later")) {
        flow->chooseUpdate();
        flow->_resolveUpdate(false);
      } else {
        flow->_resolveUpdate(false);
      }
    });
  }

  QCoro::Task<> painted() override {
    if (std::exception_ptr failure = std::exchange(paintFailure, nullptr)) std::rethrow_exception(failure);
    co_return;
  }

  QCoro::Task<> exit(int code) override {
    _record(QStringLiteral("exit ") + QString::number(code));
    exitCode = code;
    co_return;
  }

  static launcher::ErrorAction actionOf(const QString& answer) {
    using launcher::ErrorAction;
    if (answer == QLatin1String("retry")) return ErrorAction::retry;
    if (answer == QLatin1String("skip")) return ErrorAction::skip;
    if (answer == QLatin1String("forceRestart")) return ErrorAction::forceRestart;
    if (answer == QLatin1String("emergencyLaunch")) return ErrorAction::emergencyLaunch;
    if (answer == QLatin1String("rollBack")) return ErrorAction::rollBack;
    return ErrorAction::exit;
  }

 private:
  void _record(const QString& event) {
    if (events.isEmpty() || events.last() != event) events << event;
  }
  QString _next() {
    if (answers.empty()) return QStringLiteral("exit");
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // A person answers after the screen is up, never inside the flow's own call.
  static void _later(std::function<void()> answer) { QTimer::singleShot(0, std::move(answer)); }

  launcher::LauncherNotifier& _notifier;
  bool _offerWorking = false;
};

}  // namespace testsupport
