/*
 * Shows an offered version, follows its download and installation, and counts down to a launch
 * once it is installed. Progress reports, countdown ticks and setWorking() lead to _render(),
 * which compares what is on screen with the current state and rebuilds the header, status block
 * and footer only when the status, error, countdown or preparing flag differs. Otherwise just the
 * bar and its two labels are updated in place. Watching starts with the first show, so a page that
 * is never shown neither follows later reports nor starts its countdown. The release notes are
 * built once and stay outside this cycle.
 */
#include "app/pages/update_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/components/launcher_button.h"
#include "app/components/launcher_progress_bar.h"
#include "app/components/launcher_title_bar.h"
#include "app/components/message_note.h"
#include "app/components/plain_label.h"
#include "app/components/wrapping_label.h"
#include "app/state/launcher_notifier.h"
#include "app/theme/app_theme.h"
#include "app/utils/size_format.h"

namespace launcher {

namespace {

const QString kJoin = QStringLiteral("  ·  ");
const QString kDoNotTurnOff = QStringLiteral("更新过程中请不要关机");

// Badge colours: light fills the background, strong draws the text.
struct Tone {
  QColor light;
  QColor strong;
};

bool isBusy(DownloadStatus status) {
  return status == DownloadStatus::downloading || status == DownloadStatus::installing;
}

// A small rounded tag on the tone's light colour.
QLabel* badge(const QString& text, const Tone& tone, QWidget* parent) {
  QLabel* result = plainLabel(text, 12, tone.strong, parent, QFont::DemiBold);
  result->setObjectName(QStringLiteral("updateBadge"));
  result->setStyleSheet(
      QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; padding: 2px 8px; }")
          .arg(tone.light.name(), tone.strong.name()));
  return result;
}

QLabel* named(QLabel* label, const char* name) {
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// A plain coloured bar. A width or height of 0 leaves that side to the layout: the footer's
// divider passes 0 by 1 and spans the width, while the heading's accent passes 4 by 20 and is
// fixed both ways.
QFrame* line(QWidget* parent, const QColor& colour, int width, int height) {
  auto* frame = new QFrame(parent);
  if (width > 0) frame->setFixedWidth(width);
  if (height > 0) frame->setFixedHeight(height);
  AppTheme::setBackground(frame, colour);
  return frame;
}

// A named box whose children stack without margins.
std::pair<QWidget*, QVBoxLayout*> stack(const char* name, int spacing) {
  // Created without a parent; the layout it is later added to takes it over, so a caller must
  // place it.
  auto* box = new QWidget;
  box->setObjectName(QString::fromLatin1(name));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return {box, column};
}

}  // namespace

QString UpdatePage::releaseDay(const QString& releaseDate) {
  const qsizetype t = releaseDate.indexOf(QLatin1Char('T'));
  return t < 0 ? releaseDate : releaseDate.left(t);
}

UpdatePage::UpdatePage(LauncherNotifier& notifier, WindowControl& windowControl,
                       UpdatePageInputs inputs, QWidget* parent)
    : QWidget(parent),
      _notifier(notifier),
      _windowControl(windowControl),
      _inputs(std::move(inputs)) {
  setObjectName(QStringLiteral("updatePage"));
  AppTheme::setBackground(this, AppColors::page);
  _progress = _notifier.state().downloadProgress();

  // One tick per number shown: a configured 3000 ms gives ticks of 1000 ms, while 2 ms would
  // divide to 0 and is raised to 1 ms, as a zero-interval timer fires whenever the event loop is
  // free.
  _timer.setInterval(std::max<std::chrono::milliseconds>(
      _notifier.timings().updateCountdown / kCountdownSeconds, std::chrono::milliseconds(1)));
  connect(&_timer, &QTimer::timeout, this, &UpdatePage::_tick);

  _page = new QVBoxLayout(this);
  _page->setContentsMargins(0, 0, 0, 0);
  _page->setSpacing(0);
  _page->addWidget(new LauncherTitleBar(
      _windowControl,
      [this] {
        if (_inputs.onClose) _inputs.onClose();
      },
      this));

  auto* body = new QWidget(this);
  _content = new QVBoxLayout(body);
  _content->setContentsMargins(28, 16, 28, 16);
  _content->setSpacing(14);
  _page->addWidget(body, 1);

  // The header and status are appended here, ahead of the notes; later renders swap them in their
  // own positions, so this order lasts.
  _render();
  _content->addWidget(_buildReleaseNotes(), 1);
}

UpdatePage::~UpdatePage() { _timer.stop(); }

// Subscribes on the first show only; a second subscription would run _onProgress() twice for one
// change.
void UpdatePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_subscribed) {
    _subscribed = true;
    watchField(_notifier, this, &LauncherState::downloadProgress,
               [this](const DownloadProgress& progress) { _onProgress(progress); });
  }
  // Also on every show after a hide: a finished update counts down whatever happened between.
  _onProgress(_notifier.state().downloadProgress());
}

void UpdatePage::hideEvent(QHideEvent* event) {
  // A minimised window hides its widgets too; the countdown goes on, so the client still
  // starts. Only the page's own removal stops it.
  if (!event->spontaneous()) _timer.stop();
  QWidget::hideEvent(event);
}

void UpdatePage::setWorking(bool working) {
  if (_working == working) return;
  _working = working;
  _render();
}

// True from the choice until a report shows download, installation or completion. A failed status
// counts as preparing too: after a retry the old failure is still in the record, and this hides it
// until new progress arrives.
bool UpdatePage::_preparing() const {
  return _working && !isBusy(_progress.status) && _progress.status != DownloadStatus::completed;
}

// Starts the timer only when it is needed: a repeated completed report finds it active, and one
// arriving after the launch finds _launched set. The count is not reset, so a page hidden at 2
// goes on from 2 when shown again.
void UpdatePage::_onProgress(const DownloadProgress& progress) {
  _progress = progress;
  _render();
  if (_progress.status == DownloadStatus::completed && !_timer.isActive() && !_launched)
    _timer.start();
}

// With the count at 3, the first tick shows 2, the second shows 1 and the third launches, so three
// intervals pass in all and 0 is never shown.
void UpdatePage::_tick() {
  // Qt still reports a minimised window's widgets as visible, so this stops the count only for a
  // page that is really hidden.
  if (!isVisible()) {
    _timer.stop();
    return;
  }
  if (_countdown > 1) {
    --_countdown;
    _render();
    return;
  }
  _timer.stop();
  // Set before the callback, so a completed report delivered while it runs cannot start the timer
  // again.
  _launched = true;
  if (_inputs.onLaunch) _inputs.onLaunch();
}

// The button's way to the same end as the last tick; the timer stops first so the countdown cannot
// launch a second time.
void UpdatePage::_launchNow() {
  _timer.stop();
  _launched = true;
  if (_inputs.onLaunch) _inputs.onLaunch();
}

void UpdatePage::_replace(QPointer<QWidget>& slot, QWidget* replacement, int stretch) {
  if (slot) {
    const int index = _content->indexOf(slot);
    _content->insertWidget(index, replacement, stretch);
    // A button of the old one may be running its own click handler right now.
    _content->removeWidget(slot);
    // Leaving the layout does not hide a child, so without this the old widget would stay drawn
    // until the event loop deletes it.
    slot->hide();
    slot->deleteLater();
  } else {
    _content->addWidget(replacement, stretch);
  }
  slot = replacement;
}

void UpdatePage::_render() {
  // _shownStatus starts empty and equals no status, so the first call always builds. During a
  // download the four values normally stay the same from report to report, and the bar and labels
  // survive; in the countdown each tick changes one and rebuilds.
  const bool sameScreen = _shownStatus == _progress.status && _shownCountdown == _countdown &&
                          _shownError == _progress.errorMessage && _shownPreparing == _preparing();
  if (!sameScreen) {
    _shownStatus = _progress.status;
    _shownPreparing = _preparing();
    _shownCountdown = _countdown;
    _shownError = _progress.errorMessage;
    // These point into the status block about to be discarded. They stay null unless the new block
    // has a progress part, which is how _renderProgressNumbers() knows whether there is anything
    // to fill.
    _bar = nullptr;
    _progressLeft = nullptr;
    _progressRight = nullptr;
    _replace(_header, _buildHeader());
    _replace(_status, _buildStatusBlock());
    if (_footer) {
      // The footer sits in the outer layout, so _replace(), which works on _content, cannot swap
      // it. As the last item it can simply be appended again.
      _page->removeWidget(_footer);
      _footer->hide();
      _footer->deleteLater();
    }
    _footer = _buildFooter();
    _page->addWidget(_footer);
  }
  _renderProgressNumbers();
}

// Relies on the bar and both labels being set and cleared together, so testing the bar covers all
// three.
void UpdatePage::_renderProgressNumbers() {
  if (!_bar) return;
  _bar->setValue(_progress.determinateValue());
  if (_progress.status == DownloadStatus::downloading) {
    _progressLeft->setText(QStringLiteral("已下载 ") + _progress.sizeText());
    QStringList right{_progress.percentText(), _progress.speedText()};
    if (const std::optional<QString> eta = _progress.etaText()) right << *eta;
    _progressRight->setText(right.join(kJoin));
  } else {
    _progressLeft->setText(QStringLiteral("正在解压安装，别关窗口"));
    _progressRight->clear();
  }
}

QWidget* UpdatePage::_buildHeader() {
  const VersionInfo& update = _inputs.update;
  QString heading;
  QString badgeText;
  Tone tone;
  // Chosen but not yet under way reads as under way: the offer is no longer open.
  switch (_preparing() ? DownloadStatus::downloading : _progress.status) {
    case DownloadStatus::downloading:
      heading = QStringLiteral("正在更新到 ") + update.version;
      badgeText = QStringLiteral("请勿关机");
      tone = {AppColors::warningLight, AppColors::warning};
      break;
    case DownloadStatus::installing:
      heading = QStringLiteral("正在安装 ") + update.version;
      badgeText = QStringLiteral("请勿关机");
      tone = {AppColors::warningLight, AppColors::warning};
      break;
    case DownloadStatus::failed:
      heading = QStringLiteral("更新没有完成");
      badgeText = QStringLiteral("已中断");
      tone = {AppColors::errorLight, AppColors::error};
      break;
    case DownloadStatus::completed:
      heading = QStringLiteral("已更新到 ") + update.version;
      badgeText = QStringLiteral("已完成");
      tone = {AppColors::successLight, AppColors::success};
      break;
    default:
      if (update.forceUpdate) {
        heading = QStringLiteral("必须更新后才能继续使用");
        badgeText = QStringLiteral("强制更新");
        tone = {AppColors::errorLight, AppColors::error};
      } else {
        heading = QStringLiteral("发现新版本");
        badgeText = QStringLiteral("可选更新");
        tone = {AppColors::accentLight, AppColors::accent};
      }
  }

  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("updateHeader"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(line(row, AppColors::accent, 4, 20));
  layout->addWidget(named(plainLabel(heading, 18, AppColors::textHeading, row, QFont::DemiBold),
                          "updateHeading"));
  layout->addStretch(1);
  layout->addWidget(badge(badgeText, tone, row));
  return row;
}

QWidget* UpdatePage::_buildStatusBlock() {
  const VersionInfo& update = _inputs.update;
  auto [block, column] = stack("updateStatus", 12);

  // After a retry the status may still read failed; the _preparing() test then skips this note and
  // shows the version row with the preparing line.
  if (_progress.status == DownloadStatus::failed && !_preparing()) {
    const QString message =
        _inputs.currentVersion
            ? QStringLiteral("已经装好的 ") + *_inputs.currentVersion +
                  QStringLiteral(" 还能用，可以先开工，回头再更新。")
            : QStringLiteral("安装包可能没下完，或者被安全软件拦了。请重新下载一次。");
    std::optional<QString> detail;
    if (_progress.errorMessage) detail = QStringLiteral("详细信息：") + *_progress.errorMessage;
    auto* note =
        new MessageNote(NoteTone::error, QStringLiteral("更新没有装完"), message, detail, block);
    note->setObjectName(QStringLiteral("updateFailedNote"));
    column->addWidget(note);
    return block;
  }
  if (_progress.status == DownloadStatus::completed) {
    auto* note = new MessageNote(
        NoteTone::success, QStringLiteral("更新已经装好了"),
        QString::number(_countdown) + QStringLiteral(" 秒后自动启动，也可以直接点右下角立即启动。"),
        std::nullopt, block);
    note->setObjectName(QStringLiteral("updateCompletedNote"));
    column->addWidget(note);
    return block;
  }

  // Stays up while a forced update downloads and installs, not just during the offer. Without a
  // stated minimum, the offered version is named as the requirement.
  if (update.forceUpdate) {
    auto* note = new MessageNote(
        NoteTone::error, QStringLiteral("这个版本必须更新才能继续使用"),
        QStringLiteral("最低要求 ") + update.minSupportedVersion.value_or(update.version) +
            QStringLiteral("，不更新无法开工。更新过程中请不要关机或断网。"),
        std::nullopt, block);
    note->setObjectName(QStringLiteral("updateForcedNote"));
    column->addWidget(note);
  }
  column->addWidget(_buildVersionRow());
  if (isBusy(_progress.status)) column->addWidget(_buildProgressBlock());
  if (_preparing()) {
    column->addWidget(named(plainLabel(QStringLiteral("正在准备更新，马上开始下载"), 12, AppColors::textSecondary, block),
                            "updatePreparing"));
  }
  return block;
}

QWidget* UpdatePage::_buildVersionRow() {
  const VersionInfo& update = _inputs.update;
  auto* band = new QWidget;
  band->setObjectName(QStringLiteral("updateVersionRow"));
  AppTheme::setBackground(band, AppColors::surfaceGrey);
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(10);
  row->addWidget(named(plainLabel(_inputs.currentVersion.value_or(QStringLiteral("未安装")), 15,
                                  AppColors::textBody, band),
                       "updateCurrentVersion"));
  row->addWidget(plainLabel(QStringLiteral("→"), 15, AppColors::textHint, band));
  row->addWidget(named(plainLabel(update.version, 15, AppColors::accent, band, QFont::DemiBold),
                       "updateNewVersion"));
  row->addStretch(1);

  auto* facts = new QVBoxLayout;
  facts->setSpacing(2);
  // What this computer would fetch: a delta only reaches an installation of its base version.
  const bool delta = update.delta && _inputs.currentVersion == update.delta->baseVersion;
  const qint64 fetched = delta ? update.delta->fileSize : update.fileSize;
  QLabel* size = named(plainLabel(QStringLiteral("安装包 ") + formatMegabytes(fetched) +
                                      (delta ? QStringLiteral("（增量）") : QString()) + QStringLiteral(" · ") +
                                      estimateDownloadTime(fetched),
                                  12, AppColors::textSecondary, band),
                       "updatePackageFacts");
  QLabel* date = named(plainLabel(QStringLiteral("发布于 ") + releaseDay(update.releaseDate), 12,
                                  AppColors::textSecondary, band),
                       "updateReleaseDay");
  size->setAlignment(Qt::AlignRight);
  date->setAlignment(Qt::AlignRight);
  facts->addWidget(size);
  facts->addWidget(date);
  row->addLayout(facts);
  return band;
}

QWidget* UpdatePage::_buildProgressBlock() {
  auto [block, column] = stack("updateProgress", 8);
  _bar = new LauncherProgressBar(std::nullopt, block);
  _bar->setObjectName(QStringLiteral("updateProgressBar"));
  column->addWidget(_bar);
  auto* row = new QHBoxLayout;
  _progressLeft = named(plainLabel({}, 12, AppColors::textSecondary, block), "updateProgressLeft");
  _progressRight =
      named(plainLabel({}, 12, AppColors::textSecondary, block), "updateProgressRight");
  row->addWidget(_progressLeft);
  row->addStretch(1);
  row->addWidget(_progressRight);
  column->addLayout(row);
  return block;
}

QWidget* UpdatePage::_buildReleaseNotes() {
  auto [box, column] = stack("updateReleaseNotes", 6);
  column->addWidget(
      plainLabel(QStringLiteral("更新内容"), 13, AppColors::textHeading, box, QFont::DemiBold));

  // Trimmed first, so notes made only of whitespace also get the placeholder text and the hint
  // colour.
  const QString notes = _inputs.update.releaseNotes.trimmed();
  auto* text = new WrappingLabel(
      notes.isEmpty() ? QStringLiteral("这个版本没有提供更新说明。") : notes, 1.5);
  text->setObjectName(QStringLiteral("updateReleaseNotesText"));
  text->setFont(AppTheme::font(13));
  AppTheme::setTextColor(text, notes.isEmpty() ? AppColors::textHint : AppColors::textBody);

  auto* area = new QScrollArea(box);
  area->setObjectName(QStringLiteral("updateReleaseNotesScroll"));
  area->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so long lines wrap and no horizontal bar is needed;
  // only the height scrolls.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget;
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(12, 10, 12, 10);
  holderLayout->addWidget(text);
  // Takes the spare height so that short notes stay at the top.
  holderLayout->addStretch(1);
  AppTheme::setBackground(holder, AppColors::surfaceGrey);
  area->setWidget(holder);
  column->addWidget(area, 1);
  return box;
}

// Left to right: a hint or the secondary choices, a stretch, then the main button. While work runs
// mainAction stays empty, so the main button only names the current phase.
QWidget* UpdatePage::_buildFooter() {
  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("updateFooter"));
  auto* column = new QVBoxLayout(footer);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(line(footer, AppColors::divider, 0, 1));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(28, 12, 28, 14);
  row->setSpacing(8);
  column->addLayout(row);

  const auto hint = [&](const QString& text) {
    row->addWidget(named(plainLabel(text, 12, AppColors::textHint, footer), "updateFooterHint"));
  };
  const auto textButton = [&](const char* label, std::function<void()> action) {
    row->addWidget(new LauncherButton(QString::fromUtf8(label), std::move(action),
                                      LauncherButtonKind::text, false, footer));
  };
  QString mainLabel;
  std::function<void()> mainAction;
  if (_preparing()) {
    hint(kDoNotTurnOff);
    mainLabel = QStringLiteral("准备中");
  } else switch (_progress.status) {
    case DownloadStatus::completed:
      hint(QString::number(_countdown) + QStringLiteral(" 秒后自动启动"));
      mainLabel = QStringLiteral("立即启动");
      mainAction = [this] { _launchNow(); };
      break;
    case DownloadStatus::downloading:
      hint(kDoNotTurnOff);
      if (!_inputs.update.forceUpdate)
        textButton("取消下载", [this] { _notifier.cancelDownload(); });
      mainLabel = QStringLiteral("下载中");
      break;
    case DownloadStatus::installing:
      hint(kDoNotTurnOff);
      mainLabel = QStringLiteral("安装中");
      break;
    // Covers both the open offer and a failure: each secondary button appears only if its callback
    // was given, and the main button runs onUpdate in either case, worded as a retry after a
    // failure.
    default:
      if (_inputs.onLater) textButton("稍后更新", _inputs.onLater);
      if (_inputs.onExit) textButton("退出", _inputs.onExit);
      mainLabel = _progress.status == DownloadStatus::failed ? QStringLiteral("重新下载")
                                                             : QStringLiteral("立即更新");
      mainAction = _inputs.onUpdate;
  }
  row->addStretch(1);
  auto* main = new LauncherButton(mainLabel, mainAction, LauncherButtonKind::primary, true, footer);
  main->setObjectName(QStringLiteral("updateMainButton"));
  row->addWidget(main);
  return footer;
}

}  // namespace launcher
