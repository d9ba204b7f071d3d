// How the state holder tells its observers: in order, synchronously, one field at a time.
#include <gtest/gtest.h>

#include <QObject>

#include "app/state/launcher_notifier.h"
#include "tests/support/scripted_notifier.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

using LauncherNotifierStateTest = testsupport::LauncherFixture;

// Of the four publishes two change the flag: the first touches only the stage, and the third
// leaves the flag true. No event loop runs in between, so the list is complete only if the watcher
// is called inside publish().
TEST_F(LauncherNotifierStateTest, AFieldWatcherIsToldOnlyWhenItsFieldChanges) {
  ScriptedNotifier notifier;
  QObject receiver;
  QList<bool> told;
  watchField(notifier, &receiver, &LauncherState::isCheckingUpdate,
             [&](bool checking) { told << checking; });

  notifier.publish({.stage = UpdateStage::checking});
  notifier.publish({.isCheckingUpdate = true});
  notifier.publish({.isCheckingUpdate = true, .stage = UpdateStage::ready});
  notifier.publish({.isCheckingUpdate = false});
  EXPECT_EQ(told, (QList<bool>{true, false})) << "told at once, without the event loop";

  QList<DownloadStatus> statuses;
  watchField(notifier, &receiver, &LauncherState::downloadProgress,
             [&](const DownloadProgress& progress) { statuses << progress.status; });
  // The record is compared as a whole: the status is the same in both, but 0.1 and 0.2 differ.
  notifier.publish({.downloadProgress = DownloadProgress(DownloadStatus::downloading, 0.1)});
  notifier.publish({.downloadProgress = DownloadProgress(DownloadStatus::downloading, 0.2)});
  EXPECT_EQ(statuses,
            (QList<DownloadStatus>{DownloadStatus::downloading, DownloadStatus::downloading}))
      << "a new record is a change even with the same status";
}

TEST_F(LauncherNotifierStateTest, AWatcherEndsWithItsReceiver) {
  ScriptedNotifier notifier;
  int told = 0;
  {
    // The block ends the receiver's life before the next publish; the connection goes with it, so
    // the lambda is not called again and told stays 1.
    QObject receiver;
    watchField(notifier, &receiver, &LauncherState::emergencyLaunchAllowed, [&](bool) { ++told; });
    notifier.publish({.emergencyLaunchAllowed = true});
  }
  notifier.publish({.emergencyLaunchAllowed = false});
  EXPECT_EQ(told, 1);
}

// With plain nested signals the second observer would hear the inner change first: Qt calls direct
// connections in the order they were made, and the nested publish() would run to its end before
// the outer notice moved on.
TEST_F(LauncherNotifierStateTest, AReplacementMadeWhileTellingComesAfterEveryoneHeardTheFirst) {
  ScriptedNotifier notifier;
  // The first observer reacts to the start of a check by publishing its own change.
  QObject::connect(&notifier, &LauncherNotifier::stateChanged,
                   [&](const LauncherState& previous, const LauncherState& current) {
                     // Reacts to the change from false to true alone, so its own publish does not
                     // set it off again.
                     if (!previous.isCheckingUpdate() && current.isCheckingUpdate()) {
                       notifier.publish({.stage = UpdateStage::checking});
                     }
                   });
  QList<std::pair<LauncherState, LauncherState>> seen;
  QObject::connect(&notifier, &LauncherNotifier::stateChanged,
                   [&](const LauncherState& previous, const LauncherState& current) {
                     seen.append({previous, current});
                   });

  notifier.publish({.isCheckingUpdate = true});

  // Both notices have arrived by the time the outer publish() returns.
  ASSERT_EQ(seen.size(), 2);
  EXPECT_TRUE(seen[0].second.isCheckingUpdate());
  EXPECT_EQ(seen[0].second.stage(), UpdateStage::idle);
  EXPECT_EQ(seen[1].first, seen[0].second) << "each notice starts where the last one ended";
  EXPECT_EQ(seen[1].second.stage(), UpdateStage::checking);
  EXPECT_EQ(notifier.state(), seen[1].second);
}

TEST_F(LauncherNotifierStateTest, InitialisationIsSetEvenWhenItFails) {
  // No folder to look in at all: reading the installation fails.
  for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "XDG_DATA_HOME", "HOME"})
    env.set(name, std::nullopt);
  ScriptedNotifier notifier;
  EXPECT_FALSE(notifier.isInitialized()) << "queued, not run inside the constructor";
  // Runs the queued start to its end; the flag is set although reading fails, and the state stays
  // the default one.
  testsupport::runTask(notifier.initialized());
  EXPECT_TRUE(notifier.isInitialized());
  EXPECT_EQ(notifier.state(), LauncherState());
}

TEST_F(LauncherNotifierStateTest, TheProcessHasOneHolder) {
  LauncherNotifier& first = LauncherNotifier::instance();
  EXPECT_EQ(&LauncherNotifier::instance(), &first);
  // The holder outlives the test, so its start is finished here, before the fixture is taken down.
  testsupport::runTask(first.initialized());
}

}  // namespace
}  // namespace launcher
