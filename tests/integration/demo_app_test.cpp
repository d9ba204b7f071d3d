// The stand-in managed application, run as the launcher runs it, and the notice datagram codec
// it shares with the runner.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "build_settings.h"
#include "runner/monitor_datagram.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_environment.h"

namespace {

using monitorwire::Bytes;
using monitorwire::Datagram;
using monitorwire::Kind;

// Tests the notice codec against bytes spelled out by hand, then tests the demo program as a real
// child process. For the latter, DemoApp copies the binary into a temporary app folder, and a test
// places a token, settings or a listening socket before calling start(). The result is judged by
// exit code, output, ready file, received datagram or the handoff to a launcher. finish() collects
// the output and kills a program that is still running, so one test can start the program twice.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------------------------
// Datagram codec

struct CodecCase {
  // An empty decoded means the bytes must be refused. An empty appName beside a filled decoded
  // means the datagram is well formed but names no application, so it is not a usable notice.
  std::string name;
  Bytes wire;
  std::optional<Datagram> decoded;
  std::optional<std::string> appName;
  friend void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.name; }
};

class MonitorDatagramDecode : public ::testing::TestWithParam<CodecCase> {};

TEST_P(MonitorDatagramDecode, DecodesAndNamesLikeTheWindowsMonitor) {
  const CodecCase& c = GetParam();
  const auto decoded = monitorwire::decode(c.wire);
  // Compares the optionals themselves, so a wrongly accepted datagram fails just like a wrongly
  // refused one. The name and the round trip need a value and are checked only after acceptance.
  EXPECT_EQ(decoded, c.decoded);
  if (decoded) {
    EXPECT_EQ(monitorwire::noticeAppName(*decoded), c.appName);
    EXPECT_EQ(monitorwire::encode(*decoded), c.wire) << "round trip";
  }
}

// Kind 1, then the id 0x8001 as four bytes with the lowest first: 01 80 00 00.
const Bytes kCopyHeader{1, 0x01, 0x80, 0x00, 0x00};

// Takes a string_view so that a caller can give a length and keep zero bytes inside the payload; a
// plain literal would end at its first zero.
Bytes copyData(std::string_view payload) {
  Bytes out = kCopyHeader;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// "pellamy" has 7 characters, so lengths 8 and 9 take in one and two zeros. One trailing zero is
// dropped from the name and no more, so 9 bytes give an 8-byte name. The high-byte row reads 01 80
// 00 01 as 0x01008001: a decoder looking at the low half alone would see 0x8001 and wrongly report
// a name. The header is 5 bytes, so 4 bytes are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorDatagramDecode,
    ::testing::Values(
        CodecCase{"copy_data_plain", copyData("pellamy"),
                  Datagram{Kind::copyData, 0x8001, bytesOf("pellamy")}, "pellamy"},
        CodecCase{"copy_data_one_trailing_zero", copyData(std::string_view("pellamy\0", 8)),
                  Datagram{Kind::copyData, 0x8001, bytesOf(std::string_view("pellamy\0", 8))}, "pellamy"},
        CodecCase{"copy_data_two_trailing_zeros_keeps_one", copyData(std::string_view("pellamy\0\0", 9)),
                  Datagram{Kind::copyData, 0x8001, bytesOf(std::string_view("pellamy\0\0", 9))},
                  std::string("pellamy\0", 8)},
        CodecCase{"copy_data_other_id_ignored", Bytes{1, 0x00, 0x80, 0, 0, 'p'},
                  Datagram{Kind::copyData, 0x8000, bytesOf("p")}, std::nullopt},
        CodecCase{"copy_data_high_bytes_little_endian", Bytes{1, 0x01, 0x80, 0x00, 0x01, 'p'},
                  Datagram{Kind::copyData, 0x01008001, bytesOf("p")}, std::nullopt},
        CodecCase{"copy_data_empty_ignored", kCopyHeader, Datagram{Kind::copyData, 0x8001, {}}, std::nullopt},
        CodecCase{"window_message_reports_bare_name", Bytes{2, 0x01, 0x80, 0, 0},
                  Datagram{Kind::windowMessage, 0x8001, {}}, "Tarvo"},
        CodecCase{"window_message_other_number_ignored", Bytes{2, 0x02, 0x80, 0, 0},
                  Datagram{Kind::windowMessage, 0x8002, {}}, std::nullopt},
        CodecCase{"empty", Bytes{}, std::nullopt, std::nullopt},
        CodecCase{"header_cut_short", Bytes{1, 0x01, 0x80, 0}, std::nullopt, std::nullopt},
        CodecCase{"unknown_kind_zero", Bytes{0, 0x01, 0x80, 0, 0, 'p'}, std::nullopt, std::nullopt},
        CodecCase{"unknown_kind_three", Bytes{3, 0x01, 0x80, 0, 0}, std::nullopt, std::nullopt},
        CodecCase{"window_message_with_payload", Bytes{2, 0x01, 0x80, 0, 0, 'p'}, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(MonitorDatagram, EncodersWriteTheFixedLayout) {
  EXPECT_EQ(monitorwire::encodeCopyData(0x8001, bytesOf("ab")), (Bytes{1, 0x01, 0x80, 0, 0, 'a', 'b'}));
  EXPECT_EQ(monitorwire::encodeWindowMessage(0x8001), (Bytes{2, 0x01, 0x80, 0, 0}));
  // Four different bytes show any mix-up in the order, which 0x8001 with its two zero bytes could
  // partly hide. The parentheses around Bytes keep the commas in its braces from splitting the
  // macro's arguments.
  EXPECT_EQ(monitorwire::encodeWindowMessage(0xA1B2C3D4), (Bytes{2, 0xD4, 0xC3, 0xB2, 0xA1}));
}

// ---------------------------------------------------------------------------------------------
// The program

const QString kBinary = QStringLiteral(DEMO_APP_BINARY);

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Hashes name, timestamp and launch key joined by colons, so timestamp 1000 signs "pellamy:1000:"
// followed by the key. toHex() gives lower-case digits, and the program accepts no other case. The
// expiry is not part of the signed text, which lets a row below change it and keep a matching
// signature.
QString signatureFor(qint64 timestamp) {
  const QByteArray text = QByteArray("pellamy:") + QByteArray::number(timestamp) + ':' + buildsettings::kLaunchKey;
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// exitCode stays -1 for a program that crashed or was killed, so it cannot be confused with a real
// exit code; read finished first.
struct ProgramRun {
  int exitCode = -1;
  bool finished = false;
  QString out;
  QString err;
};

class DemoApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(appFolder()));
    ASSERT_TRUE(QFile::copy(kBinary, exe()));
    // The copy must be startable by the user running the tests, whatever the permissions of the
    // built binary.
    QFile::setPermissions(exe(), QFile::permissions(kBinary) | QFile::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(runtimeFolder()));
    // Owner-only access is what the XDG base directory specification demands of a runtime folder.
    QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set in the test's own environment; start() builds the child's environment from it, so the
    // program looks for the monitor socket here.
    _env.set("XDG_RUNTIME_DIR", runtimeFolder().toLocal8Bit());
  }

  // Covers tests that return early on a failed ASSERT and never reach finish().
  void TearDown() override {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished(5000);
    }
  }

  QString appFolder() const { return _env.root() + QStringLiteral("/app"); }
  QString exe() const { return appFolder() + QStringLiteral("/pellamy.exe"); }
  QString tokens() const { return appFolder() + QStringLiteral("/Tokens"); }
  QString readyFile() const { return tokens() + QStringLiteral("/launch_ready.json"); }
  QString runtimeFolder() const { return _env.root() + QStringLiteral("/runtime"); }

  void writeToken(const QByteArray& json) {
    QDir().mkpath(tokens());
    // WriteOnly truncates, so a second call replaces the token. The file closes when the method
    // returns, before a test can start the program.
    QFile file(tokens() + QStringLiteral("/launch_token.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
  }

  // A token as the launcher writes it; the parameters allow the forgeries.
  void writeToken(qint64 timestamp, qint64 expiry, const QString& signature, const char* appName = "pellamy") {
    // Each arg() fills the lowest-numbered marker left, so the calls must keep the order of %1 to
    // %4.
    writeToken(QStringLiteral(R"({"appName":"%1","timestamp":%2,"expiryTime":%3,"signature":"%4"})")
                   .arg(QLatin1String(appName))
                   .arg(timestamp)
                   .arg(expiry)
                   .arg(signature)
                   .toUtf8());
  }

  // 300000 ms is the five-minute lifetime the refusal table also works with. The returned
  // timestamp is the one the ready file has to name.
  qint64 writeValidToken() {
    const qint64 stamp = nowMs();
    writeToken(stamp, stamp + 300000, signatureFor(stamp));
    return stamp;
  }

  void start(const std::map<QString, QString>& settings, const QStringList& arguments = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Variables left over in the developer's shell would otherwise change the outcome. keys()
    // returns its own list, so removing entries inside the loop does not disturb it.
    for (const QString& key : environment.keys()) {
      if (key.startsWith(QStringLiteral("PELLAMY_DEMO_"))) environment.remove(key);
    }
    // Lets a Qt program run on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Inserted last, so a test's settings win over everything inherited. An empty value sets an
    // empty variable, it does not remove one, and the settings-file test relies on that.
    for (const auto& [key, value] : settings) environment.insert(key, value);
    _process.setProcessEnvironment(environment);
    _process.setWorkingDirectory(appFolder());
    _process.start(exe(), arguments);
    ASSERT_TRUE(_process.waitForStarted(10000));
  }

  // Waits for the end; a program still running after the wait has finished == false.
  ProgramRun finish(int waitMs = 20000) {
    ProgramRun run;
    run.finished = _process.waitForFinished(waitMs);
    if (!run.finished) {
      // Killing a program that is meant to keep running is the normal way out here: its output is
      // read afterwards, and the QProcess becomes free for another start().
      _process.kill();
      _process.waitForFinished(5000);
    }
    run.exitCode = _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    run.out = QString::fromUtf8(_process.readAllStandardOutput());
    run.err = QString::fromUtf8(_process.readAllStandardError());
    return run;
  }

  static bool waitForFile(const QString& path, int waitMs = 15000) {
    QDeadlineTimer deadline(waitMs);
    // The file is looked for before the deadline, so one that already exists counts even with no
    // wait left. msleep() runs no event loop, so QProcess takes in output and exit only later, in
    // finish().
    while (!QFileInfo::exists(path)) {
      if (deadline.hasExpired()) return false;
      QThread::msleep(50);
    }
    return true;
  }

  // Declared before _process and so destroyed after it: the process object is gone before the
  // temporary environment is.
  testsupport::TempEnvironment _env;
  QProcess _process;
};

void expectNoSecrets(const ProgramRun& run, const QString& signature) {
  for (const QString& text : {run.out, run.err}) {
    EXPECT_FALSE(text.contains(QLatin1String(buildsettings::kLaunchKey)));
    EXPECT_FALSE(text.contains(signature));
  }
}

TEST_F(DemoApp, ValidTokenGivesReadyFileNamingItsTimestampAndKeepsRunning) {
  const qint64 stamp = writeValidToken();
  start({});
  ASSERT_TRUE(waitForFile(readyFile()));
  QFile ready(readyFile());
  ASSERT_TRUE(ready.open(QIODevice::ReadOnly));
  // Compared as exact bytes, so key order and the absence of spaces are part of what is checked.
  EXPECT_EQ(ready.readAll(), QStringLiteral(R"({"appName":"pellamy","tokenTimestamp":%1})").arg(stamp).toUtf8());

  // A short wait is enough here because the ready file has already appeared; running out of time
  // is the expected result.
  const ProgramRun run = finish(500);
  EXPECT_FALSE(run.finished) << "a ready application keeps running";
  EXPECT_TRUE(run.out.contains(QStringLiteral("tokenTimestamp=%1").arg(stamp))) << run.out.toStdString();
  expectNoSecrets(run, signatureFor(stamp));
}

// Needed early because RefusalCase takes the fixture by reference while the fixture's base is
// built on RefusalCase.
class DemoAppRefusal;

struct RefusalCase {
  std::string name;
  // Writes the token (or not) given the fixture and the current time.
  std::function<void(DemoAppRefusal&, qint64)> prepare;
  QString reason;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

// The table's lambdas are not members of the fixture, so the protected writeToken overloads are
// made public for them.
class DemoAppRefusal : public DemoApp, public ::testing::WithParamInterface<RefusalCase> {
 public:
  using DemoApp::writeToken;
};

TEST_P(DemoAppRefusal, ExitsWithoutReadyFileAndSaysWhy) {
  // The time is taken when the test runs, not when the table is built, since rows such as
  // "expired" work with single milliseconds.
  GetParam().prepare(*this, nowMs());
  // With both signals asked for, a wrongly accepted token would produce a ready file, which gives
  // the check for its absence below some meaning.
  start({{QStringLiteral("PELLAMY_DEMO_READY"), QStringLiteral("both")}});
  const ProgramRun run = finish();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_TRUE(run.err.contains(GetParam().reason)) << run.err.toStdString();
  EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << "one line: " << run.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(readyFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DemoAppRefusal,
    ::testing::Values(
        RefusalCase{"missing", [](DemoAppRefusal&, qint64) {}, QStringLiteral("launch token missing")},
        RefusalCase{"not_json", [](DemoAppRefusal& t, qint64) { t.writeToken(QByteArray("{\"appName\":")); },
                    QStringLiteral("not a JSON object")},
        RefusalCase{"bad_signature",
                    [](DemoAppRefusal& t, qint64 now) { t.writeToken(now, now + 300000, signatureFor(now + 1)); },
                    QStringLiteral("signature does not match")},
        RefusalCase{"upper_case_signature",
                    [](DemoAppRefusal& t, qint64 now) {
                      // The same digest in other letters: the comparison must be case-sensitive.
                      t.writeToken(now, now + 300000, signatureFor(now).toUpper());
                    },
                    QStringLiteral("signature does not match")},
        RefusalCase{"wrong_app_name",
                    [](DemoAppRefusal& t, qint64 now) {
                      // signatureFor() still signs "pellamy", yet the expected reason is the other
                      // application's name and not the signature.
                      t.writeToken(now, now + 300000, signatureFor(now), "Tarvo");
                    },
                    QStringLiteral("another application")},
        RefusalCase{"expired",
                    [](DemoAppRefusal& t, qint64 now) {
                      // The stamp is 300001 ms old, so the expiry lies at now - 1, just one
                      // millisecond past. The signature matches, which leaves the expiry as the
                      // only reason to refuse.
                      const qint64 stamp = now - 300001;
                      t.writeToken(stamp, stamp + 300000, signatureFor(stamp));
                    },
                    QStringLiteral("expired")},
        RefusalCase{"expiry_stretched_past_lifetime",
                    [](DemoAppRefusal& t, qint64 now) {
                      // The written expiry is ten minutes ahead and the signature matches, but
                      // stamp + 300000 is now - 300000. The token must therefore be refused by the
                      // age of its timestamp, not by the expiry it claims.
                      const qint64 stamp = now - 600000;
                      t.writeToken(stamp, now + 600000, signatureFor(stamp));
                    },
                    QStringLiteral("expired")}),
    [](const auto& info) { return info.param.name; });

TEST_F(DemoApp, StaysOnBadTokenWhenToldTo) {
  // No token is written at all, so the program has its reason to refuse; the setting only keeps it
  // from ending.
  start({{QStringLiteral("PELLAMY_DEMO_ON_BAD_TOKEN"), QStringLiteral("stay")}});
  const ProgramRun run = finish(1500);
  EXPECT_FALSE(run.finished);
  EXPECT_TRUE(run.err.contains(QStringLiteral("launch token missing")));
  EXPECT_FALSE(QFileInfo::exists(readyFile()));
}

struct ExitCase {
  std::string name;
  std::map<QString, QString> settings;
  int exitCode;
  friend void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }
};

class DemoAppExit : public DemoApp, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(DemoAppExit, EndsWithItsCodeBeforeAnyReadiness) {
  // A valid token rules out exit code 4, so the code seen comes from the setting under test.
  writeValidToken();
  start(GetParam().settings);
  const ProgramRun run = finish();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(readyFile()));
}

// In the delay row the exit comes after 200 ms and readiness only after 30000 ms, so the program
// ends long before it could report ready. Since finish() waits 20000 ms, a program that ignored
// the exit setting would fail as unfinished. An invalid setting gives 2 rather than falling back
// to a default.
INSTANTIATE_TEST_SUITE_P(
    Table, DemoAppExit,
    ::testing::Values(ExitCase{"crash_code_3", {{QStringLiteral("PELLAMY_DEMO_CRASH_CODE"), QStringLiteral("3")}}, 3},
                      ExitCase{"crash_code_0", {{QStringLiteral("PELLAMY_DEMO_CRASH_CODE"), QStringLiteral("0")}}, 0},
                      ExitCase{"exit_at_once", {{QStringLiteral("PELLAMY_DEMO_EXIT_AT_ONCE"), QStringLiteral("1")}}, 0},
                      ExitCase{"invalid_setting_refused",
                               {{QStringLiteral("PELLAMY_DEMO_READY"), QStringLiteral("sometimes")}},
                               2},
                      ExitCase{"exit_after_delay_before_slow_readiness",
                               {{QStringLiteral("PELLAMY_DEMO_READY_DELAY_MS"), QStringLiteral("30000")},
                                {QStringLiteral("PELLAMY_DEMO_EXIT_AFTER_MS"), QStringLiteral("200")}},
                               0}),
    [](const auto& info) { return info.param.name; });

TEST_F(DemoApp, SettingsFileIsReadAndEnvironmentWins) {
  QFile json(appFolder() + QStringLiteral("/demo-app.json"));
  ASSERT_TRUE(json.open(QIODevice::WriteOnly));
  json.write(R"({"crashCode": 7, "exitAtOnce": true})");
  // Closed by hand so that the contents are on disk before the program starts in this same scope.
  json.close();
  writeValidToken();

  start({});
  // crashCode beats exitAtOnce when both are set. The second run has only exitAtOnce left from the
  // file, which is why it still ends by itself, with 0.
  EXPECT_EQ(finish().exitCode, 7);
  start({{QStringLiteral("PELLAMY_DEMO_CRASH_CODE"), QString()}});
  EXPECT_EQ(finish().exitCode, 0) << "an empty variable clears the file's crash code";
}

// A socket bound where the launcher's monitor listens.
class MonitorSocket {
 public:
  explicit MonitorSocket(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/Tarvo_Launcher_Monitor"));
    _fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating zero along with the path.
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()) + 1);
    // A fatal assertion cannot be used in a constructor, so failure is kept in bound and each test
    // asserts it before starting the program.
    bound = _fd >= 0 && ::bind(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~MonitorSocket() {
    if (_fd >= 0) ::close(_fd);
  }
  // Waits for one datagram and returns nothing on a timeout or an error. An empty datagram is
  // still a result, with size 0. recv() takes a whole datagram at once, and anything beyond 4096
  // bytes would be cut off.
  std::optional<Bytes> receive(int waitMs) {
    pollfd entry{_fd, POLLIN, 0};
    if (::poll(&entry, 1, waitMs) != 1) return std::nullopt;
    Bytes buffer(4096);
    const ssize_t size = ::recv(_fd, buffer.data(), buffer.size(), 0);
    if (size < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(size));
    return buffer;
  }
  bool bound = false;

 private:
  int _fd = -1;
};

struct MonitorCase {
  std::string name;
  std::map<QString, QString> settings;
  Datagram expected;
  bool readyFile;
  friend void PrintTo(const MonitorCase& c, std::ostream* out) { *out << c.name; }
};

class DemoAppMonitor : public DemoApp, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(DemoAppMonitor, SendsTheNoticeToTheRuntimeSocket) {
  // Bound before the program starts, because a datagram sent to a path without a listener is not
  // delivered later.
  MonitorSocket socket(runtimeFolder());
  ASSERT_TRUE(socket.bound);
  writeValidToken();
  start(GetParam().settings);

  const auto received = socket.receive(15000);
  // The text after << is evaluated only when the assertion fails. Only then does finish(0) kill
  // the program, to show what it wrote to its error output.
  ASSERT_TRUE(received.has_value()) << finish(0).err.toStdString();
  // An undecodable datagram gives an empty optional, which never equals the expected value, so no
  // separate check is needed.
  EXPECT_EQ(monitorwire::decode(*received), GetParam().expected);
  if (GetParam().readyFile) {
    EXPECT_TRUE(waitForFile(readyFile()));
  } else {
    // The stand-in writes its ready file before it sends the notice, never after.
    EXPECT_FALSE(QFileInfo::exists(readyFile()));
  }
}

const QString kReady = QStringLiteral("PELLAMY_DEMO_READY");

// The default payload is the name and one zero, 8 bytes. The hex override spells the 7 letters and
// two zeros, 9 bytes, while the text override arrives as 7 bytes with no zero added.
INSTANTIATE_TEST_SUITE_P(
    Table, DemoAppMonitor,
    ::testing::Values(
        MonitorCase{"copy_data_by_default",
                    {{kReady, QStringLiteral("monitor")}},
                    Datagram{Kind::copyData, 0x8001, bytesOf(std::string_view("pellamy\0", 8))},
                    false},
        MonitorCase{"both_signals",
                    {{kReady, QStringLiteral("both")}},
                    Datagram{Kind::copyData, 0x8001, bytesOf(std::string_view("pellamy\0", 8))},
                    true},
        MonitorCase{"window_message",
                    {{kReady, QStringLiteral("monitor")},
                     {QStringLiteral("PELLAMY_DEMO_MONITOR_NOTICE"), QStringLiteral("window-message")}},
                    Datagram{Kind::windowMessage, 0x8001, {}},
                    false},
        MonitorCase{"payload_override_hex",
                    {{kReady, QStringLiteral("monitor")},
                     {QStringLiteral("PELLAMY_DEMO_MONITOR_PAYLOAD"), QStringLiteral("hex:70656c6c616d790000")}},
                    Datagram{Kind::copyData, 0x8001, bytesOf(std::string_view("pellamy\0\0", 9))},
                    false},
        MonitorCase{"payload_override_text",
                    {{kReady, QStringLiteral("monitor")},
                     {QStringLiteral("PELLAMY_DEMO_MONITOR_PAYLOAD"), QStringLiteral("pellamy")}},
                    Datagram{Kind::copyData, 0x8001, bytesOf("pellamy")},
                    false}),
    [](const auto& info) { return info.param.name; });

TEST_F(DemoApp, NeverReadyKeepsRunningWithoutSignals) {
  // With a listener bound, silence means that nothing was sent, not that sending failed.
  MonitorSocket socket(runtimeFolder());
  ASSERT_TRUE(socket.bound);
  writeValidToken();
  start({{kReady, QStringLiteral("none")}});
  EXPECT_FALSE(socket.receive(1000).has_value());
  EXPECT_FALSE(QFileInfo::exists(readyFile()));
  // A wait of 0 only asks whether the program is still running, then ends it.
  EXPECT_FALSE(finish(0).finished);
}

TEST_F(DemoApp, MissingMonitorStillWritesReadyFileInBothMode) {
  writeValidToken();
  start({{kReady, QStringLiteral("both")}});
  EXPECT_TRUE(waitForFile(readyFile()));
  // The ready file is written before the notice is tried, so the message about the failed notice
  // may come a little after the file appears.
  const ProgramRun run = finish(300);
  EXPECT_TRUE(run.err.contains(QStringLiteral("monitor notice not sent"))) << run.err.toStdString();
}

// A launcher stand-in: records its arguments, then (unless told not to) writes the handoff signal
// the way the real launcher does.
QString writeLauncherStub(const QString& path, bool signal) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  QByteArray script =
      "#!/bin/sh\n"
      "printf '%s\\n' \"$@\" > \"$STUB_ARGS\"\n";
  if (signal) {
    // Cuts the option name off the second argument: --wait-pid=42 leaves 42, so the signal file is
    // update_handoff_42.ready, holding the stub's own process id. The program's process id must
    // therefore arrive as the second argument.
    script +=
        "pid=${2#--wait-pid=}\n"
        "mkdir -p \"$STUB_TOKENS\"\n"
        "printf '%s' $$ > \"$STUB_TOKENS/update_handoff_$pid.ready\"\n";
  }
  file.write(script);
  // Closed before anyone starts it, since Linux refuses to execute a file that is still open for
  // writing.
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

struct HandoffCase {
  std::string name;
  bool configured;  // via PELLAMY_DEMO_LAUNCHER, else found as "launcher" in the parent folder
  bool signal;
  int exitCode;
  friend void PrintTo(const HandoffCase& c, std::ostream* out) { *out << c.name; }
};

class DemoAppHandoff : public DemoApp, public ::testing::WithParamInterface<HandoffCase> {};

TEST_P(DemoAppHandoff, StartsLauncherForUpdateAndWaitsForItsSignal) {
  const HandoffCase& c = GetParam();
  // The app folder lies directly under the root, so a stub named "launcher" there is in its parent
  // folder. The configured stub has another name, so it can be found only through the setting.
  const QString stub = writeLauncherStub(
      c.configured ? _env.root() + QStringLiteral("/stub-launcher.sh") : _env.root() + QStringLiteral("/launcher"),
      c.signal);
  ASSERT_FALSE(stub.isEmpty());
  const QString argsFile = _env.root() + QStringLiteral("/stub-args.txt");
  std::map<QString, QString> settings{{QStringLiteral("STUB_ARGS"), argsFile},
                                      {QStringLiteral("STUB_TOKENS"), tokens()},
                                      {QStringLiteral("PELLAMY_DEMO_HANDOFF_TIMEOUT_MS"), QStringLiteral("3000")}};
  if (c.configured) settings[QStringLiteral("PELLAMY_DEMO_LAUNCHER")] = stub;

  // No token is written for any row: the handoff has to work without one.
  start(settings, {QStringLiteral("--handoff")});
  // Read while the program runs, because processId() returns 0 once it has ended.
  const qint64 pid = _process.processId();
  const ProgramRun run = finish();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();

  // The stub is a process of its own, so its file is waited for rather than expected at once.
  ASSERT_TRUE(waitForFile(argsFile));
  QFile args(argsFile);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(args.readAll()), QStringLiteral("--update\n--wait-pid=%1\n").arg(pid));
}

// The silent stub makes the program give up after its 3000 ms limit with code 5, well within the
// 20000 ms that finish() allows.
INSTANTIATE_TEST_SUITE_P(Table, DemoAppHandoff,
                         ::testing::Values(HandoffCase{"configured_launcher", true, true, 0},
                                           HandoffCase{"launcher_in_parent_folder", false, true, 0},
                                           HandoffCase{"no_signal_in_time", true, false, 5}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DemoApp, HandoffWithoutLauncherFails) {
  start({{QStringLiteral("PELLAMY_DEMO_LAUNCHER"), QStringLiteral("/nonexistent/launcher")}},
        {QStringLiteral("--handoff")});
  const ProgramRun run = finish();
  // The same code as a missing signal, so the message is what tells the two failures apart.
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(run.err.contains(QStringLiteral("launcher not found"))) << run.err.toStdString();
}

}  // namespace
