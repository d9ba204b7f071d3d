#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QHostAddress>
#include <QTemporaryDir>
#include <memory>

#include "tests/support/app_packages.h"
#include "tests/support/fake_clock.h"
#include "tools/update-server/dashboard_data.h"
#include "tools/update-server/update_server.h"

namespace testsupport {

// Report values as hostile as a sender can make them: markup in every text a report carries.
inline const QString kHostileDevice = QStringLiteral("<script>alert('device')</script>");
inline const QString kHostileHost = QStringLiteral("\"><img src=x onerror=alert(1)>");
inline const QString kHostileError = QStringLiteral("连不上更新服务器</td><b>&amp;</b>");

// What the dashboard would show three days into a rollout of pellamy 2.1.0 that started failing:
// report sections by hand, releases as given (a real manifest's, so actions show). Hourly starts
// cover the 72 hours up to `now`, failures rising in the last ten.
inline updateserver::DashboardData dashboardFixture(const QDateTime& now,
                                                    QList<updateserver::Release> releases) {
  using namespace updateserver;
  DashboardData data;
  data.now = now;
  data.releases = std::move(releases);
  data.versions = {
      {QStringLiteral("pellamy"),
       QStringLiteral("2.1.0"),
       {24, 19},
       {14, 13},
       {11, 2},
       {10, 2},
       {1, 1}},
      {QStringLiteral("pellamy"),
       QStringLiteral("2.0.0"),
       {140, 96},
       {140, 96},
       {3, 3},
       {0, 0},
       {0, 0}},
      {QStringLiteral("launcher"),
       QStringLiteral("1.0.4+5"),
       {152, 101},
       {149, 100},
       {9, 5},
       {0, 0},
       {0, 0}},
  };
  const QDateTime lastHour(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
  for (int age = 71; age >= 0; --age) {
    HourlyStarts hour;
    hour.hour = lastHour.addSecs(-3600LL * age);
    const int hourOfDay = hour.hour.time().hour();
    // Shops open from 08:00 to 22:00 (UTC+8): most starts in the morning.
    const bool open = hourOfDay <= 14;
    hour.successes = open ? 6 + (hourOfDay * 7 + age) % 9 : (age % 5 == 0 ? 1 : 0);
    hour.failures = age < 10 && open ? 1 + (age * 3) % 4 : (age % 17 == 3 ? 1 : 0);
    data.hourly.append(hour);
  }
  data.failureKinds = {
      {QStringLiteral("launch"),
       QStringLiteral("收银程序没有启动"),
       {6, 2},
       QStringLiteral("2026-01-15T08:12:03.000Z")},
      {QStringLiteral("download"),
       kHostileError,
       {3, 3},
       QStringLiteral("2026-01-15T07:40:11.000Z")},
  };
  const FailedStart hostile{QStringLiteral("2026-01-15T08:12:03.000Z"),
                            QStringLiteral("10.0.3.17"),
                            kHostileDevice,
                            kHostileHost,
                            QStringLiteral("2.1.0"),
                            QStringLiteral("1.0.4+5"),
                            QStringLiteral("launch"),
                            kHostileError,
                            true};
  const FailedStart plain{QStringLiteral("2026-01-15T07:40:11.000Z"),
                          QStringLiteral("10.0.4.2"),
                          QStringLiteral("local-9f3a51c2-19c2a7e1b40"),
                          QStringLiteral("SHOP-017"),
                          QStringLiteral("2.0.0"),
                          QStringLiteral("1.0.4+5"),
                          QStringLiteral("download"),
                          QStringLiteral("下载更新失败"),
                          false};
  data.latestFailures = {hostile, plain};
  data.failingDevices = {hostile};
  return data;
}

// Publishes a small package of `target` at `version` into `root`, its file made in `folder`.
inline updateserver::Release publishFixtureRelease(const QString& folder, const QString& root,
                                                   const QString& target, const QString& version,
                                                   int rollout, bool force,
                                                   const launcher::Clock& clock,
                                                   bool stageMandatory = false) {
  const QString file = folder + "/" + target + "-" + version + ".zip";
  writePackageOfSize(file, 1000, 1,
                     target == updateserver::kTargetLauncher ? "launcher.exe" : "pellamy.exe");
  updateserver::PublishOptions options;
  options.root = root;
  options.targetApp = target;
  options.version = version;
  options.packagePath = file;
  options.rolloutPercent = rollout;
  options.forceUpdate = force;
  options.stageMandatory = stageMandatory;
  return updateserver::publish(options, clock);
}

// A service over a real manifest (pellamy 1.9.0 halted, 2.0.0, a staged 2.1.0, a forced launcher
// 1.1.0) whose dashboard shows the fixture's report sections with the manifest's releases, so an
// action shows on the page.
class DashboardServiceTest : public ::testing::Test {
 protected:
  void startService(const QString& token, int stagedPercent, bool stageMandatory) {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(root());
    const auto publishRelease = [&](const QString& target, const QString& version, int rollout,
                                    bool force) {
      publishFixtureRelease(dir.path(), root(), target, version, rollout, force, clock,
                            stageMandatory);
    };
    publishRelease(updateserver::kTargetPellamy, "1.9.0", 100, false);
    updateserver::withdraw({root(), updateserver::kTargetPellamy, "1.9.0", {}}, clock,
                           QStringLiteral("halt: 6 of 12 devices failed to start it"));
    publishRelease(updateserver::kTargetPellamy, "2.0.0", 100, false);
    publishRelease(updateserver::kTargetPellamy, "2.1.0", stagedPercent, false);
    publishRelease(updateserver::kTargetLauncher, "1.1.0", 100, true);
    server = std::make_unique<updateserver::UpdateServer>(root());
    server->setClock(clock);
    server->setRequestLog([this](const QString& line) { log.append(line); });
    server->setAdmin({token, [this] {
                        return dashboardFixture(clock.now(),
                                                updateserver::Manifest::load(root()).releases);
                      }});
    port = server->listenOn(QHostAddress(QHostAddress::LocalHost), 0);
  }

  QString root() const { return dir.filePath("releases"); }

  QTemporaryDir dir;
  FakeClock clock;
  std::unique_ptr<updateserver::UpdateServer> server;
  quint16 port = 0;
  QStringList log;
};

}  // namespace testsupport
