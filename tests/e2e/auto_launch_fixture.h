// Whole starts of the built launcher, offscreen, against the reference update service in the
// test process and the stand-in cashier client: the fixture the end-to-end tests share.
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/platform/system_tools.h"
#include "tests/support/app_packages.h"
#include "tests/support/app_releases.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/launcher_process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"
#include "tests/support/stored_reports.h"
#include "tools/update-server/startup_reports.h"
#include "tools/update-server/update_server.h"

namespace launcher {

using namespace std::chrono_literals;
using testsupport::click;
using testsupport::lacks;
using testsupport::LauncherProcess;
using testsupport::shows;
using testsupport::waitUntil;
using testsupport::LoopbackHttpServer;
using testsupport::RecordedRequest;
using testsupport::Response;

// Each test gets its own folders and its own loopback update server, and the launcher reaches that
// server through a config file written under the launcher root. Tests publish releases into the
// folder the server was built on, optionally plant an installed client and preferences, run the
// launcher, then inspect files, preferences, stored reports and running processes. SetUp must run
// first, since the paths come from the environment and the URL from the listening server.
inline const QString kDemoApp = QStringLiteral(DEMO_APP_BINARY);

class AutoLaunchE2eTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // The environment is prepared before the test body can start a launcher process that should
    // see it.
    env.usePrivateRuntimeFolder();
    env.set("PELLAMY_DEMO_READY", "file");
    QDir().mkpath(releases());
    server = std::make_unique<updateserver::UpdateServer>(releases());
    server->setRequestLog([](const QString&) {});
    base = QStringLiteral("http://127.0.0.1:%1").arg(server->listenOn(QHostAddress(QHostAddress::LocalHost), 0));
    useApi(base);
  }

  void TearDown() override {
    // The client can outlive the launcher that started it, so it is stopped by name before the
    // base fixture tears down.
    testsupport::runTask(SystemTools::platform().killProcesses("pellamy.exe"));
    LauncherFixture::TearDown();
  }

  QString releases() const { return env.root() + "/releases"; }
  QString appFile(const QString& name) const { return env.localAppData() + "/pellamy/" + name; }

  // The site's override file: this base URL only, with no built-in fallback behind it.
  void useApi(const QString& url) {
    nlohmann::ordered_json config;
    config["apiBaseUrl"] = url.toStdString();
    // The braces build a one-element array holding the same URL.
    config["apiFallbackUrls"] = {url.toStdString()};
    testsupport::writeFile(env.launcherRoot() + "/config.json", QByteArray::fromStdString(config.dump(2)));
  }

  void publishApp(const QString& version, bool force = false, std::optional<QString> minimum = std::nullopt,
                  qint64 padding = 0, std::optional<QString> signingKey = std::nullopt,
                  const QMap<QString, QByteArray>& extraFiles = {}) {
    // Designated initializers must keep the order in which AppRelease declares its fields.
    testsupport::AppRelease release{.force = force,
                                    .minimum = std::move(minimum),
                                    .padding = padding,
                                    .signingKey = std::move(signingKey),
                                    .extraFiles = extraFiles};
    testsupport::publishAppRelease(releases(), env.root() + "/build", kDemoApp, version, release);
  }

  QString preferencesFile() const { return env.home() + "/.local/share/Quentara/Pellamy启动器/preferences.json"; }

  void setPreference(const std::string& key, const std::string& value) {
    nlohmann::json all = nlohmann::json::object();
    const QByteArray current = testsupport::readAll(preferencesFile());
    // The marker text stands for a file that could not be read, in which case a new object is
    // started. Otherwise other keys survive: setting b to 2 in {"a":"1"} gives {"a":"1","b":"2"}.
    // Malformed existing text throws.
    if (current != "<unreadable>") all = nlohmann::json::parse(current.toStdString());
    all[key] = value;
    testsupport::writeFile(preferencesFile(), QByteArray::fromStdString(all.dump()));
  }

  std::optional<std::string> preference(const std::string& key) const {
    const QByteArray text = testsupport::readAll(preferencesFile());
    // With exceptions off, bad JSON yields a discarded value that fails the object test below, so
    // it reads as an absent preference. The contains test must precede the lookup, because
    // indexing a const object with a missing key is undefined.
    const nlohmann::json all = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!all.is_object() || !all.contains(key) || !all[key].is_string()) return std::nullopt;
    return all[key].get<std::string>();
  }

  // What an earlier run left: the client's files and its recorded version.
  void installApp(const QString& version) {
    // An empty name makes appFile return the client folder itself.
    QDir().mkpath(appFile({}));
    // QFile::copy refuses to overwrite, so a second call in one test fails here. The assertion
    // leaves only this method, before either version record is written.
    ASSERT_TRUE(QFile::copy(kDemoApp, appFile("pellamy.exe")));
    testsupport::writeFile(appFile("version.txt"), version.toUtf8());
    setPreference("pellamy_version", version.toStdString());
  }

  // Every file below the folder with its content's digest.
  static QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      // Relative keys let snapshots of two different folders be compared directly. Empty folders
      // leave no entry.
      files.insert(QDir(folder).relativeFilePath(path), QCryptographicHash::hash(testsupport::readAll(path), QCryptographicHash::Sha256));
    }
    return files;
  }

  bool clientRuns() { return testsupport::runTask(SystemTools::platform().isProcessRunning("pellamy.exe")); }

#ifdef INSTALL_INTERRUPTER_BINARY
  // The test driver cuts an installation or a rollback short (see install_interrupter_main.cpp);
  // then a plain start must end with a running client.
  void cutShortThenStart(const QStringList& arguments, bool cutAtOnce) {
    QProcess cut;
    cut.start(QStringLiteral(INSTALL_INTERRUPTER_BINARY), arguments);
    ASSERT_TRUE(cut.waitForFinished(120000));
    // When set, the driver must have died abnormally; otherwise a normal exit is accepted too.
    if (cutAtOnce) {
      ASSERT_EQ(cut.exitStatus(), QProcess::CrashExit) << cut.readAllStandardError().toStdString();
    }
    LauncherProcess launcher;
    launcher.start({});
    EXPECT_EQ(launcher.waitForExit(60s), 0) << launcher.standardError().toStdString();
    // Checked after the launcher has exited, so the client must keep running without it.
    EXPECT_TRUE(clientRuns());
  }
#endif

  QList<updateserver::StartupReports::Entry> reports() const {
    return testsupport::storedReports(releases(), server.get());
  }

  // Null until SetUp creates it, and still alive during TearDown because the fixture owns it.
  std::unique_ptr<updateserver::UpdateServer> server;
  QString base;
};

}  // namespace launcher
