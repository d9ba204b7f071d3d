#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/models/download_progress.h"
#include "app/models/version_info.h"

class QBoxLayout;
class QLabel;

namespace launcher {

class LauncherNotifier;
class LauncherProgressBar;
class WindowControl;

struct UpdatePageInputs {
  VersionInfo update;
  // Absent before the first installation.
  std::optional<QString> currentVersion;
  std::function<void()> onUpdate;
  std::function<void()> onLaunch;
  // Only for an optional update.
  std::function<void()> onLater;
  // Only for a forced update.
  std::function<void()> onExit;
  std::function<void()> onClose;
};

// Offers a new version and then follows its download and installation through the state
// holder's progress record, ending in a short countdown that launches the new version once.
class UpdatePage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCountdownSeconds = 3;

  UpdatePage(LauncherNotifier& notifier, WindowControl& windowControl, UpdatePageInputs inputs,
             QWidget* parent = nullptr);
  ~UpdatePage() override;

  int countdown() const { return _countdown; }
  bool launched() const { return _launched; }
  bool countdownRunning() const { return _timer.isActive(); }
  // An update has been chosen and its work runs: the offer's answers are gone from the screen,
  // also before the first progress report.
  void setWorking(bool working);

  // "2024-05-01" of "2024-05-01T08:00:00Z"; a date without "T" whole.
  static QString releaseDay(const QString& releaseDate);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void _onProgress(const DownloadProgress& progress);
  bool _preparing() const;
  void _render();
  void _renderProgressNumbers();
  QWidget* _buildHeader();
  QWidget* _buildStatusBlock();
  QWidget* _buildVersionRow();
  QWidget* _buildProgressBlock();
  QWidget* _buildFooter();
  QWidget* _buildReleaseNotes();
  void _tick();
  void _launchNow();
  void _replace(QPointer<QWidget>& slot, QWidget* replacement, int stretch = 0);

  LauncherNotifier& _notifier;
  WindowControl& _windowControl;
  UpdatePageInputs _inputs;

  DownloadProgress _progress;
  int _countdown = kCountdownSeconds;
  bool _launched = false;
  bool _subscribed = false;
  bool _working = false;
  QTimer _timer;

  // What the last render showed; numbers alone change in place.
  std::optional<DownloadStatus> _shownStatus;
  int _shownCountdown = -1;
  std::optional<QString> _shownError;
  bool _shownPreparing = false;

  QBoxLayout* _content = nullptr;
  QBoxLayout* _page = nullptr;
  QPointer<QWidget> _header;
  QPointer<QWidget> _status;
  QPointer<QWidget> _footer;
  LauncherProgressBar* _bar = nullptr;
  QLabel* _progressLeft = nullptr;
  QLabel* _progressRight = nullptr;
};

}  // namespace launcher
