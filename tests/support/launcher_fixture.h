#pragma once

#include <cstdio>

#include <gtest/gtest.h>

#include "app/config/app_config.h"
#include "app/platform/preference_store.h"
#include "app/utils/launcher_log.h"
#include "tests/support/launcher_process.h"
#include "tests/support/temp_environment.h"
#include "tests/support/process_state.h"

namespace testsupport {

// A test in a fresh, empty user profile with the process-wide launcher state reset, as if the
// launcher had just started. Header only: it needs the app library, which test_support does not
// link.
class LauncherFixture : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    // A failed start is read in its log; the folder holding it goes with the test.
    if (HasFailure()) {
      for (const QString& line : logLines()) std::fprintf(stderr, "log| %s\n", qPrintable(line));
    }
    reset();
  }

  QString logFile() const { return env.launcherRoot() + "/logs/launcher_pellamy.log"; }
  QStringList logLines() const { return readLines(logFile()); }
  bool logged(const QString& text) const {
    const QStringList lines = logLines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
  }

  TempEnvironment env;

 private:
  static void reset() {
    testsupport::ProcessState::resetLog();
    testsupport::ProcessState::resetAppConfig();
    testsupport::ProcessState::resetPreferences();
  }
};

}  // namespace testsupport
