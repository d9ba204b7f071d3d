/*
 * Shows the start as either a running view with steps and progress or an error view with a note
 * and buttons, between a title bar and a version bar. setInputs() is the one entry: it stores the
 * inputs, fills or builds the matching body and refreshes the version bar. The running view is
 * kept and refilled between calls, while the error view is built anew each time. _replaceBody()
 * swaps the two in the same layout slot.
 */
#include "app/pages/splash_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/components/brand_mark.h"
#include "app/components/launcher_button.h"
#include "app/components/launcher_progress_bar.h"
#include "app/components/launcher_title_bar.h"
#include "app/components/message_note.h"
#include "app/components/plain_label.h"
#include "app/components/step_indicator.h"
#include "app/theme/app_theme.h"
#include "app/utils/async_guard.h"
#include "app/utils/diagnostic_bundle.h"

namespace launcher {

namespace {

const QString kSeparator = QStringLiteral("  ·  ");
constexpr int kContentWidth = 340;

QLabel* centredText(const QString& text, int pixelSize, const QColor& colour, QWidget* parent,
                    const char* name) {
  QLabel* result = plainLabel(text, pixelSize, colour, parent);
  result->setObjectName(QString::fromLatin1(name));
  result->setAlignment(Qt::AlignHCenter);
  result->setWordWrap(true);
  return result;
}

QLabel* productName(int pixelSize, QWidget* parent) {
  QLabel* name = plainLabel(QStringLiteral("Pellamy"), pixelSize, AppColors::textHeading, parent, QFont::DemiBold);
  QFont font = name->font();
  // Spacing grows with the size: 26 pixels gives about 2.2 between letters, 16 gives about 1.3.
  font.setLetterSpacing(QFont::AbsoluteSpacing, pixelSize / 12.0);
  name->setFont(font);
  name->setAlignment(Qt::AlignHCenter);
  return name;
}

// A frameless, transparent scroll area that only shows a bar when the window is too small.
QScrollArea* scroller(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  // Lets the content grow to the viewport's height, so the stretches inside it can take up the
  // spare room.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  // The area takes ownership here, which is why callers may create the content without a parent.
  area->setWidget(content);
  return area;
}

}  // namespace

// Launcher "2.1.0" with no installed app and no usable address gives "启动器 2.1.0  ·  主程序 未安装".
QString SplashPage::versionBarText(const QString& launcherVersion, const std::optional<QString>& appVersion) {
  QStringList items{QStringLiteral("启动器 ") + launcherVersion,
                    QStringLiteral("主程序 ") + appVersion.value_or(QStringLiteral("未安装"))};
  // The address the site configured, not the one failover happens to use right now.
  const QUrl configured(AppConfig::configuredBaseUrl(), QUrl::StrictMode);
  // Only the host is shown, without scheme, port or path. Strict parsing makes a malformed address
  // invalid, and it is then left out.
  if (configured.isValid() && !configured.host().isEmpty()) items << configured.host();
  return items.join(kSeparator);
}

SplashPage::SplashPage(WindowControl& windowControl, DiagnosticBundle& diagnostics, QWidget* parent)
    : QWidget(parent), _windowControl(windowControl), _diagnostics(diagnostics) {
  setObjectName(QStringLiteral("splashPage"));
  AppTheme::setBackground(this, AppColors::page);

  _layout = new QVBoxLayout(this);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);
  // Looks up the handler at the time of the click, so the title bar follows later setInputs()
  // calls without being rebuilt.
  const auto close = [this] {
    if (_inputs.onClose) _inputs.onClose();
  };
  _layout->addWidget(new LauncherTitleBar(_windowControl, close, this));
  // Holds layout position 1, between the title bar at 0 and the version bar at 2; _replaceBody()
  // relies on this position.
  _layout->addStretch(1);  // replaced by the body

  auto* versionBar = new QWidget(this);
  versionBar->setObjectName(QStringLiteral("versionBar"));
  auto* barLayout = new QVBoxLayout(versionBar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->setSpacing(0);
  auto* divider = new QFrame(versionBar);
  divider->setFixedHeight(1);
  AppTheme::setBackground(divider, AppColors::divider);
  barLayout->addWidget(divider);
  auto* texts = new QHBoxLayout;
  texts->setContentsMargins(12, 6, 12, 7);
  texts->setSpacing(0);
  _versionText = plainLabel({}, 11, AppColors::textHint, versionBar);
  _versionText->setObjectName(QStringLiteral("versionBarText"));
  _versionWarning = plainLabel({}, 11, AppColors::warning, versionBar);
  _versionWarning->setObjectName(QStringLiteral("versionBarSelfUpdateFailed"));
  texts->addStretch(1);
  texts->addWidget(_versionText);
  texts->addWidget(_versionWarning);
  texts->addStretch(1);
  barLayout->addLayout(texts);
  _layout->addWidget(versionBar);

  // Comes last because it fills the version labels made above. It also puts in the first body, so
  // the page has one from the start.
  setInputs({});
}

void SplashPage::setInputs(SplashPageInputs inputs) {
  // Must be read before _inputs is overwritten: the detail stays open only when one error screen
  // follows another.
  const bool wasError = _inputs.error.has_value() && _note;
  _inputs = std::move(inputs);
  if (_inputs.error) {
    _showError(wasError);
  } else {
    _showRunning();
  }
  _updateVersionBar();
}

void SplashPage::_replaceBody(QWidget* body) {
  // The usual case while progress is reported: the running view is already in place and has just
  // been refilled.
  if (_body == body) return;
  // Taken before the old body leaves the layout, so the new one lands in the same slot.
  const int index = _layout->indexOf(_body ? static_cast<QWidget*>(_body) : nullptr);
  if (_body) {
    // A button's own click may lead here: let its handler finish before the widget goes.
    _layout->removeWidget(_body);
    _body->hide();
    _body->deleteLater();
    // The old running view is about to be deleted, so the pointer is dropped and the next
    // _showRunning() builds a new one instead of filling a dying widget.
    if (_body == _running) _running = nullptr;
  } else {
    delete _layout->takeAt(1);  // the placeholder stretch
  }
  // The stretch of 1 gives the body all the height that the title bar and version bar leave.
  _layout->insertWidget(index >= 0 ? index : 1, body, 1);
  _body = body;
  body->show();
}

void SplashPage::_showRunning() {
  // The note belongs to an error body that is on its way out, so its expanded state must not be
  // read later.
  _note = nullptr;
  // Built once and kept until an error body replaces it; the code after this block applies the
  // current inputs on each call.
  if (!_running) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 16, 32, 16);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new BrandMark(56, false, content), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    column->addWidget(productName(26, content));
    column->addSpacing(20);

    _stepsLayout = new QHBoxLayout;
    _stepsLayout->setContentsMargins(0, 0, 0, 0);
    // Remembered so that the comparison below finds no difference right after building and does
    // not replace the new indicator.
    _shownStep = _inputs.step;
    _shownFirstInstall = _inputs.firstInstall;
    _steps = new StepIndicator(_shownStep, _shownFirstInstall, content);
    _steps->setFixedWidth(kContentWidth);
    _stepsLayout->addWidget(_steps, 0, Qt::AlignHCenter);
    column->addLayout(_stepsLayout);
    column->addSpacing(22);

    _status = centredText({}, 15, AppColors::textHeading, content, "splashStatus");
    column->addWidget(_status);
    column->addSpacing(6);
    _sub = centredText({}, 12, AppColors::textSecondary, content, "splashSub");
    column->addWidget(_sub);
    column->addSpacing(16);

    _bar = new LauncherProgressBar(std::nullopt, content);
    _bar->setObjectName(QStringLiteral("splashProgressBar"));
    _bar->setFixedWidth(kContentWidth);
    column->addWidget(_bar, 0, Qt::AlignHCenter);

    _percentRow = new QWidget(content);
    _percentRow->setObjectName(QStringLiteral("splashPercentRow"));
    _percentRow->setFixedWidth(kContentWidth);
    auto* row = new QHBoxLayout(_percentRow);
    row->setContentsMargins(0, 8, 0, 0);
    _percent = plainLabel({}, 12, AppColors::textSecondary, _percentRow, QFont::DemiBold);
    _percent->setObjectName(QStringLiteral("splashPercent"));
    _eta = plainLabel({}, 12, AppColors::textSecondary, _percentRow);
    _eta->setObjectName(QStringLiteral("splashRate"));
    row->addWidget(_percent);
    row->addStretch(1);
    row->addWidget(_eta);
    column->addWidget(_percentRow, 0, Qt::AlignHCenter);
    column->addStretch(1);

    QScrollArea* area = scroller(content, this);
    area->setObjectName(QStringLiteral("splashRunning"));
    _running = area;
  }

  // StepIndicator takes step and install kind in its constructor, so a change means a new widget.
  // Comparing first spares a rebuild on each progress report.
  if (_inputs.step != _shownStep || _inputs.firstInstall != _shownFirstInstall) {
    auto* steps = new StepIndicator(_inputs.step, _inputs.firstInstall, _steps->parentWidget());
    steps->setFixedWidth(kContentWidth);
    // replaceWidget() hands back the old layout item, which the caller must free. That does not
    // free the widget itself, hence the second delete.
    delete _stepsLayout->replaceWidget(_steps, steps);
    delete _steps;
    _steps = steps;
    _shownStep = _inputs.step;
    _shownFirstInstall = _inputs.firstInstall;
  }
  _status->setText(_inputs.status);
  _sub->setText(_inputs.sub.value_or(QString()));
  _sub->setVisible(_inputs.sub.has_value());

  const std::optional<DownloadProgress>& progress = _inputs.progress;
  _bar->setValue(progress ? progress->determinateValue() : std::nullopt);
  // A total of 0 counts as unknown: the row is hidden and its labels keep their old text unseen.
  const bool sized = progress && progress->totalBytes > 0;
  if (sized) {
    _percent->setText(progress->percentText());
    // The remaining time is preferred; the speed takes its place while there is no estimate.
    _eta->setText(progress->etaText().value_or(progress->speedText()));
  }
  // Keeps its height while hidden, so the bar does not jump when the size becomes known.
  QSizePolicy policy = _percentRow->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  _percentRow->setSizePolicy(policy);
  _percentRow->setVisible(sized);

  _replaceBody(_running);
}

void SplashPage::_showError(bool keepDetailOpen) {
  // Has to be read from the old note now, because a new body with a new note replaces it below.
  const bool detailOpen = keepDetailOpen && _note && _note->expanded();
  const SplashError& error = *_inputs.error;

  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("splashError"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(28, 18, 28, 16);
  column->setSpacing(0);
  column->addWidget(new BrandMark(36, false, body), 0, Qt::AlignHCenter);
  column->addSpacing(8);
  column->addWidget(productName(16, body));
  column->addSpacing(14);

  auto* noteHolder = new QWidget;
  auto* noteLayout = new QVBoxLayout(noteHolder);
  noteLayout->setContentsMargins(0, 0, 0, 0);
  auto* note = new MessageNote(error.isWarning ? NoteTone::warning : NoteTone::error, error.title,
                               error.message, error.detail, noteHolder);
  note->setObjectName(QStringLiteral("errorNote"));
  note->setExpanded(detailOpen);
  noteLayout->addWidget(note);
  // Takes the spare height so that a short note stays at the top instead of being stretched.
  noteLayout->addStretch(1);
  QScrollArea* area = scroller(noteHolder, body);
  // Only the note scrolls and takes the free height; the buttons below stay in view however long
  // the detail is.
  column->addWidget(area, 1);
  column->addSpacing(14);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // The handler gets its own copy of the version and a reference to the bundle, so the export does
  // not depend on this body, which may be replaced while it runs.
  const std::optional<QString> appVersion = _inputs.appVersion;
  DiagnosticBundle& diagnostics = _diagnostics;
  const auto exportBundle = [&diagnostics, appVersion] { runGuarded(diagnostics.exportBundle(appVersion)); };
  buttons->addWidget(new LauncherButton(QStringLiteral("导出诊断包"), exportBundle, LauncherButtonKind::text, false, body));
  buttons->addStretch(1);
  // An empty action makes no button, so the inputs alone decide which ones appear. The order of
  // the calls below is the order from left to right.
  const auto add = [&](const char* text, const std::function<void()>& action, LauncherButtonKind kind) {
    if (action) buttons->addWidget(new LauncherButton(QString::fromUtf8(text), action, kind, false, body));
  };
  // Retry is highlighted only when skip, force restart and roll back are all missing. With retry
  // and exit it is primary; with retry and skip it is normal and skip is primary. An emergency
  // launch does not count.
  const bool retryIsMain = !_inputs.onSkip && !_inputs.onForceRestart && !_inputs.onRollBack;
  add("退出", _inputs.onExit, LauncherButtonKind::text);
  add("先开门做生意", _inputs.onEmergencyLaunch, LauncherButtonKind::text);
  add("重试", _inputs.onRetry, retryIsMain ? LauncherButtonKind::primary : LauncherButtonKind::normal);
  add("结束并重新打开", _inputs.onForceRestart, LauncherButtonKind::primary);
  add("回到上一个版本", _inputs.onRollBack, LauncherButtonKind::primary);
  add("用当前版本继续", _inputs.onSkip, LauncherButtonKind::primary);
  column->addLayout(buttons);

  // The next _showError() reads the expanded state from this note.
  _note = note;
  _replaceBody(body);
}

void SplashPage::_updateVersionBar() {
  _versionText->setText(versionBarText(_inputs.launcherVersion, _inputs.appVersion));
  const std::optional<QString>& failed = _inputs.selfUpdateFailedVersion;
  // The warning has its own label for its colour and sits right against the version text, so it
  // brings the separator itself. A failed "2.2.0" reads "  ·  启动器 2.2.0 未装上".
  _versionWarning->setText(failed ? kSeparator + QStringLiteral("启动器 ") + *failed + QStringLiteral(" 未装上")
                                  : QString());
  _versionWarning->setVisible(failed.has_value());
}

}  // namespace launcher
