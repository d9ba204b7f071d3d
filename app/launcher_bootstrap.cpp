/*
 * Fills the root window with one of three things: the application, a blocking message with an exit
 * button, or a waiting screen. The constructor chooses from its inputs; a wait then polls the
 * process that handed over and ends through setReady or setBlockingMessage, of which the first to
 * take effect wins. Both go through _rebuild, which draws what _ready and _blockingMessage say, so
 * these are set before it is called.
 */
#include "app/launcher_bootstrap.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <QDeadlineTimer>
#include <QPointer>

#include "app/handoff_update.h"
#include "app/my_app.h"
#include "app/platform/wakeup.h"
#include "app/utils/async_guard.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

const QString kSecondInstanceMessage =
    QStringLiteral("Pellamy启动器已经在运行，请回到现有启动器窗口继续操作。");

// 42 px: an orange hourglass while waiting, a red error sign once there is a message.
class StatusIcon : public QWidget {
 public:
  StatusIcon(bool error, QWidget* parent) : QWidget(parent), _error(error) {
    setFixedSize(42, 42);
    setObjectName(error ? QStringLiteral("errorIcon") : QStringLiteral("waitingIcon"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_error) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xD3, 0x2F, 0x2F));
      p.drawEllipse(QRectF(1, 1, 40, 40));
      // Bar and dot of the exclamation mark, both centred on x = 21, the middle of the 42 px
      // square.
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(19, 9, 4, 16), 2, 2);
      p.drawEllipse(QRectF(18.5, 28, 5, 5));
      return;
    }
    QPen pen(QColor(0xF5, 0x7C, 0x00), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(QPointF(10, 5), QPointF(32, 5));
    p.drawLine(QPointF(10, 37), QPointF(32, 37));
    // Two mirrored curves, from x = 12 and x = 30, that meet in the neck at (21, 21).
    QPainterPath glass;
    glass.moveTo(12, 5);
    glass.cubicTo(12, 16, 21, 17, 21, 21);
    glass.cubicTo(21, 25, 12, 26, 12, 37);
    glass.moveTo(30, 5);
    glass.cubicTo(30, 16, 21, 17, 21, 21);
    glass.cubicTo(21, 25, 30, 26, 30, 37);
    p.drawPath(glass);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF5, 0x7C, 0x00));
    QPainterPath sand;
    sand.moveTo(15, 34);
    sand.lineTo(27, 34);
    sand.lineTo(21, 28);
    sand.closeSubpath();
    p.drawPath(sand);
  }

 private:
  bool _error;
};

}  // namespace

LauncherBootstrap::LauncherBootstrap(Inputs inputs, AppEnvironment environment, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _environment(std::move(environment)) {
  setObjectName(QStringLiteral("launcherBootstrap"));
  setWindowTitle(QStringLiteral("Pellamy"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The order is a ranking: a failed handoff signal blocks first, then a second instance, and
  // neither waits even with a waitPid. Without those two, a missing waitPid makes the application
  // ready at once.
  if (_inputs.handoffError) {
    _blockingMessage = _inputs.handoffError;
  } else if (_inputs.isSecondInstance) {
    _blockingMessage = kSecondInstanceMessage;
  } else if (!_inputs.waitPid) {
    _ready = true;
  }
  _rebuild();
  if (!_ready && !_blockingMessage) runGuarded(_waitForProcessExit(*_inputs.waitPid));
}

QCoro::Task<> LauncherBootstrap::_waitForProcessExit(qint64 waitPid) {
  // The widget can be destroyed during a wait, so self is tested after each one before a member is
  // touched.
  QPointer<LauncherBootstrap> self(this);
  SystemTools& tools = _environment.systemTools();
  const std::chrono::milliseconds step = _environment.timings.handoffStep;
  const QDeadlineTimer deadline(_environment.timings.handoffWait);
  Wakeup pause;
  // Tested between rounds, not during them. With a wait of 1000 ms, a step of 300 ms and instant
  // checks, the process is looked at near 0, 300, 600 and 900 ms, and the time-out comes near 1200
  // ms.
  while (!deadline.hasExpired()) {
    const bool running = co_await HandoffUpdate::_isProcessRunning(tools, waitPid);
    if (!self) co_return;
    if (!running) {
      setReady();
      co_return;
    }
    co_await pause.wait(step);
    if (!self) co_return;
  }
  Log::w(QStringLiteral("等待主程序退出超时 pid=%1").arg(waitPid));
  setBlockingMessage(HandoffUpdate::kStillRunningText);
}

void LauncherBootstrap::setReady() {
  if (_ready || _blockingMessage) return;
  _ready = true;
  _rebuild();
}

void LauncherBootstrap::setBlockingMessage(const QString& message) {
  if (_ready || _blockingMessage) return;
  _blockingMessage = message;
  _rebuild();
}

void LauncherBootstrap::_rebuild() {
  if (_content) {
    layout()->removeWidget(_content);
    // Deferred, as the old screen may still have events under way or queued.
    _content->deleteLater();
  }
  if (_ready) {
    // An applicationView supplied by the environment takes the place of MyApp; setParent then
    // makes this widget the owner of either.
    _content = _environment.applicationView ? _environment.applicationView(_inputs.updateMode)
                                            : new MyApp(_inputs.updateMode, _environment);
    _content->setParent(this);
    layout()->addWidget(_content);
    return;
  }

  auto* screen = new QWidget(this);
  screen->setObjectName(QStringLiteral("blockingScreen"));
  // Without this the white set in the palette would not be painted behind a plain child widget.
  screen->setAutoFillBackground(true);
  QPalette palette = screen->palette();
  palette.setColor(QPalette::Window, Qt::white);
  screen->setPalette(palette);

  auto* column = new QVBoxLayout(screen);
  column->setContentsMargins(32, 32, 32, 32);
  column->addStretch(1);
  column->addWidget(new StatusIcon(_blockingMessage.has_value(), screen), 0, Qt::AlignHCenter);
  column->addSpacing(20);

  auto* text = new QLabel(screen);
  text->setObjectName(QStringLiteral("blockingText"));
  // Rich text is what allows the line height, so the message has to be escaped below, or an angle
  // bracket in it would be read as markup.
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  QFont font = text->font();
  font.setPixelSize(16);
  text->setFont(font);
  const QString message = _blockingMessage.value_or(HandoffUpdate::kWaitingText);
  text->setText(QStringLiteral("<p style=\"line-height:150%\">%1</p>").arg(message.toHtmlEscaped()));
  text->setAccessibleName(message);
  column->addWidget(text);

  if (_blockingMessage) {
    column->addSpacing(24);
    auto* exitButton = new QPushButton(QStringLiteral("退出"), screen);
    exitButton->setObjectName(QStringLiteral("exitButton"));
    exitButton->setCursor(Qt::PointingHandCursor);
    exitButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #2F6BFF; color: white; border: none; border-radius: 8px;"
        " padding: 8px 28px; font-size: 14px; }"
        "QPushButton:hover { background: #2559D9; }"));
    connect(exitButton, &QPushButton::clicked, this, &LauncherBootstrap::_exit);
    column->addWidget(exitButton, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
  _content = screen;
  layout()->addWidget(_content);
}

void LauncherBootstrap::_exit() {
  if (_exiting) return;
  // Set before the coroutine starts, so further clicks do not begin a second exit.
  _exiting = true;
  runGuarded(closeWindowAndExit(_environment, 1));
}

}  // namespace launcher
