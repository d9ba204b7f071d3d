#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <chrono>
#include <functional>

#include "app/platform/clock.h"
#include "tools/update-server/admin_session.h"
#include "tools/update-server/dashboard_data.h"

class QHttpServerRequest;

namespace updateserver {

// What turns /admin on: the operator's token (see readAdminToken) and where the page's data comes
// from, read afresh for every page.
struct AdminOptions {
  QString token;
  std::function<DashboardData()> data;
};

// One whole answer of the admin pages.
struct AdminAnswer {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // A wrong token is answered only after this long; the server answers others meanwhile.
  std::chrono::milliseconds delay{0};
};

// What the server knows about a request besides the request itself.
struct AdminRequestContext {
  // The client's address (behind a trusted proxy, the one the proxy saw).
  QString from;
  // The service's public base URL (may be empty) and its own http://address:port: the origins a
  // form may be posted from. An https public URL makes the cookies Secure.
  QString publicUrl;
  QString localUrl;
  const launcher::Clock* clock = &launcher::SystemClock::instance();
};

inline constexpr std::chrono::milliseconds kWrongTokenDelay{1000};
inline constexpr const char* kSessionCookie = "admin_session";
inline constexpr const char* kNoticeCookie = "admin_notice";

// The operator dashboard under /admin: the login form, the page, and the actions (rollout,
// withdraw, logout). Nothing but the login form is shown without the token (by form, session cookie
// or "Authorization: Bearer"); every POST needs the session, the CSRF token bound to it, and no
// cross-origin Origin or Sec-Fetch-Site. Actions and refused tokens are logged with the address.
class AdminConsole {
 public:
  AdminConsole(QString root, AdminOptions options, std::function<void(const QString&)> log);

  static bool isAdminPath(const QString& path);
  AdminAnswer answer(const QHttpServerRequest& request, const AdminRequestContext& context);

 private:
  enum class Access { none, bearer, session, expired, wrongToken };
  struct Credential {
    Access access = Access::none;
    QByteArray session;  // the cookie value, for a session
  };

  Credential _credential(const QHttpServerRequest& request, qint64 nowSeconds) const;
  AdminAnswer _page(const QHttpServerRequest& request, const Credential& credential,
                    const AdminRequestContext& context);
  AdminAnswer _login(const QHttpServerRequest& request, const AdminRequestContext& context);
  AdminAnswer _loginForm(int status, const QString& message, const AdminRequestContext& context,
                         bool clearSession = false) const;
  AdminAnswer _wrongToken(const QString& how, const AdminRequestContext& context) const;
  // The action's message as a one-time cookie, and back to the page.
  AdminAnswer _backToPage(const QString& message, bool refused,
                          const AdminRequestContext& context) const;
  QString _rollout(const QUrlQuery& form, const AdminRequestContext& context, bool* refused);
  QString _withdraw(const QUrlQuery& form, const AdminRequestContext& context, bool* refused);
  void _log(const AdminRequestContext& context, const QString& text) const;

  QString _root;
  AdminOptions _options;
  AdminKeys _keys;
  std::function<void(const QString&)> _logSink;
};

}  // namespace updateserver
