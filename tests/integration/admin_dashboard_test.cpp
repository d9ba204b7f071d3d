// The operator dashboard /admin of the reference update service, in process over real HTTP.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/models/version_info.h"
#include "tests/integration/admin_http.h"
#include "tests/integration/http_get.h"
#include "tests/support/app_packages.h"
#include "tests/support/dashboard_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_files.h"
#include "tools/update-server/admin_session.h"
#include "tools/update-server/dashboard_page.h"
#include "tools/update-server/hourly_chart.h"
#include "tools/update-server/update_server.h"

namespace updateserver {
namespace {

using testsupport::HeaderList;
using testsupport::RawHttpAnswer;

// Exercises the dashboard by raw HTTP requests to a server in the test process, with the fixture
// supplying its clock, log and manifest directory. Most action tests log in for a cookie and a
// CSRF token, send both with post(), then check the outcome from three sides: the manifest on
// disk, the answer a client gets from the update check, and the log. The chart and the token file
// reader are tested directly, without the fixture. The last test starts a server without an admin
// token and expects no dashboard at all.
const QString kToken =
    QStringLiteral("3f1c0b7e9a2d4c6b8e0f1a3c5e7d9b2a4c6e8f0a1b3d5f7e9c2a4b6d8f0e1c3a");

// A logged-in browser: its session cookie and the CSRF token its page carries.
struct Session {
  // The bare value; requests put the cookie's name and an equals sign in front.
  QByteArray cookie;
  // Belongs to this one login: another session's token is refused with 403.
  QByteArray csrf;
};

class AdminDashboardTest : public testsupport::DashboardServiceTest {
 protected:
  void SetUp() override { startService(kToken, 0, /*stageMandatory=*/false); }

  // A function rather than a constant, because the port is known only once the service listens.
  QByteArray origin() const { return "http://127.0.0.1:" + QByteArray::number(port); }

  RawHttpAnswer request(const QByteArray& method, const QByteArray& target,
                        const HeaderList& headers = {}, const QByteArray& body = {}) {
    return testsupport::rawHttpRequest(port, method, target, headers, body);
  }

  // Each call opens a separate session. The login answer supplies only the cookie, so the page is
  // loaded with it to read the CSRF token. The checks are nonfatal because gtest's fatal ones need
  // a void function; after a failed step the returned fields may be empty.
  Session login() {
    const RawHttpAnswer answer = request("POST", "/admin/login", {{"Origin", origin()}},
                                         "token=" + QUrl::toPercentEncoding(kToken));
    EXPECT_EQ(answer.status, 303) << answer.body.toStdString();
    EXPECT_EQ(answer.header("Location"), "/admin");
    Session session{answer.cookieValue(kSessionCookie), {}};
    const RawHttpAnswer page =
        request("GET", "/admin", {{"Cookie", QByteArray(kSessionCookie) + "=" + session.cookie}});
    // Accepts lowercase hexadecimal only, so a token in another form fails here and not in a later
    // POST.
    const auto match = QRegularExpression(R"re(name="csrf" value="([0-9a-f]+)")re")
                           .match(QString::fromUtf8(page.body));
    EXPECT_TRUE(match.hasMatch()) << page.body.toStdString();
    session.csrf = match.captured(1).toLatin1();
    return session;
  }

  // Posts a form the way the page's own form would be sent, with what `extra` adds.
  RawHttpAnswer post(const QByteArray& path, const Session& session, const QByteArray& fields,
                     const HeaderList& extra = {}) {
    HeaderList headers{{"Cookie", QByteArray(kSessionCookie) + "=" + session.cookie},
                       {"Origin", origin()}};
    // Appended, not substituted: a Cookie or Origin in `extra` would be sent beside the one above.
    headers += extra;
    // With no fields the body ends in "&", as it does for the logout.
    return request("POST", path, headers, "csrf=" + session.csrf + "&" + fields);
  }

  // Loads the manifest from disk on every call, so it sees what the server really saved. A missing
  // release is recorded as a failure and an empty one returned, so the caller's own checks still
  // run.
  Release release(const QString& target, const QString& version) {
    for (const Release& release : Manifest::load(root()).releases) {
      if (release.targetApp == target && release.versionKey() == version) return release;
    }
    ADD_FAILURE() << "no release " << version.toStdString();
    return {};
  }

  // Asks the same public address a client asks, so it shows an action's effect and not just what
  // was stored. With the default 2.0.0 only something newer counts; std::nullopt means no update
  // is offered.
  std::optional<QString> offered(const QString& current = QStringLiteral("2.0.0")) {
    const auto answer = testsupport::httpGet(
        QStringLiteral("http://127.0.0.1:%1/api/launcher/"
                       "checkUpdate?targetApp=pellamy&currentVersion=%2&platform=windows")
            .arg(port)
            .arg(current));
    // Having nothing to offer is a normal answer and also has status 200.
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    const auto response = launcher::UpdateCheckResponse::fromJson(answer.json());
    if (!response.versionInfo) return std::nullopt;
    return response.versionInfo->versionKey();
  }
};

bool showsDashboard(const RawHttpAnswer& answer) {
  return answer.body.contains("id=\"hourly-chart\"");
}
// Also false when the form comes with a release version or a device name, so a login page that
// leaks dashboard data fails its row.
bool showsLoginForm(const RawHttpAnswer& answer) {
  return answer.body.contains("name=\"token\"") && !answer.body.contains("2.1.0") &&
         !answer.body.contains("SHOP-017");
}

// The rows run in order against one service, and a rollout that was set stays set for the rows
// after it. Each refused POST asks for its own percentage, 11 to 16 and 71, so if one got through,
// the stored value would tell which.
TEST_F(AdminDashboardTest, AccessRules) {
  const Session session = login();
  // A second valid session supplies a CSRF token that is genuine but belongs to someone else.
  const Session other = login();
  ASSERT_NE(session.cookie, other.cookie);
  ASSERT_NE(session.csrf, other.csrf);
  ASSERT_FALSE(session.cookie.contains(kToken.toLatin1()));
  // A session from 13 hours ago has run out.
  const QDateTime now = clock.now();
  // A session lasts 43200 seconds, or 12 hours, so one opened 13 hours ago ended an hour before
  // the present. The clock is put back before the rows run.
  clock.set(now.addSecs(-13 * 3600));
  const Session stale = login();
  clock.set(now);
  // The same signature with a later expiry.
  QByteArray forged = session.cookie;
  // The extra digit changes the signed text but not the signature, so only a check of the
  // signature can tell this cookie from one that is still valid.
  forged.prepend('9');

  const QByteArray cookie = QByteArray(kSessionCookie) + "=" + session.cookie;
  const QByteArray rollout = "/admin/rollout";
  // Leaves out the CSRF token, so that each row can put the right one, a wrong one or none in
  // front.
  const auto form = [](int percent) {
    return "target=pellamy&version=2.1.0&percent=" + QByteArray::number(percent);
  };
  struct Row {
    const char* name;
    QByteArray method;
    QByteArray path;
    HeaderList headers;
    QByteArray body;
    int status;
    // Redirects and 403 refusals show neither the dashboard nor the login form.
    enum Shown { page, login, neither } shown;
    // Set for credentials that are wrong: a bad bearer token, another scheme, a forged cookie and
    // the token used as a cookie. Missing or expired credentials are refused without the wait
    // being required.
    bool slow;
    // Read after every row; a refused POST must leave the value of the row before.
    int rolloutAfter;  // of pellamy 2.1.0
  };
  // One row per line reads as the table it is.
  // clang-format off
  const std::vector<Row> rows = {
      {"no credentials", "GET", "/admin", {}, {}, 401, Row::login, false, 0},
      {"wrong bearer token", "GET", "/admin", {{"Authorization", "Bearer " + QByteArray(32, 'a')}}, {}, 401, Row::login, true, 0},
      {"another scheme", "GET", "/admin", {{"Authorization", "Basic " + kToken.toLatin1().toBase64()}}, {}, 401, Row::login, true, 0},
      {"right bearer token", "GET", "/admin", {{"Authorization", "Bearer " + kToken.toLatin1()}}, {}, 200, Row::page, false, 0},
      {"cookie after login", "GET", "/admin", {{"Cookie", cookie}}, {}, 200, Row::page, false, 0},
      {"expired cookie", "GET", "/admin", {{"Cookie", QByteArray(kSessionCookie) + "=" + stale.cookie}}, {}, 401, Row::login, false, 0},
      {"forged cookie", "GET", "/admin", {{"Cookie", QByteArray(kSessionCookie) + "=" + forged}}, {}, 401, Row::login, true, 0},
      {"the token itself as cookie", "GET", "/admin", {{"Cookie", QByteArray(kSessionCookie) + "=" + kToken.toLatin1()}}, {}, 401, Row::login, true, 0},
      {"another admin path without credentials", "GET", "/admin/withdraw", {}, {}, 401, Row::login, false, 0},
      {"POST without a session", "POST", rollout, {{"Origin", origin()}}, "csrf=" + session.csrf + "&" + form(11), 401, Row::login, false, 0},
      {"POST without CSRF token", "POST", rollout, {{"Cookie", cookie}, {"Origin", origin()}}, form(12), 403, Row::neither, false, 0},
      {"POST with another session's CSRF token", "POST", rollout, {{"Cookie", cookie}, {"Origin", origin()}}, "csrf=" + other.csrf + "&" + form(13), 403, Row::neither, false, 0},
      {"POST from another origin", "POST", rollout, {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, "csrf=" + session.csrf + "&" + form(14), 403, Row::neither, false, 0},
      {"POST marked cross-site", "POST", rollout, {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}}, "csrf=" + session.csrf + "&" + form(15), 403, Row::neither, false, 0},
      {"POST from an opaque origin", "POST", rollout, {{"Cookie", cookie}, {"Origin", "null"}}, "csrf=" + session.csrf + "&" + form(16), 403, Row::neither, false, 0},
      {"POST with session and CSRF token", "POST", rollout, {{"Cookie", cookie}, {"Origin", origin()}, {"Sec-Fetch-Site", "same-origin"}}, "csrf=" + session.csrf + "&" + form(50), 303, Row::neither, false, 50},
      {"POST by bearer token with its CSRF token", "POST", rollout, {{"Authorization", "Bearer " + kToken.toLatin1()}}, "csrf=" + AdminKeys(kToken).csrfFor("bearer") + "&" + form(60), 303, Row::neither, false, 60},
      {"POST through a tunnel, under the name the Host header gives", "POST", rollout, {{"Host", "localhost:9443"}, {"Cookie", cookie}, {"Origin", "http://localhost:9443"}}, "csrf=" + session.csrf + "&" + form(70), 303, Row::neither, false, 70},
      {"POST whose origin is not the Host header's", "POST", rollout, {{"Host", "localhost:9443"}, {"Cookie", cookie}, {"Origin", "http://localhost:9444"}}, "csrf=" + session.csrf + "&" + form(71), 403, Row::neither, false, 70},
      {"the page from another site's link", "GET", "/admin", {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}}, {}, 200, Row::page, false, 70},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QElapsedTimer timer;
    timer.start();
    const RawHttpAnswer answer = request(row.method, row.path, row.headers, row.body);
    EXPECT_EQ(answer.status, row.status) << answer.body.toStdString();
    // Both views are checked for every row, so a refusal that still carried the dashboard would
    // fail even with the right status.
    EXPECT_EQ(showsDashboard(answer), row.shown == Row::page);
    EXPECT_EQ(showsLoginForm(answer), row.shown == Row::login);
    if (row.slow) {
      // Just under a second, which leaves room for timer rounding.
      EXPECT_GE(timer.elapsed(), 990);
    }
    // Holds for redirects and refusals as well as pages, so no answer from the dashboard stays in
    // a cache.
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    EXPECT_EQ(release(kTargetPellamy, "2.1.0").rolloutPercent, row.rolloutAfter);
  }
  // The two are the altered cookie and the admin token sent as a cookie. The expired cookie has a
  // good signature and is not counted as forged.
  EXPECT_TRUE(
      log.filter(QRegularExpression("admin 127\\.0\\.0\\.1: refused a forged session cookie$"))
          .size() == 2)
      << log.join('\n').toStdString();
  // The second entry comes from the Basic header, which is treated like a wrong bearer token.
  EXPECT_EQ(
      log.filter(QRegularExpression("admin 127\\.0\\.0\\.1: refused a wrong bearer token$")).size(),
      2);
}

TEST_F(AdminDashboardTest, AWrongTokenIsRefusedSlowlyWhileOthersAreServed) {
  // A bare socket, because the test has to do something else between sending the request and
  // receiving its answer.
  QTcpSocket slow;
  QByteArray received;
  QElapsedTimer timer;
  QObject::connect(&slow, &QTcpSocket::readyRead, [&] { received += slow.readAll(); });
  const QByteArray body = "token=" + QByteArray(40, 'x');
  timer.start();
  slow.connectToHost(QStringLiteral("127.0.0.1"), port);
  ASSERT_TRUE(slow.waitForConnected(5000));
  // The length is that of the body alone: 6 bytes for "token=" and 40 for the guess, 46 in all.
  slow.write(
      "POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      QByteArray::number(body.size()) + "\r\n\r\n" + body);

  // The server answers a check while the refusal waits.
  EXPECT_EQ(offered(), std::nullopt);
  EXPECT_TRUE(received.isEmpty()) << received.toStdString();

  QEventLoop loop;
  QObject::connect(&slow, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  // If the connection has already closed, its signal is past and the loop would sit out the full
  // ten seconds.
  if (slow.state() == QAbstractSocket::ConnectedState) loop.exec();
  // Picks up bytes that arrived without being handled by the readyRead handler.
  received += slow.readAll();
  const RawHttpAnswer answer = testsupport::parseRawAnswer(received);
  EXPECT_EQ(answer.status, 401);
  EXPECT_GE(timer.elapsed(), 990);
  EXPECT_TRUE(answer.body.contains("Wrong token.")) << answer.body.toStdString();
  // Either no cookie is set or it is set empty; both leave the browser logged out.
  EXPECT_TRUE(answer.setCookie(kSessionCookie).isEmpty() ||
              answer.cookieValue(kSessionCookie).isEmpty());
  ASSERT_EQ(log.filter("admin 127.0.0.1: refused a wrong token in the login form").size(), 1)
      << log.join('\n').toStdString();
  // The token typed is never logged.
  EXPECT_TRUE(log.filter("xxxxxxxx").isEmpty());
}

TEST_F(AdminDashboardTest, TheSessionCookieIsHardenedAndLogoutEndsIt) {
  // Sent without an Origin header, which the login accepts.
  const RawHttpAnswer answer =
      request("POST", "/admin/login", {}, "token=" + QUrl::toPercentEncoding(kToken));
  ASSERT_EQ(answer.status, 303);
  const QByteArray cookie = answer.setCookie(kSessionCookie);
  // 43200 seconds are 12 hours, the session lifetime the expired cookie in AccessRules relies on.
  for (const char* attribute :
       {"; Path=/admin", "; HttpOnly", "; SameSite=Strict", "; Max-Age=43200"}) {
    EXPECT_TRUE(cookie.contains(attribute)) << cookie.toStdString() << " lacks " << attribute;
  }
  // This service is reached over plain HTTP, where a browser would not send a Secure cookie back.
  EXPECT_FALSE(cookie.contains("Secure"));
  // The first 16 characters suffice, so a cookie holding only part of the token fails as well.
  EXPECT_FALSE(cookie.contains(kToken.left(16).toLatin1()));

  // Headers of every admin answer, the login form as much as the page.
  for (const RawHttpAnswer& page :
       {request("GET", "/admin"),
        request("GET", "/admin", {{"Authorization", "Bearer " + kToken.toLatin1()}})}) {
    const QByteArray policy = page.header("Content-Security-Policy");
    // Styles are allowed by the hash of their text, so changing the style sheet without its hash
    // would leave the page unstyled.
    EXPECT_TRUE(policy.startsWith("default-src 'none'; style-src 'sha256-"))
        << policy.toStdString();
    EXPECT_FALSE(policy.contains("script-src")) << "scripts fall back to default-src 'none'";
    EXPECT_FALSE(policy.contains("unsafe-inline"));
    EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(page.header("Referrer-Policy"), "same-origin");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(page.body.contains("<script"));
  }

  const Session session = login();
  const RawHttpAnswer out = post("/admin/logout", session, "");
  EXPECT_EQ(out.status, 303);
  // A maximum age of zero makes the browser drop the cookie at once.
  EXPECT_TRUE(out.setCookie(kSessionCookie).contains("Max-Age=0"))
      << out.setCookie(kSessionCookie).toStdString();
  EXPECT_EQ(log.filter("admin 127.0.0.1: logged out").size(), 1);

  // Behind an https public URL the cookies travel over TLS only.
  server->setPublicUrl(QStringLiteral("https://updates.example.cn"));
  // The connection itself is still plain HTTP; the configured public URL decides about the Secure
  // attribute, and the Origin has to be that public one.
  const RawHttpAnswer secure =
      request("POST", "/admin/login", {{"Origin", "https://updates.example.cn"}},
              "token=" + QUrl::toPercentEncoding(kToken));
  ASSERT_EQ(secure.status, 303);
  EXPECT_TRUE(secure.setCookie(kSessionCookie).endsWith("; Secure"));
}

TEST_F(AdminDashboardTest, ThePageEscapesEveryReportedValue) {
  const RawHttpAnswer page =
      request("GET", "/admin", {{"Authorization", "Bearer " + kToken.toLatin1()}});
  ASSERT_EQ(page.status, 200);
  const QString body = QString::fromUtf8(page.body);
  // Both halves are needed: the raw text must be absent and its escaped form present, so a page
  // that simply left the value out would not pass.
  for (const QString& hostile :
       {testsupport::kHostileDevice, testsupport::kHostileHost, testsupport::kHostileError}) {
    EXPECT_FALSE(body.contains(hostile)) << hostile.toStdString();
    EXPECT_TRUE(body.contains(escapeHtml(hostile))) << hostile.toStdString();
  }
  // Written out by hand, because the loop above uses escapeHtml itself and would not notice a
  // mistake in it.
  EXPECT_TRUE(body.contains("&lt;script&gt;alert(&#39;device&#39;)&lt;/script&gt;"));
  EXPECT_TRUE(body.contains("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"));
  // The page uses neither of these tags itself, so finding one means that reported text was taken
  // as markup.
  EXPECT_FALSE(body.contains("<img"));
  EXPECT_FALSE(body.contains("<b>"));
}

TEST_F(AdminDashboardTest, ThePageShowsRolloutsTalliesAndHalts) {
  // The patterns span neighbouring cells, so they fix the order of the columns as well as the
  // numbers. The tooltip of a flagged count may have any wording but must not be empty.
  const QString body = QString::fromUtf8(
      request("GET", "/admin", {{"Authorization", "Bearer " + kToken.toLatin1()}}).body);
  // Devices, and beside them the addresses they came from: 11 devices from 2 addresses are flagged
  // as easy to forge, 10 from 2 are not.
  EXPECT_TRUE(body.contains(QRegularExpression(
      R"(<tr class="live"><td>2\.1\.0</td><td><span class="state">staged</span></td><td class="num">0 %</td>)"
      R"(<td class="num">24 <span class="addr">from 19 addr\.</span></td><td class="num">14 <span class="addr">from 13 addr\.</span></td>)"
      R"(<td class="num few" title="[^"]+">11 <span class="addr">from 2 addr\.</span></td>)"
      R"(<td class="num">10 <span class="addr">from 2 addr\.</span></td>)"
      R"(<td class="num">1 <span class="addr">from 1 addr\.</span></td>)")))
      << body.toStdString();
  // A halt stands out, with the rule's own words.
  EXPECT_TRUE(body.contains(QRegularExpression(
      R"(<div class="halt">Halted: pellamy 1\.9\.0 was withdrawn at 2026-01-15T08:30:00Z by the halt rule: halt: 6 of 12 devices failed to start it</div>)")));
  EXPECT_TRUE(body.contains(QRegularExpression(
      R"(<tr class="halted"><td>1\.9\.0</td><td><span class="state">HALTED</span>)")));
  // Withdrawn releases have no actions; the forced launcher release asks for "stage mandatory".
  EXPECT_EQ(body.count("action=\"/admin/withdraw\""), 3);
  // Just one release is mandatory, so the checkbox must not turn up beside the others.
  EXPECT_EQ(body.count("name=\"stageMandatory\""), 1);
  EXPECT_TRUE(body.contains(QRegularExpression(
      R"(name="version" value="1\.1\.0"><input type="number"[^>]*> %<label><input type="checkbox" name="stageMandatory")")));
  // A version the reports name but the manifest does not.
  EXPECT_TRUE(body.contains(QRegularExpression(
      R"(<tr class="unpublished"><td>1\.0\.4\+5</td><td class="muted">not published here</td>)")));
}

TEST(HourlyChart, DrawsStackedBarsWithAxesAndLegend) {
  const QDateTime midnight(QDate(2026, 1, 15), QTime(0, 0), Qt::UTC);
  // The hour at 01:00 is missing: drawn as an empty slot.
  const QString svg = hourlyChartSvg({{midnight, 3, 1}, {midnight.addSecs(7200), 5, 2}});
  EXPECT_TRUE(svg.startsWith(
      R"(<svg xmlns="http://www.w3.org/2000/svg" class="chart" id="hourly-chart" width="960" height="280")"));
  // The legend adds up the hours: 3 + 5 successful starts here, and 1 + 2 failed ones below.
  EXPECT_TRUE(svg.contains("successful starts (8)"));
  EXPECT_TRUE(svg.contains("failed starts (3)"));
  // Largest stack 7: ticks every 2 up to 8, 196 pixels high from y=240.
  for (const char* tick : {">0</text>", ">2</text>", ">4</text>", ">6</text>", ">8</text>"})
    EXPECT_TRUE(svg.contains(tick)) << tick;
  // The scale ends at the first tick at or above the largest stack: 8 for a stack of 7.
  EXPECT_FALSE(svg.contains(">10</text>"));
  EXPECT_TRUE(svg.contains(R"(font-weight="bold">01-15</text>)"));
  // Three slots of 296 pixels, bars 80 % wide, centred.
  EXPECT_TRUE(svg.contains(
      R"(<rect class="successes" x="85.6" y="166.5" width="236.8" height="73.5" fill="#2e7d32"><title>2026-01-15 00:00 UTC: 3 succeeded, 1 failed</title></rect>)"))
      << svg.toStdString();
  // 196 pixels for 8 starts make 24.5 pixels each. Three successes are 73.5 high and begin at 240
  // - 73.5 = 166.5; the one failure stands on top of them, at 166.5 - 24.5 = 142.
  EXPECT_TRUE(svg.contains(
      R"(<rect class="failures" x="85.6" y="142.0" width="236.8" height="24.5" fill="#c62828">)"));
  // The third slot starts 2 x 296 = 592 pixels after the first, so x is 85.6 + 592 = 677.6. Five
  // successes are 5 x 24.5 = 122.5 high.
  EXPECT_TRUE(
      svg.contains(R"(<rect class="successes" x="677.6" y="117.5" width="236.8" height="122.5")"));
  // Two failures are 49 high and end where the successes begin: 117.5 - 49 = 68.5.
  EXPECT_TRUE(
      svg.contains(R"(<rect class="failures" x="677.6" y="68.5" width="236.8" height="49.0")"));
  // Two hours with two parts each; the empty slot draws no bar, not even one of zero height.
  EXPECT_EQ(svg.count("<rect class="), 4);

  // Without data there is no scale to compute, so a sentence takes the place of the bars.
  EXPECT_TRUE(hourlyChartSvg({}).contains("No starts reported in this period"));
  EXPECT_FALSE(hourlyChartSvg({}).contains("<rect"));
}

TEST_F(AdminDashboardTest, ActionsChangeWhatTheNextCheckAnswers) {
  const Session session = login();
  ASSERT_EQ(offered(), std::nullopt);  // 2.1.0 is staged at 0 %

  const RawHttpAnswer widened =
      post("/admin/rollout", session, "target=pellamy&version=2.1.0&percent=100");
  ASSERT_EQ(widened.status, 303);
  EXPECT_EQ(widened.header("Location"), "/admin");
  // At 100 % no device is left out, so the answer does not depend on who asks.
  EXPECT_EQ(offered(), "2.1.0");
  // Exactly one line, so the action is logged once. The log has the plain arrow, while the page
  // below must show it escaped.
  EXPECT_EQ(
      log.filter("admin 127.0.0.1: Rollout of pellamy 2.1.0: 0 % -> 100 % of devices.").size(), 1)
      << log.join('\n').toStdString();

  // The message comes back once, on the page the redirect leads to.
  const QByteArray cookies = QByteArray(kSessionCookie) + "=" + session.cookie + "; " +
                             kNoticeCookie + "=" + widened.cookieValue(kNoticeCookie);
  const RawHttpAnswer page = request("GET", "/admin", {{"Cookie", cookies}});
  EXPECT_TRUE(
      page.body.contains("<div class=\"notice\" id=\"notice\">Rollout of pellamy 2.1.0: 0 % -&gt; "
                         "100 % of devices.</div>"));
  // The page that shows the notice also expires it, so a reload does not repeat the message.
  EXPECT_TRUE(page.setCookie(kNoticeCookie).contains("Max-Age=0"));
  // A made-up message is not shown.
  const RawHttpAnswer madeUp =
      request("GET", "/admin",
              {{"Cookie", QByteArray(kSessionCookie) + "=" + session.cookie + "; " + kNoticeCookie +
                              "=" + QByteArray("ZG9uZQpoaQ.00")}});
  EXPECT_FALSE(madeUp.body.contains("id=\"notice\""));

  // The confirm field stands for the "sure" checkbox; without it the withdrawal is refused.
  const RawHttpAnswer withdrawn =
      post("/admin/withdraw", session, "target=pellamy&version=2.1.0&confirm=1");
  ASSERT_EQ(withdrawn.status, 303);
  EXPECT_EQ(offered(), std::nullopt);
  // Older clients are still served: they get the newest release that remains, not nothing.
  EXPECT_EQ(offered(QStringLiteral("1.0.0")), "2.0.0");
  // Tells a withdrawal by the operator apart from one made by the halt rule.
  EXPECT_EQ(release(kTargetPellamy, "2.1.0").withdrawnBy, "dashboard");
  // The time comes from the fixture's clock, which is why it can be compared exactly.
  EXPECT_EQ(release(kTargetPellamy, "2.1.0").withdrawnAt, "2026-01-15T08:30:00Z");
  EXPECT_EQ(log.filter("admin 127.0.0.1: Withdrew pellamy 2.1.0; the newest pellamy release "
                       "offered now is 2.0.0.")
                .size(),
            1)
      << log.join('\n').toStdString();
}

TEST_F(AdminDashboardTest, RefusedActionsSayWhyAndChangeNothing) {
  const Session session = login();
  // The raw bytes are kept, so even rewriting the file with the same meaning would count as a
  // change.
  const QByteArray before = testsupport::readAll(Manifest::filePath(root()));
  struct Row {
    const char* name;
    QByteArray path;
    QByteArray fields;
    // The full text, expected both in the notice for the operator and in the log.
    QString message;
  };
  // The withdrawn 1.9.0 gets two different answers: for a rollout it counts as not found, while
  // withdrawing it again reports when that was done. The path is made absolute because the message
  // gives it so.
  const std::vector<Row> rows = {
      {"percentage above 100", "/admin/rollout", "target=pellamy&version=2.1.0&percent=150",
       "Rollout of pellamy 2.1.0 not changed: the percentage must be a whole number from 0 to 100, "
       "not \"150\"."},
      {"percentage not a number", "/admin/rollout", "target=pellamy&version=2.1.0&percent=ten",
       "Rollout of pellamy 2.1.0 not changed: the percentage must be a whole number from 0 to 100, "
       "not \"ten\"."},
      {"mandatory without the checkbox", "/admin/rollout",
       "target=launcher&version=1.1.0&percent=50",
       "Rollout of launcher 1.1.0 not changed: it is mandatory (forced or with a minimum version), "
       "so the devices left "
       "out would be offered the release before it, which does not tell them they must update; "
       "tick \"stage mandatory\" "
       "to stage it anyway."},
      {"unknown release", "/admin/rollout", "target=pellamy&version=9.9.9&percent=50",
       "Rollout of pellamy 9.9.9 not changed: no pellamy release 9.9.9 that is not withdrawn in " +
           Manifest::filePath(QDir(root()).absolutePath()) + "."},
      {"withdrawn release", "/admin/rollout", "target=pellamy&version=1.9.0&percent=50",
       "Rollout of pellamy 1.9.0 not changed: no pellamy release 1.9.0 that is not withdrawn in " +
           Manifest::filePath(QDir(root()).absolutePath()) + "."},
      {"withdraw without confirming", "/admin/withdraw", "target=pellamy&version=2.0.0",
       "pellamy 2.0.0 not withdrawn: tick \"sure\" beside the button to withdraw it."},
      {"withdraw again", "/admin/withdraw", "target=pellamy&version=1.9.0&confirm=1",
       "pellamy 1.9.0 was already withdrawn at 2026-01-15T08:30:00Z; nothing changed."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RawHttpAnswer answer = post(row.path, session, row.fields);
    // A refusal redirects just like a success, so the status alone does not tell them apart; the
    // notice does.
    ASSERT_EQ(answer.status, 303);
    // The cookie is signed with keys made from the admin token, so a second AdminKeys built from
    // the same token can open it.
    const auto notice = AdminKeys(kToken).verify(answer.cookieValue(kNoticeCookie));
    ASSERT_TRUE(notice.has_value());
    // The first line gives the kind of notice, the rest is the message.
    EXPECT_EQ(*notice, "refused\n" + row.message);
    // Compares the end of the line, since other text comes before it, and wants the message logged
    // exactly once.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const QString& line) {
                              return line.endsWith(" admin 127.0.0.1: " + row.message);
                            }),
              1)
        << log.join('\n').toStdString();
    EXPECT_EQ(testsupport::readAll(Manifest::filePath(root())), before);
  }

  // Ticked, the mandatory release is staged.
  ASSERT_EQ(
      post("/admin/rollout", session, "target=launcher&version=1.1.0&percent=50&stageMandatory=1")
          .status,
      303);
  EXPECT_EQ(release(kTargetLauncher, "1.1.0").rolloutPercent, 50);
}

TEST(AdminToken, ShortOrEmptyTokensAreRefusedWithAWayToMakeOne) {
  QTemporaryDir dir;
  const QString file = dir.filePath("token");
  // A file with nothing but a line break counts as empty.
  testsupport::writeFile(file, "\n");
  // Caught by hand instead of with EXPECT_THROW, because the message has to be compared too.
  try {
    readAdminToken(file);
    ADD_FAILURE() << "an empty token was taken";
  } catch (const UsageFailure& failure) {
    EXPECT_EQ(failure.message(), "the admin token in " + file +
                                     " is empty (it needs at least 32 characters); make one "
                                     "with: openssl rand -hex 32 > " +
                                     file + " && chmod 600 " + file);
  }
  // One character short of the minimum of 32.
  testsupport::writeFile(file, QByteArray(31, 'k'));
  EXPECT_THROW(readAdminToken(file), UsageFailure);
  // The line break that openssl leaves at the end of the file is not part of the token.
  testsupport::writeFile(file, kToken.toLatin1() + "\n");
  EXPECT_EQ(readAdminToken(file), kToken);
  // A file that is not there ends in a failure as well, never in an empty token.
  EXPECT_THROW(readAdminToken(dir.filePath("missing")), launcher::Failure);
}

TEST(AdminDisabled, EveryAdminPathIsNotFound) {
  QTemporaryDir dir;
  // Built from the directory alone, with no admin token given, which leaves the dashboard switched
  // off.
  UpdateServer server(dir.path());
  server.setRequestLog([](const QString&) {});
  // Port 0 asks the system for a free one, and the call returns the port it got.
  const quint16 port = server.listenOn(QHostAddress(QHostAddress::LocalHost), 0);
  for (const auto& [method, path] :
       std::vector<std::pair<QByteArray, QByteArray>>{{"GET", "/admin"},
                                                      {"GET", "/admin/"},
                                                      {"POST", "/admin/login"},
                                                      {"POST", "/admin/rollout"}}) {
    // The answer is 404 and not 401, even for the login address, so nothing suggests that a
    // dashboard could be there.
    EXPECT_EQ(testsupport::rawHttpRequest(port, method, path, {}, "token=x").status, 404)
        << path.toStdString();
  }
}

}  // namespace
}  // namespace updateserver
