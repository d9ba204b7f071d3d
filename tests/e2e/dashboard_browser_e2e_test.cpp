// The operator dashboard in a real browser: Debian's headless Chromium, driven through
// chromedriver, logs in through the form, sees the chart drawn and widens a rollout by filling in
// the page.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/models/version_info.h"
#include "tests/e2e/webdriver_session.h"
#include "tests/integration/http_get.h"
#include "tests/support/app_packages.h"
#include "tests/support/dashboard_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_files.h"
#include "tools/update-server/update_server.h"

namespace updateserver {
namespace {

// SetUp starts the service with this value and the test types the same one into the login form. If
// the two differed, the chart would not appear after the click.
const QString kToken =
    QStringLiteral("8d2f6a1c4e9b3d7f0a5c8e2b6d1f4a9c3e7b0d5f8a2c6e1b4d9f3a7c0e5b8d2f");

class DashboardBrowserTest : public testsupport::DashboardServiceTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so a computer without the
    // browser reports the setup hint instead of a WebDriver error.
    for (const char* program : {CHROMEDRIVER, CHROMIUM}) {
      ASSERT_TRUE(QFileInfo(QString::fromLatin1(program)).isExecutable())
          << program << " is missing: run scripts/setup (it installs chromium and chromium-driver)";
    }
    // The notice checked at the end, "10 % -> 100 %", starts from the 10 passed here; change both
    // together.
    startService(kToken, 10, /*stageMandatory=*/true);
  }

  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

  // What a launcher without a device hash is offered from 2.0.0.
  std::optional<QString> offered() {
    const auto answer = testsupport::httpGet(
        base() +
        "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.0.0&platform=windows");
    // ASSERT_EQ needs a void function, so a wrong status is recorded here and the answer is still
    // parsed.
    EXPECT_EQ(answer.status, 200);
    const auto response = launcher::UpdateCheckResponse::fromJson(answer.json());
    if (!response.versionInfo) return std::nullopt;
    return response.versionInfo->versionKey();
  }

  // Waits (in the event loop, so the server keeps answering) for an element to appear.
  QString waitFor(testsupport::WebDriverSession& browser, const QString& css) {
    QElapsedTimer timer;
    timer.start();
    // The limit is checked between polls, so one slow find can run past 15 seconds. A timeout
    // gives an empty string, which callers must check before using the element.
    while (timer.elapsed() < 15000) {
      const QString element = browser.find(css);
      if (!element.isEmpty()) return element;
      QEventLoop loop;
      QTimer::singleShot(100, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return {};
  }

  void saveScreenshot(testsupport::WebDriverSession& browser, const QString& name) {
    const QByteArray png = browser.screenshotPng();
    // The eight bytes are the PNG signature. ASSERT leaves only this helper: the test goes on, but
    // no file is written.
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n")) << "no PNG screenshot";
    testsupport::writeFile(QStringLiteral(SCREENSHOT_DIR "/%1").arg(name), png);
  }
};

TEST_F(DashboardBrowserTest, LogsInSeesTheChartAndWidensARollout) {
  testsupport::WebDriverSession browser(
      {QStringLiteral(CHROMEDRIVER), QStringLiteral(CHROMIUM), 1280, 1780});
  ASSERT_TRUE(browser.ok()) << browser.error().toStdString();

  browser.go(base() + "/admin");
  const QString tokenField = waitFor(browser, "#token");
  ASSERT_FALSE(tokenField.isEmpty()) << "no login form";
  // The token field is already there, so the page has loaded and the missing chart is not just a
  // slow load. This makes the chart found later a result of the login.
  EXPECT_TRUE(browser.find("#hourly-chart").isEmpty());
  browser.type(tokenField, kToken);
  browser.click(browser.find("#login"));

  // The chart is drawn, with bars of real size.
  const QString chart = waitFor(browser, "#hourly-chart");
  ASSERT_FALSE(chart.isEmpty()) << "the login did not lead to the dashboard";
  // A missing width or height reads as 0.0 and so fails the bounds, with the whole rectangle in
  // the message.
  const nlohmann::json chartRect = browser.rect(chart);
  EXPECT_GE(chartRect.value("width", 0.0), 600.0) << chartRect.dump();
  EXPECT_GE(chartRect.value("height", 0.0), 200.0) << chartRect.dump();
  const QString bar = browser.find("#hourly-chart rect.failures");
  ASSERT_FALSE(bar.isEmpty());
  // A bar can be in the page and still have no extent, so finding it is not enough: both sides
  // must be above zero.
  const nlohmann::json barRect = browser.rect(bar);
  EXPECT_GT(barRect.value("width", 0.0), 0.0) << barRect.dump();
  EXPECT_GT(barRect.value("height", 0.0), 0.0) << barRect.dump();
  // Hostile report values arrive as text, not as markup.
  EXPECT_TRUE(browser.find("#latest-failures img").isEmpty());
  EXPECT_TRUE(browser.text(browser.find("#failing-devices tbody tr"))
                  .contains(testsupport::kHostileDevice));
  saveScreenshot(browser, "dashboard.png");

  // Widen pellamy 2.1.0 from 10 % to 100 % with the page's own form.
  ASSERT_EQ(offered(), std::nullopt);
  const QString percent = browser.find("input[aria-label='rollout percentage of pellamy 2.1.0']");
  ASSERT_FALSE(percent.isEmpty());
  browser.type(percent, "100");
  // The label is on the input, not on the button. Going from the input to its sibling keeps the
  // click in the row of pellamy 2.1.0.
  browser.click(browser.find(
      "//input[@aria-label='rollout percentage of pellamy 2.1.0']/following-sibling::button",
      "xpath"));
  // Waiting for the notice also orders the steps: the service has handled the form before
  // offered() asks it again.
  const QString notice = waitFor(browser, "#notice");
  ASSERT_FALSE(notice.isEmpty()) << "no message after the action";
  EXPECT_EQ(browser.text(notice), "Rollout of pellamy 2.1.0: 10 % -> 100 % of devices.");
  // The same check without a device hash got nothing at 10 %, so the service itself has changed
  // and not only the page.
  EXPECT_EQ(offered(), "2.1.0");
  saveScreenshot(browser, "dashboard-after-rollout.png");
  EXPECT_EQ(
      log.filter("admin 127.0.0.1: Rollout of pellamy 2.1.0: 10 % -> 100 % of devices.").size(), 1)
      << log.join('\n').toStdString();
}

}  // namespace
}  // namespace updateserver
