// A release that cannot start at the till: the shop goes back to the version it had, keeps its
// data, is not offered the bad release again unless it is mandatory, and takes the next one.
#include <gtest/gtest.h>

#include "tests/e2e/auto_launch_fixture.h"

namespace launcher {
namespace {

// Runs the launcher as a real process against a release that exits at start, then judges it by
// files, preferences, log lines and sent reports. The first test takes one shop through failure,
// going back, a skipped offer, a mandatory offer and a fixed release; each launcher acts on what
// the one before left on disk, so the order matters. The second checks when going back is not
// offered. The parameterized suite lays out a half-proven installation by hand, interrupts the
// rollback and lets the next start settle it.
class RollbackE2eTest : public AutoLaunchE2eTest {
 protected:
  QString kept() const { return env.localAppData() + "/pellamy_previous"; }
  // Sits beside the kept directory, not in it, so removing the directory alone would still leave
  // this file behind.
  QString keptVersionFile() const { return kept() + ".version"; }
  QString failed() const { return env.localAppData() + "/pellamy_failed"; }
  // One remaining path of the three is enough to return false.
  bool noRollbackLeftovers() const {
    return !QFileInfo::exists(kept()) && !QFileInfo::exists(keptVersionFile()) && !QFileInfo::exists(failed());
  }
};

// Only the bad release ships this file, so its absence after going back shows that the program
// files were replaced rather than overlaid.
const QMap<QString, QByteArray> kCrashesAtStart{{"demo-app.json", R"({"crashCode":3})"}};

TEST_F(RollbackE2eTest, ANewVersionThatCannotStartGoesBackToThePreviousOneAndIsNotOfferedAgainUnlessForced) {
  installApp("1.0.0");
  testsupport::writeFile(appFile("Data/shop.db"), testsupport::randomBytes(512 * 1024, 3));
  testsupport::writeFile(appFile("Tokens/session.dat"), "till 3");
  // The reference for the comparison after the rollback. It covers Data only, which is why the
  // file in Tokens is checked on its own.
  const QMap<QString, QByteArray> data = snapshot(appFile("Data"));
  publishApp("1.1.0", false, std::nullopt, 0, std::nullopt, kCrashesAtStart);
  env.set("LAUNCHER_TEST_TIMINGS", "updateCountdown=600");

  {
    LauncherProcess launcher(LauncherProcess::Kind::driven);
    launcher.start({});
    ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
    ASSERT_TRUE(shows(launcher, "回到上一个版本", 30s)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(shows(launcher,
                      "刚装的新版本没能启动。可以点「回到上一个版本」，换回之前能用的 1.0.0，数据会一起带过去；"
                      "也可以先重试一次。仍然打不开请联系客服。"));
    EXPECT_EQ(testsupport::readAll(keptVersionFile()), "1.0.0");
    // What the failed version changed stays behind; what only it wrote comes along.
    testsupport::writeFile(appFile("Data/shop.db"), "written by 1.1.0");
    testsupport::writeFile(appFile("Data/orders/today.json"), "[1]");
    ASSERT_TRUE(click(launcher, "回到上一个版本"));
    EXPECT_EQ(launcher.waitForExit(30s), 0) << logLines().join('\n').toStdString();
  }
  EXPECT_TRUE(clientRuns());
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
  EXPECT_FALSE(QFileInfo::exists(appFile("demo-app.json")));
  EXPECT_EQ(preference("pellamy_version"), "1.0.0");
  // This remembered version is what makes the next start pass over the optional offer.
  EXPECT_EQ(preference("pellamy_withheld_version"), "1.1.0");
  QMap<QString, QByteArray> after = snapshot(appFile("Data"));
  // remove() returns the number of entries taken out, so this proves the file came along. Without
  // it the map must equal the first snapshot, so shop.db has to hold its old bytes, not "written
  // by 1.1.0".
  EXPECT_TRUE(after.remove("orders/today.json"));
  EXPECT_EQ(after, data);
  EXPECT_EQ(testsupport::readAll(appFile("Tokens/session.dat")), "till 3");
  EXPECT_TRUE(noRollbackLeftovers());
  EXPECT_TRUE(logged("[WARN] 用户选择回到上一个版本 1.1.0 → 1.0.0"));
  const auto sent = reports();
  // Fatal, because the lines below index both entries: first the failed launch on probation, then
  // the good start after going back.
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].report["appVersion"], "1.1.0");
  EXPECT_EQ(sent[0].report["stage"], "launch");
  EXPECT_EQ(sent[0].report["probation"], true);
  EXPECT_EQ(sent[1].report["appVersion"], "1.0.0");
  EXPECT_EQ(sent[1].report["succeeded"], true);
  EXPECT_EQ(sent[1].report["rolledBackFrom"], "1.1.0");

  // The next start: the same optional offer is passed over.
  testsupport::runTask(SystemTools::platform().killProcesses("pellamy.exe"));
  {
    // Nothing is clicked in this run, so the launcher has to get past the withheld offer and exit
    // by itself.
    LauncherProcess launcher;
    launcher.start({});
    EXPECT_EQ(launcher.waitForExit(30s), 0) << launcher.standardError().toStdString();
  }
  EXPECT_TRUE(logged("[INFO] 跳过回退过的版本 1.1.0（可选更新）"));
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");

  // Made mandatory, it is shown again.
  testsupport::runTask(SystemTools::platform().killProcesses("pellamy.exe"));
  // The same version and the same crash as before; only the mandatory flag differs, and the
  // withheld version is still recorded.
  publishApp("1.1.0", true, std::nullopt, 0, std::nullopt, kCrashesAtStart);
  {
    LauncherProcess launcher(LauncherProcess::Kind::driven);
    launcher.start({});
    ASSERT_TRUE(shows(launcher, "必须更新后才能继续使用")) << launcher.standardError().toStdString();
    ASSERT_TRUE(click(launcher, "退出"));
    EXPECT_EQ(launcher.waitForExit(20s), 0);
  }

  // A fixed release installs as usual and, once ready, lets the kept copy go.
  publishApp("1.2.0", true);
  {
    LauncherProcess launcher(LauncherProcess::Kind::driven);
    launcher.start({});
    ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
    EXPECT_EQ(launcher.waitForExit(30s), 0) << logLines().join('\n').toStdString();
  }
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.2.0");
  EXPECT_TRUE(clientRuns());
  EXPECT_TRUE(logged("[INFO] 保留上一个版本 1.0.0，新版本报就绪后删除"));
  EXPECT_TRUE(logged("[INFO] 新版本已报就绪，删除保留的上一个版本 1.0.0"));
  EXPECT_TRUE(noRollbackLeftovers());
  // Only shop.db is compared, because orders/today.json joined the data during the rollback and
  // the full snapshots would differ.
  EXPECT_EQ(snapshot(appFile("Data")).value("shop.db"), data.value("shop.db"));
}

TEST_F(RollbackE2eTest, AVersionBelowAFreshMinimumIsNotOfferedToGoBackTo) {
  installApp("1.0.0");
  // The minimum equals the new version, so the kept 1.0.0 lies below it.
  publishApp("1.1.0", false, QStringLiteral("1.1.0"), 0, std::nullopt, kCrashesAtStart);
  env.set("LAUNCHER_TEST_TIMINGS", "updateCountdown=600");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});
  ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
  // Waits for the failure screen first; otherwise the check for the missing button could pass
  // before that screen is drawn.
  ASSERT_TRUE(shows(launcher, "重试", 30s)) << logLines().join('\n').toStdString();
  EXPECT_TRUE(lacks(launcher, "回到上一个版本"));
  EXPECT_TRUE(QFileInfo::exists(kept())) << "kept all the same: a later minimum may allow it";
  ASSERT_TRUE(click(launcher, "退出"));
  // Leaving after a failed start gives 1, while leaving the mandatory offer in the test above
  // gives 0.
  EXPECT_EQ(launcher.waitForExit(20s), 1);
}

// The rollback cut short after each of its steps (and inside the data merge): the next start
// completes or undoes it and ends with a whole client whose recorded version is the one on disk.
struct RollbackCut {
  const char* name;
  const char* step;
  // Zero when the cut follows a named step; the one nonzero value, 8 with "start", places the cut
  // inside the data merge.
  int delayMs;
  // Lets failure messages show the case's name instead of the bytes of the struct.
  friend void PrintTo(const RollbackCut& cut, std::ostream* out) { *out << cut.name; }
};

class RollbackCutShort : public RollbackE2eTest, public ::testing::WithParamInterface<RollbackCut> {};

TEST_P(RollbackCutShort, TheNextStartRunsAWholeVersionWithTheDataUntouched) {
  // 1.1.0 on probation beside the kept 1.0.0, as an installation leaves them.
  installApp("1.1.0");
  // Many files give the merge enough work for a cut to fall inside it. Each has its own content,
  // for example 15838 for i = 2, so a mixed-up file would show.
  for (int i = 0; i < 1500; ++i) {
    testsupport::writeFile(appFile(QStringLiteral("Data/orders/%1.json").arg(i)), QByteArray::number(i * 7919));
  }
  testsupport::writeFile(appFile("Tokens/session.dat"), "till 3");
  const QMap<QString, QByteArray> data = snapshot(appFile("Data"));
  // The kept Data directory starts empty, so the orders can only come from the installed version.
  // mkpath also creates the parent that QFile::copy needs.
  QDir().mkpath(kept() + "/Data");
  ASSERT_TRUE(QFile::copy(kDemoApp, kept() + "/pellamy.exe"));
  testsupport::writeFile(kept() + "/version.txt", "1.0.0");
  testsupport::writeFile(keptVersionFile(), "1.0.0");
  publishApp("1.0.0");  // nothing newer than either

  cutShortThenStart({QStringLiteral("--rollback"), QString::fromLatin1(GetParam().step),
                     QString::number(GetParam().delayMs)},
                    GetParam().delayMs == 0);
  // Either version is a good end, depending on where the cut fell; what must hold is that the
  // recorded version agrees with the disk.
  const QByteArray version = testsupport::readAll(appFile("version.txt"));
  EXPECT_TRUE(version == "1.0.0" || version == "1.1.0") << version.toStdString();
  EXPECT_EQ(preference("pellamy_version"), version.toStdString());
  EXPECT_EQ(snapshot(appFile("Data")), data);
  EXPECT_EQ(testsupport::readAll(appFile("Tokens/session.dat")), "till 3");
  EXPECT_FALSE(QFileInfo::exists(failed()));
}

INSTANTIATE_TEST_SUITE_P(Faults, RollbackCutShort,
                         ::testing::Values(RollbackCut{"merging", "start", 8}, RollbackCut{"merged", "merged", 0},
                                           RollbackCut{"failed_moved_aside", "asideFailed", 0},
                                           RollbackCut{"previous_in_place", "previousInPlace", 0},
                                           RollbackCut{"recorded", "recorded", 0},
                                           RollbackCut{"finished", "finished", 0}),
                         [](const ::testing::TestParamInfo<RollbackCut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
