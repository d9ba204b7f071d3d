/*
 * Checks how a launcher state advances by copying: copyWith takes a set of named fields, returns a
 * new record and leaves the source untouched. A field not named keeps its value, so emptying an
 * optional field needs a separate clear flag. Most tests start from a record whose fields were
 * moved off their defaults, so a value lost in a copy shows as a difference. One test chains
 * copies from a failed check to a finished one, and the last fixes the enumeration texts and the
 * step order.
 */
#include "app/models/launcher_state.h"

#include <gtest/gtest.h>

#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

// Sets just the version and build number; the other fields of the offer stay at their defaults.
VersionInfo offered(const QString& version) {
  VersionInfo info;
  info.version = version;
  info.buildNumber = QStringLiteral("3");
  return info;
}

// A record with every field set away from its initial value.
LauncherState everythingSet() {
  // Designated initialisers must follow the declaration order of the fields, so a new field has to
  // be inserted at its place here. The launcher's own version is not among them and keeps its
  // default.
  return LauncherState().copyWith({
      .installedAppVersion = QStringLiteral("2.3.1+7"),
      .availableUpdate = offered(QStringLiteral("2.4.0")),
      .downloadProgress = DownloadProgress(DownloadStatus::downloading, 0.5, 50, 100, 10),
      .errorMessage = QStringLiteral("连不上"),
      .isCheckingUpdate = true,
      .stage = UpdateStage::error,
      .lastError = LauncherError(LauncherErrorType::offline, QStringLiteral("refused")),
      .offlineBlocked = true,
      .requiredMinVersion = QStringLiteral("2.4.0"),
      .selfUpdateFailedVersion = QStringLiteral("1.0.6"),
      .emergencyLaunchAllowed = true,
  });
}

TEST(LauncherState, StartsEmptyWithTheLaunchersOwnVersion) {
  const LauncherState state;
  EXPECT_EQ(state.launcherVersion(), QStringLiteral("1.0.4+5"));
  EXPECT_FALSE(state.installedAppVersion());
  EXPECT_FALSE(state.availableUpdate());
  EXPECT_EQ(state.downloadProgress(), DownloadProgress());
  EXPECT_EQ(state.downloadProgress().status, DownloadStatus::idle);
  EXPECT_FALSE(state.errorMessage());
  EXPECT_FALSE(state.isCheckingUpdate());
  EXPECT_EQ(state.stage(), UpdateStage::idle);
  EXPECT_FALSE(state.lastError());
  EXPECT_FALSE(state.offlineBlocked());
  EXPECT_FALSE(state.requiredMinVersion());
  EXPECT_FALSE(state.selfUpdateFailedVersion());
  EXPECT_FALSE(state.emergencyLaunchAllowed());
}

TEST(LauncherState, CopyWithNothingCarriesEveryField) {
  const LauncherState full = everythingSet();
  // Equality alone would also hold if copyWith had already dropped a value while building the full
  // record, so the literals below are read from that record as well.
  EXPECT_EQ(full.copyWith(), full);
  EXPECT_EQ(full.copyWith().launcherVersion(), QStringLiteral("1.0.4+5"));
  EXPECT_EQ(full.installedAppVersion(), QStringLiteral("2.3.1+7"));
  EXPECT_EQ(full.requiredMinVersion(), QStringLiteral("2.4.0"));
  EXPECT_EQ(full.stage(), UpdateStage::error);
}

TEST(LauncherState, ClearFlagsWinOverValuesGivenBesideThem) {
  const LauncherState full = everythingSet();

  // Each flag is set beside a new value for the field it empties, which shows that the flag
  // decides whatever the value is.
  const LauncherState next = full.copyWith({
      .installedAppVersion = QStringLiteral("9.9.9"),
      .availableUpdate = offered(QStringLiteral("9.9.9")),
      .errorMessage = QStringLiteral("新的"),
      .lastError = LauncherError(LauncherErrorType::timeout, QStringLiteral("slow")),
      .requiredMinVersion = QStringLiteral("9.0.0"),
      .clearInstalledVersion = true,
      .clearUpdate = true,
      .clearErrorMessage = true,
      .clearError = true,
  });
  EXPECT_FALSE(next.installedAppVersion());
  EXPECT_FALSE(next.availableUpdate());
  EXPECT_FALSE(next.errorMessage());
  EXPECT_FALSE(next.lastError());
  // This field has no flag of its own: clearError empties it together with lastError, so the 9.0.0
  // given above is dropped too.
  EXPECT_FALSE(next.requiredMinVersion());
  // Fields without a flag are carried over.
  EXPECT_TRUE(next.offlineBlocked());
  EXPECT_EQ(next.selfUpdateFailedVersion(), QStringLiteral("1.0.6"));
  EXPECT_EQ(next.downloadProgress(), full.downloadProgress());
}

TEST(LauncherState, EachClearFlagTouchesOnlyItsOwnFields) {
  const LauncherState full = everythingSet();

  const LauncherState noInstall = full.copyWith({.clearInstalledVersion = true});
  EXPECT_FALSE(noInstall.installedAppVersion());
  // A flag given as false equals one not given: the copy matches its source, and the cleared
  // version does not come back.
  EXPECT_EQ(noInstall.copyWith({.clearInstalledVersion = false}), noInstall);
  EXPECT_TRUE(noInstall.availableUpdate());

  const LauncherState noError = full.copyWith({.clearError = true});
  EXPECT_FALSE(noError.lastError());
  EXPECT_FALSE(noError.requiredMinVersion());
  // clearError leaves the message and the offline block alone, so a caller leaving a failure
  // behind has to reset those two separately.
  EXPECT_EQ(noError.errorMessage(), QStringLiteral("连不上"));
  EXPECT_TRUE(noError.offlineBlocked());

  const LauncherState noMessage = full.copyWith({.clearErrorMessage = true});
  EXPECT_FALSE(noMessage.errorMessage());
  EXPECT_TRUE(noMessage.lastError());
}

TEST(LauncherState, AFailedCheckFollowedByASuccessfulOneLeavesNoTraceOfTheFailure) {
  const LauncherError offline(LauncherErrorType::offline, QStringLiteral("refused"));
  const LauncherState failed = LauncherState().copyWith({
      .installedAppVersion = QStringLiteral("2.3.1"),
      .downloadProgress = DownloadProgress(DownloadStatus::failed, 0, 0, 0, 0, offline.displayMessage()),
      .errorMessage = offline.displayMessage(),
      .stage = UpdateStage::error,
      .lastError = offline,
      .offlineBlocked = true,
      .requiredMinVersion = QStringLiteral("2.4.0"),
  });

  // The offline block is a plain bool without a clear flag, so it is reset by passing false. The
  // two flags empty the message, the error and the required version.
  const LauncherState checking = failed.copyWith({
      .downloadProgress = DownloadProgress(DownloadStatus::checking),
      .isCheckingUpdate = true,
      .stage = UpdateStage::checking,
      .offlineBlocked = false,
      .clearErrorMessage = true,
      .clearError = true,
  });
  // The first copy does not name isCheckingUpdate, so it is still true there and falls only with
  // the second. Neither names the error fields, which stay empty from the step before.
  const LauncherState done = checking
                                 .copyWith({.downloadProgress = DownloadProgress(DownloadStatus::idle),
                                            .stage = UpdateStage::ready,
                                            .clearUpdate = true})
                                 .copyWith({.isCheckingUpdate = false});

  EXPECT_FALSE(done.lastError());
  EXPECT_FALSE(done.errorMessage());
  EXPECT_FALSE(done.requiredMinVersion());
  EXPECT_FALSE(done.offlineBlocked());
  EXPECT_FALSE(done.isCheckingUpdate());
  EXPECT_EQ(done.stage(), UpdateStage::ready);
  // Set once in the failed state and carried through three copies that never name it.
  EXPECT_EQ(done.installedAppVersion(), QStringLiteral("2.3.1"));
}

TEST(LauncherState, EnumerationTextsAndStepOrder) {
  // toString puts the type name before the enumerator; nameOf gives the enumerator alone.
  EXPECT_EQ(toString(LauncherStage::checkUpdate), QStringLiteral("LauncherStage.checkUpdate"));
  EXPECT_EQ(nameOf(LauncherStage::selfUpdate), QStringLiteral("selfUpdate"));
  EXPECT_EQ(nameOf(LauncherStage::download), QStringLiteral("download"));
  EXPECT_EQ(toString(UpdateStage::installing), QStringLiteral("UpdateStage.installing"));
  EXPECT_EQ(toString(ErrorAction::emergencyLaunch), QStringLiteral("ErrorAction.emergencyLaunch"));
  // Positions count from zero in the order the steps run.
  EXPECT_EQ(positionOf(LaunchStep::selfUpdate), 0);
  EXPECT_EQ(positionOf(LaunchStep::checkUpdate), 1);
  EXPECT_EQ(positionOf(LaunchStep::install), 2);
  EXPECT_EQ(positionOf(LaunchStep::launch), 3);
}

}  // namespace
}  // namespace launcher
