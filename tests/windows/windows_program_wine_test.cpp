// The Windows build of the launcher doing its whole job under Wine, on an X display of its own
// (Xvfb) with the windows platform, against the reference update service in this process and the
// Windows build of the stand-in client. Everything a shop's computer would hold lives in one Wine
// prefix; each test starts from empty user folders and ends every Wine process it started.
//
// Wine's tasklist lists nothing and its fsutil knows no "volume diskfree": the prefix runs our
// stand-ins for those two (tests/windows/standins), which answer from the real process table and
// volume in Windows' own formats. taskkill, reg and cmd are Wine's own.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/platform/zip_writer.h"
#include "tests/support/launcher_process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"
#include "tests/support/stored_reports.h"
#include "tools/update-server/startup_reports.h"
#include "tools/update-server/update_server.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::readAll;
using testsupport::waitUntil;
using testsupport::writeFile;

const QString kBuild = QStringLiteral(WINDOWS_BUILD_DIR);
const QString kPrefix = QStringLiteral(WINE_PROGRAM_PREFIX);
const QString kScreens = QStringLiteral(WINDOWS_SCREENS_DIR);

// The same file as a Windows program under Wine names it.
QString windowsPath(const QString& unixPath) {
  return QStringLiteral("Z:") + QString(unixPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// One X server for the whole run: the windows platform plugin needs a display.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    _server.setProgram(QStringLiteral("Xvfb"));
    // It prints the display number it took once it accepts connections.
    // A black root, and the screen's pixels in a file (XWD) that always holds what is shown.
    _server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-br"), QStringLiteral("-fbdir"), _frames.path()});
    _server.start();
    if (!_server.waitForStarted(10000)) throw std::runtime_error("Xvfb did not start (scripts/setup installs xvfb)");
    if (!waitUntil([this] { return _server.canReadLine(); }, 20s)) throw std::runtime_error("Xvfb gave no display");
    _name = QStringLiteral(":") + QString::fromLatin1(_server.readLine()).trimmed();
  }
  ~VirtualDisplay() {
    _server.terminate();
    _server.waitForFinished(5000);
  }
  QString name() const { return _name; }

  // How many pixels of the screen are not black: what windows cover of it.
  qint64 litPixels() const {
    QFile file(_frames.filePath(QStringLiteral("Xvfb_screen0")));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray image = file.readAll();
    if (image.size() < 100) return -1;
    const auto field = [&image](int index) {
      const auto* at = reinterpret_cast<const uchar*>(image.constData()) + 4 * index;
      return static_cast<qint64>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3];
    };
    // The XWD header: its size, the screen's width, height, bits per pixel, bytes per line and
    // colour-map entries (12 bytes each) before the pixels.
    const qint64 pixels = field(0) + 12 * field(19);
    const qint64 width = field(4), height = field(5), bytesPerPixel = field(11) / 8, perLine = field(12);
    if (bytesPerPixel < 3 || pixels + height * perLine > image.size()) return -1;
    qint64 lit = 0;
    for (qint64 y = 0; y < height; ++y) {
      const char* line = image.constData() + pixels + y * perLine;
      for (qint64 x = 0; x < width; ++x) {
        const char* pixel = line + x * bytesPerPixel;
        if (pixel[0] || pixel[1] || pixel[2]) ++lit;
      }
    }
    return lit;
  }

 private:
  QTemporaryDir _frames;
  QProcess _server;
  QString _name;
};

class WindowsProgramUnderWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display = std::make_unique<VirtualDisplay>(); }
  static void TearDownTestSuite() { display.reset(); }

  void SetUp() override {
    ASSERT_TRUE(QFileInfo(kBuild + "/drivers/launcher.exe").isFile()) << "scripts/build-windows has not run";
    ASSERT_TRUE(work.isValid());
    endWineProcesses();
    // What an earlier test left in the user's folders.
    for (const QString& folder : {local("TarvoLauncher"), local("pellamy"), roaming("Quentara"), selfUpdateRoot()}) {
      QDir(folder).removeRecursively();
    }
    QDir().mkpath(releases());
    server = std::make_unique<updateserver::UpdateServer>(releases());
    server->setRequestLog([](const QString&) {});
    base = QStringLiteral("http://127.0.0.1:%1").arg(server->listenOn(QHostAddress(QHostAddress::LocalHost), 0));
    useApi(base);
  }

  void TearDown() override { endWineProcesses(); }

  // ---- the Wine side ----

  static QString user() {
    for (const QString& name : QDir(kPrefix + "/drive_c/users").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (name != QLatin1String("Public")) return name;
    }
    return QStringLiteral("root");
  }
  static QString local(const QString& path) { return kPrefix + "/drive_c/users/" + user() + "/AppData/Local/" + path; }
  static QString roaming(const QString& path) { return kPrefix + "/drive_c/users/" + user() + "/AppData/Roaming/" + path; }
  QString appFile(const QString& name) const { return local("pellamy/" + name); }
  QString logFile() const { return local("TarvoLauncher/logs/launcher_pellamy.log"); }
  QString preferencesFile() const { return roaming(QStringLiteral("Quentara/Pellamy启动器/preferences.json")); }
  // A launcher folder whose path holds what breaks naive batch scripts.
  static QString selfUpdateRoot() { return local(QStringLiteral("张三 50% 折扣 & (分店)")); }

  static QProcessEnvironment wineEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), kPrefix);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;tasklist.exe,fsutil.exe=n"));
    environment.insert(QStringLiteral("DISPLAY"), display->name());
    // Wine reads the environment and file names in the locale's encoding; ours are UTF-8.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
  }

  // A Windows program under Wine; driven programs answer on their standard output.
  std::unique_ptr<LauncherProcess> windowsProgram(const QString& program, QProcessEnvironment extra = {}) {
    QProcessEnvironment environment = wineEnvironment();
    for (const QString& key : extra.keys()) environment.insert(key, extra.value(key));
    return std::make_unique<LauncherProcess>(QStringLiteral(WINE_LOADER), QStringList{program}, environment);
  }
  std::unique_ptr<LauncherProcess> launcher() { return windowsProgram(kBuild + "/drivers/launcher.exe"); }
  std::unique_ptr<LauncherProcess> drivenLauncher() { return windowsProgram(kBuild + "/drivers/launcher_driven.exe"); }

  static int runWine(const QStringList& arguments, int timeoutMs = 120000) {
    QProcess wine;
    wine.setProcessEnvironment(wineEnvironment());
    wine.start(QStringLiteral(WINE_LOADER), arguments);
    if (!wine.waitForFinished(timeoutMs)) {
      wine.kill();
      wine.waitForFinished(5000);
      return -1;
    }
    return wine.exitStatus() == QProcess::NormalExit ? wine.exitCode() : -1;
  }

  // Every process of the prefix: clients the launcher left running, scripts, the launcher.
  static void endWineProcesses() {
    QProcess server;
    server.setProcessEnvironment(wineEnvironment());
    server.start(QStringLiteral(WINESERVER), {QStringLiteral("-k")});
    server.waitForFinished(20000);
    server.start(QStringLiteral(WINESERVER), {QStringLiteral("-w")});
    server.waitForFinished(20000);
  }

  bool clientRuns() {
    QProcess list;
    list.setProcessEnvironment(wineEnvironment());
    list.start(QStringLiteral(WINE_LOADER), {QStringLiteral("tasklist"), QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq pellamy.exe")});
    list.waitForFinished(30000);
    return QString::fromLocal8Bit(list.readAllStandardOutput()).contains(QLatin1String("pellamy.exe"));
  }

  // ---- the service side ----

  QString releases() const { return work.path() + "/releases"; }

  void useApi(const QString& url) {
    nlohmann::ordered_json config;
    config["apiBaseUrl"] = url.toStdString();
    config["apiFallbackUrls"] = {url.toStdString()};
    writeFile(local("TarvoLauncher/config.json"), QByteArray::fromStdString(config.dump(2)));
  }

  // The Windows stand-in client with the DLLs and plugins it loads, as a release.
  void publishApp(const QString& version, bool force = false) {
    const QString package = work.path() + "/pellamy-" + version + ".zip";
    ZipWriter writer(package);
    const QString client = kBuild + "/client";
    QDirIterator it(client, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      writer.addFile(QDir(client).relativeFilePath(path), path);
    }
    writer.addBytes("version.txt", version.toUtf8());
    writer.close();
    publish(updateserver::kTargetPellamy, version, {}, package, force);
  }

  void publish(const QString& target, const QString& version, const QString& build, const QString& package,
               bool force = false) {
    updateserver::PublishOptions options;
    options.root = releases();
    options.targetApp = target;
    options.version = version;
    options.buildNumber = build;
    options.packagePath = package;
    options.forceUpdate = force;
    options.releaseNotes = QStringLiteral("修复若干问题");
    updateserver::publish(options);
  }

  QList<updateserver::StartupReports::Entry> reports() const {
    return testsupport::storedReports(releases(), server.get());
  }

  std::optional<std::string> preference(const std::string& key) const {
    const nlohmann::json all = nlohmann::json::parse(readAll(preferencesFile()).toStdString(), nullptr, false);
    if (!all.is_object() || !all.contains(key) || !all[key].is_string()) return std::nullopt;
    return all[key].get<std::string>();
  }

  QStringList logLines() const { return testsupport::readLines(logFile()); }
  bool logged(const QString& text) const {
    const QStringList lines = logLines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
  }
  std::string logText() const { return logLines().join(QLatin1Char('\n')).toStdString(); }

  // A first start on this computer: the client 1.0.0 is installed, runs and is ended again.
  void installFirstVersion() {
    publishApp("1.0.0");
    const auto first = launcher();
    first->start({});
    ASSERT_EQ(first->waitForExit(120s), 0) << logText();
    endWineProcesses();
    // The log then holds only what the test's own start writes.
    QFile::remove(logFile());
  }

  // A Windows program's first screen under Wine takes longer than the native build's.
  static bool shows(LauncherProcess& process, const QString& text) { return testsupport::shows(process, text, 60s); }
  static bool click(LauncherProcess& process, const QString& text) { return testsupport::click(process, text, 60s); }

  static std::unique_ptr<VirtualDisplay> display;
  QTemporaryDir work;
  std::unique_ptr<updateserver::UpdateServer> server;
  QString base;
};

std::unique_ptr<VirtualDisplay> WindowsProgramUnderWine::display;

TEST_F(WindowsProgramUnderWine, AFreshComputerInstallsTheClientWaitsForItsReadySignalAndEndsWithZero) {
  publishApp("1.0.0");
  const auto shipped = launcher();
  shipped->start({});

  ASSERT_EQ(shipped->waitForExit(120s), 0) << logText();
  EXPECT_TRUE(QFileInfo(appFile("pellamy.exe")).isFile());
  EXPECT_EQ(readAll(appFile("version.txt")), "1.0.0");
  EXPECT_EQ(preference("pellamy_version"), "1.0.0");
  EXPECT_TRUE(QFileInfo::exists(appFile("Tokens/launch_ready.json")));
  EXPECT_TRUE(logged("[INFO] 首次安装完成，去启动")) << logText();
  EXPECT_TRUE(logged("[INFO] 主程序已就绪，启动器退出")) << logText();
  EXPECT_TRUE(clientRuns()) << "the client outlives the launcher";
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].report["succeeded"], true);
  EXPECT_EQ(sent[0].report["appVersion"], "1.0.0");
}

TEST_F(WindowsProgramUnderWine, AnOptionalOfferIsTakenOnTheRealScreenAndAForcedOneCannotBeDeclinedAway) {
  installFirstVersion();
  publishApp("1.1.0");
  {
    const auto driven = drivenLauncher();
    driven->start({});
    ASSERT_TRUE(shows(*driven, "发现新版本")) << logText();
    EXPECT_TRUE(shows(*driven, "稍后更新"));
    ASSERT_TRUE(click(*driven, "立即更新"));
    EXPECT_EQ(driven->waitForExit(120s), 0) << logText();
  }
  EXPECT_EQ(readAll(appFile("version.txt")), "1.1.0");
  EXPECT_EQ(preference("pellamy_version"), "1.1.0");
  endWineProcesses();

  publishApp("2.0.0", true);
  const auto driven = drivenLauncher();
  driven->start({});
  ASSERT_TRUE(shows(*driven, "必须更新后才能继续使用")) << logText();
  EXPECT_TRUE(testsupport::lacks(*driven, "稍后更新"));
  ASSERT_TRUE(click(*driven, "立即更新"));
  EXPECT_EQ(driven->waitForExit(120s), 0) << logText();
  EXPECT_EQ(readAll(appFile("version.txt")), "2.0.0");
  EXPECT_TRUE(clientRuns());
}

TEST_F(WindowsProgramUnderWine, TheRunningClientHandsAnUpdateOverAndTheMonitorWindowCarriesTheReadyNotice) {
  installFirstVersion();
  publishApp("1.1.0", true);
  // The client finds the launcher in TarvoLauncher beside its own folder, as a shop has it.
  for (const QString& name : QDir(kBuild + "/drivers").entryList(QDir::Files)) {
    QFile::copy(kBuild + "/drivers/" + name, local("TarvoLauncher/" + name));
  }
  for (const QString& folder : QStringList{"platforms", "styles", "tls"}) {
    QDir().mkpath(local("TarvoLauncher/") + folder);
    for (const QString& name : QDir(kBuild + "/drivers/" + folder).entryList(QDir::Files)) {
      QFile::copy(kBuild + "/drivers/" + folder + "/" + name, local("TarvoLauncher/") + folder + "/" + name);
    }
  }
  QFile::remove(appFile("Tokens/launch_ready.json"));
  QProcessEnvironment monitorOnly;
  monitorOnly.insert(QStringLiteral("PELLAMY_DEMO_READY"), QStringLiteral("monitor"));
  const auto client = windowsProgram(appFile("pellamy.exe"), monitorOnly);
  client->start({QStringLiteral("--handoff")});

  ASSERT_EQ(client->waitForExit(60s), 0) << client->standardError().toStdString() << logText();
  ASSERT_TRUE(waitUntil([&] { return logged("[INFO] 主程序已就绪，启动器退出"); }, 120s)) << logText();
  EXPECT_TRUE(logged("[INFO] 有更新，切到更新页 1.1.0")) << logText();
  // The installed 1.0.0 is the published one: only the delta travels, and the Windows program
  // builds and checks the new version from it.
  EXPECT_TRUE(logged("[INFO] 增量生成新版本完成")) << logText();
  EXPECT_EQ(readAll(appFile("version.txt")), "1.1.0");
  EXPECT_EQ(preference("pellamy_version"), "1.1.0");
  // Only the monitor window could have told the launcher: no ready file, and no wait to the end.
  EXPECT_FALSE(QFileInfo::exists(appFile("Tokens/launch_ready.json")));
  EXPECT_FALSE(logged("等就绪信号超时")) << logText();
  EXPECT_TRUE(clientRuns());
}

TEST_F(WindowsProgramUnderWine, TheLauncherUpdatesItselfThroughTheBatchScriptIntoAnAwkwardlyNamedFolder) {
  const QString folder = selfUpdateRoot() + QStringLiteral("/Pellamy 启动器");
  QDir().mkpath(folder);
  ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {"-a", kBuild + "/dist/" + QStringLiteral("Pellamy启动器") + "/.", folder}), 0);
  publishApp("1.0.0");
  publish(updateserver::kTargetLauncher, "1.0.5", "6", kBuild + "/launcher-next.zip");

  const auto old = windowsProgram(folder + "/launcher.exe");
  old->start({});
  EXPECT_EQ(old->waitForExit(120s), 0) << logText();
  EXPECT_TRUE(logged("[INFO] 启动器自更新已就绪，退出让脚本接手")) << logText();

  // The script waits for the old launcher to go, copies, and starts the new one, which settles
  // the hand-over and does the day's work.
  ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("启动器自更新 1.0.5+6 已生效")); }, 120s)) << logText();
  ASSERT_TRUE(waitUntil([&] { return logged("[INFO] 主程序已就绪，启动器退出"); }, 120s)) << logText();
  EXPECT_EQ(QCryptographicHash::hash(readAll(folder + "/launcher.exe"), QCryptographicHash::Sha256),
            QCryptographicHash::hash(readAll(kBuild + "/next/launcher.exe"), QCryptographicHash::Sha256));
  EXPECT_FALSE(QFileInfo::exists(local("TarvoLauncher/temp/pellamy/launcher_update_pellamy")));
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(local("TarvoLauncher/temp/pellamy/apply_launcher_update_pellamy.bat")); }, 30s));
  EXPECT_FALSE(QFileInfo::exists(folder + "/launcher_update_error.log"));
  // The new launcher reports once the client is ready, just before it ends.
  ASSERT_TRUE(waitUntil([&] { return !reports().isEmpty(); }, 30s));
  const auto sent = reports();
  EXPECT_EQ(sent.last().report["launcherVersion"], "1.0.5+6");
  EXPECT_EQ(sent.last().report["succeeded"], true);
}

TEST_F(WindowsProgramUnderWine, ASecondInstanceIsRefusedWhileTheFirstWaits) {
  installFirstVersion();
  publishApp("1.1.0");
  const auto first = drivenLauncher();
  first->start({});
  ASSERT_TRUE(shows(*first, "发现新版本")) << logText();

  const auto second = drivenLauncher();
  second->start({});
  ASSERT_TRUE(shows(*second, QStringLiteral("Pellamy启动器已经在运行，请回到现有启动器窗口继续操作。"))) << logText();
  EXPECT_TRUE(logged("[WARN] 已有启动器实例在运行，本次退出"));
  ASSERT_TRUE(click(*second, "退出"));
  EXPECT_EQ(second->waitForExit(60s), 1);
  EXPECT_TRUE(shows(*first, "发现新版本")) << "the first launcher carries on";
  ASSERT_TRUE(click(*first, "稍后更新"));
  EXPECT_EQ(first->waitForExit(120s), 0) << logText();
}

TEST_F(WindowsProgramUnderWine, TheInstallerPutsTheLauncherInPlaceAndItsShortcutStartsIt) {
  publishApp("1.0.0");
  ASSERT_EQ(runWine({kBuild + QStringLiteral("/dist/Pellamy启动器安装.exe"), QStringLiteral("/S")}), 0);
  EXPECT_TRUE(QFileInfo(local("TarvoLauncher/launcher.exe")).isFile());
  EXPECT_TRUE(QFileInfo(local("TarvoLauncher/platforms/qwindows.dll")).isFile());
  EXPECT_TRUE(QFileInfo(local("TarvoLauncher/config.json")).isFile()) << "the site's settings stay";
  const QString shortcut = kPrefix + "/drive_c/users/" + user() + "/Desktop/Pellamy.lnk";
  ASSERT_TRUE(QFileInfo(shortcut).isFile());

  // What a double click on the desktop does.
  runWine({QStringLiteral("start"), QStringLiteral("/unix"), shortcut});
  ASSERT_TRUE(waitUntil([&] { return logged("[INFO] 主程序已就绪，启动器退出"); }, 120s)) << logText();
  EXPECT_EQ(readAll(appFile("version.txt")), "1.0.0");
  EXPECT_TRUE(clientRuns());
}

// The launcher's own update may be this installer: the launcher starts it with the three
// switches below and ends. It must wait for that end, not fail on the busy program, and start
// the new launcher.
TEST_F(WindowsProgramUnderWine, TheInstallerAsTheLaunchersOwnUpdateWaitsForItToEndAndStartsTheNewOne) {
  ASSERT_EQ(runWine({kBuild + QStringLiteral("/dist/Pellamy启动器安装.exe"), QStringLiteral("/S")}), 0);
  useApi(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::LoopbackHttpServer::closedPort()));
  const auto old = windowsProgram(local("TarvoLauncher/launcher.exe"));
  old->start({});
  ASSERT_TRUE(old->waitForLogLine(logFile(), QStringLiteral("首次安装取到版本=null"), 120s)) << logText();

  QFile::remove(logFile());
  QProcess installer;
  installer.setProcessEnvironment(wineEnvironment());
  installer.start(QStringLiteral(WINE_LOADER), {kBuild + QStringLiteral("/dist/Pellamy启动器安装.exe"), QStringLiteral("/VERYSILENT"),
                                               QStringLiteral("/NORESTART"), QStringLiteral("/SUPPRESSMSGBOXES")});
  ASSERT_TRUE(installer.waitForStarted(10000));
  EXPECT_FALSE(waitUntil([&] { return installer.state() == QProcess::NotRunning; }, 4s))
      << "it ended while the old launcher still ran";
  old->kill();  // the launcher ends once it has started the installer
  ASSERT_TRUE(waitUntil([&] { return installer.state() == QProcess::NotRunning; }, 90s));
  EXPECT_EQ(installer.exitCode(), 0);
  // The new launcher writes a new log from its start.
  EXPECT_TRUE(waitUntil([&] { return logged(QStringLiteral("启动器启动 version=1.0.4+5")); }, 60s)) << logText();
}

// What build-windows lays out is what the program loads: no DLL or plugin missing (it would not
// start on a clean Windows) and none shipped for nothing. An https address makes it load TLS. The
// DLLs it opens itself at their first use (libcrypto, libzip) are not loaded yet when its first
// check has failed; the installation runs elsewhere show that they load from the folder. The
// network module is opened by then: the check went out through it.
TEST_F(WindowsProgramUnderWine, TheShippedFolderHoldsExactlyWhatTheLauncherLoads) {
  const QString shop = work.path() + "/shop";
  ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {"-a", kBuild + QStringLiteral("/dist/Pellamy启动器"), shop}), 0);
  useApi(QStringLiteral("https://127.0.0.1:%1").arg(testsupport::LoopbackHttpServer::closedPort()));
  QProcessEnvironment tracing;
  tracing.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,+loaddll"));
  const auto shipped = windowsProgram(shop + "/launcher.exe", tracing);
  shipped->start({});
  ASSERT_TRUE(shipped->waitForLogLine(logFile(), QStringLiteral("首次安装取到版本=null"), 120s)) << logText();
  shipped->kill();

  QSet<QString> loaded;
  static const QRegularExpression line(QStringLiteral(R"re(Loaded L"([^"]+)")re"));
  const QString folder = windowsPath(shop).toLower() + QStringLiteral("\\");
  for (auto match = line.globalMatch(shipped->standardError()); match.hasNext();) {
    // Wine doubles the backslashes it prints.
    const QString path = match.next().captured(1).replace(QStringLiteral("\\\\"), QStringLiteral("\\")).toLower();
    if (path.startsWith(folder)) loaded.insert(path.mid(folder.size()).replace(QLatin1Char('\\'), QLatin1Char('/')));
  }
  QSet<QString> shippedFiles;
  QDirIterator it(shop, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) shippedFiles.insert(QDir(shop).relativeFilePath(it.next()).toLower());
  QFile openedList(kBuild + QStringLiteral("/runtime_libraries.txt"));
  ASSERT_TRUE(openedList.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList opened = QString::fromUtf8(openedList.readAll()).toLower().split('\n', Qt::SkipEmptyParts);
  // libcrypto, libzip, then the network module, which the check over https has opened by now.
  ASSERT_EQ(opened.size(), 3);
  EXPECT_FALSE(loaded.contains(opened[0])) << "libcrypto was loaded before anything was hashed";
  EXPECT_FALSE(loaded.contains(opened[1])) << "libzip was loaded before anything was unpacked";
  EXPECT_TRUE(loaded.contains(opened[2])) << "the check went out without the network module";
  for (const QString& dll : opened) {
    EXPECT_TRUE(shippedFiles.contains(dll)) << dll.toStdString() << " is not shipped";
    if (!loaded.contains(dll)) shippedFiles.remove(dll);
  }
  EXPECT_EQ(loaded, shippedFiles) << "loaded: " << QStringList(loaded.values()).join(' ').toStdString()
                                  << "\nshipped: " << QStringList(shippedFiles.values()).join(' ').toStdString();
}

// The window reaches the real screen once its first frame is drawn, and nothing Qt reports as a
// fault happens on the way (a translucent window that Windows refuses to update stays invisible).
TEST_F(WindowsProgramUnderWine, TheWindowIsOnTheScreenOnceItsFirstFrameIsDrawn) {
  useApi(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::LoopbackHttpServer::closedPort()));
  ASSERT_LT(display->litPixels(), 1000) << "the screen was not empty before the launcher started";
  const auto shipped = launcher();
  shipped->start({});
  ASSERT_TRUE(shipped->waitForLogLine(logFile(), QStringLiteral("首次安装取到版本=null"), 120s)) << logText();
  // Most of the 560 × 420 window is the page's light background.
  const qint64 window = 560 * 420;
  EXPECT_TRUE(waitUntil([&] { return display->litPixels() > window * 8 / 10; }, 20s))
      << "lit pixels: " << display->litPixels();
  EXPECT_FALSE(logLines().join(QLatin1Char('\n')).contains(QStringLiteral("Qt 框架异常"))) << logText();
  shipped->kill();
}

// The screens as the Windows build draws them, saved for a person to look at.
TEST_F(WindowsProgramUnderWine, ScreensOfTheWindowsBuildAreSavedAsPictures) {
  QDir(kScreens).removeRecursively();
  QDir().mkpath(kScreens);
  installFirstVersion();
  publishApp("1.1.0");
  // The recording launcher saves each new screen and presses one button once it has been seen.
  const auto record = [&](const QString& prefix, const QString& button) {
    QProcessEnvironment recorder;
    recorder.insert(QStringLiteral("LAUNCHER_SCREENSHOT_DIR"), windowsPath(kScreens));
    recorder.insert(QStringLiteral("LAUNCHER_SCREENSHOT_PREFIX"), prefix);
    recorder.insert(QStringLiteral("LAUNCHER_PRESS_BUTTON"), button);
    recorder.insert(QStringLiteral("LAUNCHER_PRESS_AFTER_MS"), QStringLiteral("1500"));
    const auto recorded = windowsProgram(kBuild + "/drivers/launcher-recorded.exe", recorder);
    recorded->start({});
    const std::optional<int> code = recorded->waitForExit(120s);
    if (!code) ADD_FAILURE() << recorded->standardError().toStdString() << logText();
    endWineProcesses();
    return code;
  };
  EXPECT_EQ(record(QStringLiteral("offer-"), QStringLiteral("立即更新")), 0);
  // No service and no client: the first installation's error screen.
  useApi(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::LoopbackHttpServer::closedPort()));
  QDir(local("pellamy")).removeRecursively();
  EXPECT_EQ(record(QStringLiteral("error-"), QStringLiteral("退出")), 1);

  const QStringList pictures = QDir(kScreens).entryList({"*.png"}, QDir::Files, QDir::Name);
  const auto saved = [&](const QString& prefix) {
    return std::count_if(pictures.begin(), pictures.end(), [&](const QString& name) { return name.startsWith(prefix); });
  };
  EXPECT_GE(saved("offer-"), 3) << pictures.join(' ').toStdString();  // splash, offer, progress
  EXPECT_GE(saved("error-"), 1) << pictures.join(' ').toStdString();
  for (const QString& name : pictures) {
    const QImage image(kScreens + "/" + name);
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    // Text and marks were drawn: a blank or failed grab has one or two colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20) << name.toStdString();
  }
}

}  // namespace
}  // namespace launcher
