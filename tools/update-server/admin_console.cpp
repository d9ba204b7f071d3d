/*
 * Answers requests under /admin: the login, the dashboard page, and the forms that change a
 * rollout, withdraw a release or log out. A request passes its gates in a fixed order, first the
 * credential, then path and method, then the posting site and the form token, and only then does a
 * form act. Rollout and withdrawal answer with a redirect and leave their message in a signed
 * cookie, which the next view of the page shows and clears. The session travels in a cookie too,
 * and the keys made from the configured token judge it on each request.
 */
#include "tools/update-server/admin_console.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QUrl>

#include "app/platform/failure.h"
#include "tools/update-server/dashboard_page.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/update_server.h"

namespace updateserver {

namespace {

using Method = QHttpServerRequest::Method;

// Header names ignore case and may be repeated, so the values are gathered in a list; fromThisSite
// needs to see a second Origin in order to refuse it.
QList<QByteArray> headerValues(const QHttpServerRequest& request, const QByteArray& name) {
  QList<QByteArray> values;
  for (const auto& [key, value] : request.headers()) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) values.append(value);
  }
  return values;
}

// The first cookie of that name wins. Comparing with the "=" attached keeps a longer name with the
// same beginning from matching.
std::optional<QByteArray> cookie(const QHttpServerRequest& request, const QByteArray& name) {
  for (const QByteArray& header : headerValues(request, "cookie")) {
    for (const QByteArray& pair : header.split(';')) {
      const QByteArray trimmed = pair.trimmed();
      if (trimmed.startsWith(name + '=')) return trimmed.mid(name.size() + 1);
    }
  }
  return std::nullopt;
}

// An HTML form's fields: "+" is a space there, and "%2B" a plus.
QUrlQuery formFields(const QByteArray& body) {
  QByteArray text = body;
  // Must come before percent decoding, which field() does later. The other way round, "2.1.0%2B7"
  // would turn into "2.1.0+7" and then lose its plus to a space.
  text.replace('+', ' ');
  return QUrlQuery(QString::fromLatin1(text));
}

// A missing field and an empty one both read as an empty string, so callers test for the value
// they need.
QString field(const QUrlQuery& form, const char* name) {
  return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).trimmed();
}

// Leaves scheme, host and port in encoded form, the shape of an Origin header, so the two can be
// compared as plain text.
QString originOf(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid() || parsed.host().isEmpty()) return {};
  return parsed
      .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::FullyEncoded);
}

// A browser names where a form was posted from; anything but this service itself is refused. The
// Host header is compared as well, for operators who reach the service under another name (a
// tunnel); a cross-site page cannot make a browser send its own origin with this service's Host.
bool fromThisSite(const QHttpServerRequest& request, const AdminRequestContext& context) {
  // Browsers that send this header settle most cases here. "none" means the user started the
  // request, not a page; "same-site" is refused, so a page on a sibling host does not pass.
  const QByteArray site = request.value("sec-fetch-site").trimmed().toLower();
  if (!site.isEmpty() && site != "same-origin" && site != "none") return false;
  const QList<QByteArray> origins = headerValues(request, "origin");
  // Clients other than browsers usually send no Origin and pass here; the forms behind the login
  // still ask for their form token.
  if (origins.isEmpty()) return true;
  const QString origin = QString::fromLatin1(origins.first().trimmed());
  // Browsers send "null" when they withhold the origin, for instance from a sandboxed frame, so it
  // names no site to compare.
  if (origins.size() > 1 || origin == QLatin1String("null")) return false;
  if (origin == originOf(context.publicUrl) || origin == originOf(context.localUrl)) return true;
  // An origin is "scheme://host[:port]", the host part written as a Host header writes it.
  const QString host = QString::fromLatin1(request.value("host").trimmed());
  // The text after "://" has to equal the whole Host value, port included. Asking for a position
  // above 0 covers both a missing separator and an empty scheme.
  const qsizetype scheme = origin.indexOf(QLatin1String("://"));
  return scheme > 0 && !host.isEmpty() &&
         origin.mid(scheme + 3).compare(host, Qt::CaseInsensitive) == 0;
}

// Goes by the configured public address, not by the connection this request came in on. Browsers
// reject a Secure cookie set over plain http, so with an http address the flag has to stay off or
// a login would not hold.
bool secureCookies(const AdminRequestContext& context) {
  return context.publicUrl.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
}

// Also used to delete a cookie, with an empty value and a maxAge of 0. A browser only replaces a
// cookie whose name and path match, so setting and clearing have to share this Path.
QByteArray cookieHeader(const char* name, const QByteArray& value, qint64 maxAge,
                        const AdminRequestContext& context) {
  return QByteArray(name) + '=' + value + "; Path=/admin; Max-Age=" + QByteArray::number(maxAge) +
         "; HttpOnly; SameSite=Strict" + (secureCookies(context) ? "; Secure" : "");
}

AdminAnswer html(int status, const QString& page) {
  AdminAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  answer.body = page.toUtf8();
  return answer;
}

QString releaseLabel(const QString& target, const QString& versionKey) {
  return QStringLiteral("%1 %2").arg(target, versionKey);
}

// The release a form names by target and version key ("2.1.0+7").
ReleaseName releaseNameOf(const QString& root, const QUrlQuery& form) {
  const QString key = field(form, "version");
  const qsizetype plus = key.indexOf(QLatin1Char('+'));
  // Split at the first plus: "2.1.0+7" gives "2.1.0" and "7", while "2.1.0" leaves the last part
  // empty.
  return {root, field(form, "target"), plus < 0 ? key : key.left(plus),
          plus < 0 ? QString() : key.mid(plus + 1)};
}

QString sentence(QString text) {
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  return text;
}

}  // namespace

// _keys reads the token from _options, because the parameter has been moved from by then. Members
// are initialised in the order the class declares them, so _options has to be declared before
// _keys.
AdminConsole::AdminConsole(QString root, AdminOptions options,
                           std::function<void(const QString&)> log)
    : _root(std::move(root)),
      _options(std::move(options)),
      _keys(_options.token),
      _logSink(std::move(log)) {}

bool AdminConsole::isAdminPath(const QString& path) {
  // The slash in the prefix keeps a path such as "/administrator" out.
  return path == QLatin1String("/admin") || path.startsWith(QLatin1String("/admin/"));
}

void AdminConsole::_log(const AdminRequestContext& context, const QString& text) const {
  if (_logSink) {
    // The last arg call fills its places in one pass, so a "%1" inside text, which may quote a
    // form field, stays as typed.
    _logSink(
        QStringLiteral("%1 admin %2: %3")
            .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), context.from, text));
  }
}

AdminConsole::Credential AdminConsole::_credential(const QHttpServerRequest& request,
                                                   qint64 nowSeconds) const {
  // An Authorization header decides alone: if it is present but wrong, the session cookie is not
  // tried as a fallback.
  const QByteArray authorization = request.value("authorization").trimmed();
  if (!authorization.isEmpty()) {
    if (!authorization.startsWith("Bearer ")) return {Access::wrongToken, {}};
    return {_keys.isToken(QString::fromUtf8(authorization.mid(7).trimmed())) ? Access::bearer
                                                                             : Access::wrongToken,
            {}};
  }
  const std::optional<QByteArray> session = cookie(request, kSessionCookie);
  // An empty cookie counts as not logged in rather than as forged, so it leads to the plain login
  // form without the wrong-token delay.
  if (!session || session->isEmpty()) return {Access::none, {}};
  // Expired is kept apart from forged so that the user is told the session ended; forged falls out
  // of the switch to the wrong-token result.
  switch (_keys.checkSession(*session, nowSeconds)) {
    case AdminKeys::SessionState::valid:
      return {Access::session, *session};
    case AdminKeys::SessionState::expired:
      return {Access::expired, {}};
    case AdminKeys::SessionState::forged:
      break;
  }
  return {Access::wrongToken, {}};
}

AdminAnswer AdminConsole::answer(const QHttpServerRequest& request,
                                 const AdminRequestContext& context) {
  // Wrapped in a lambda so that each early return inside still passes through the common headers
  // added after it.
  AdminAnswer answer = [&] {
    const QString path = request.url().path(QUrl::FullyDecoded);
    const Method method = request.method();
    const qint64 now = context.clock->now().toSecsSinceEpoch();
    // Handled before the credential check, since whoever logs in has none yet. There is no session
    // to tie a form token to either, so the posting site is what gets checked.
    if (path == QLatin1String("/admin/login")) {
      if (method != Method::Post)
        return _loginForm(405, QStringLiteral("Log in with the form."), context);
      if (!fromThisSite(request, context)) {
        _log(context, QStringLiteral("refused a login posted from another site"));
        return _loginForm(
            403, QStringLiteral("Refused: the form was not sent from this dashboard."), context);
      }
      return _login(request, context);
    }

    const Credential credential = _credential(request, now);
    switch (credential.access) {
      case Access::wrongToken:
        // Mirrors the precedence in _credential: when the header is there, it was the header that
        // failed and not the cookie.
        return _wrongToken(request.value("authorization").isEmpty()
                               ? QStringLiteral("a forged session cookie")
                               : QStringLiteral("a wrong bearer token"),
                           context);
      case Access::expired:
        return _loginForm(401, QStringLiteral("Your session has ended; log in again."), context,
                          true);
      case Access::none:
        // Nothing was presented, so the form comes without a message, a log line or a delay.
        return _loginForm(401, {}, context);
      case Access::bearer:
      case Access::session:
        break;
    }

    if (path == QLatin1String("/admin") || path == QLatin1String("/admin/")) {
      if (method != Method::Get && method != Method::Head)
        return html(405, QStringLiteral("Use GET."));
      return _page(request, credential, context);
    }
    const bool rollout = path == QLatin1String("/admin/rollout");
    const bool withdrawal = path == QLatin1String("/admin/withdraw");
    const bool logout = path == QLatin1String("/admin/logout");
    // Path before method: an unknown path is 404 whatever the method, and a known one is 405
    // unless posted. Both come after the login, so a caller without a credential sees the login
    // form instead.
    if (!rollout && !withdrawal && !logout) return html(404, QStringLiteral("No such page."));
    if (method != Method::Post) return html(405, QStringLiteral("Use the forms on /admin."));

    const QUrlQuery form = formFields(request.body());
    // Form tokens are tied to the session cookie; a bearer caller has none and gets a fixed word
    // in its place. _page must choose the same value, or the forms it renders are refused here.
    const QByteArray bound =
        credential.access == Access::session ? credential.session : QByteArray("bearer");
    if (!fromThisSite(request, context)) {
      _log(context, QStringLiteral("refused %1 posted from another site").arg(path));
      return html(403, QStringLiteral("Refused: the form was not sent from this dashboard."));
    }
    if (!_keys.isCsrfFor(bound, field(form, "csrf").toLatin1())) {
      _log(context, QStringLiteral("refused %1 without this session's form token").arg(path));
      return html(
          403,
          QStringLiteral(
              "Refused: the form is from another session or page; reload /admin and try again."));
    }
    // Logout comes after the same two checks as the other forms, so a link or form on another site
    // cannot end an operator's session.
    if (logout) {
      _log(context, QStringLiteral("logged out"));
      AdminAnswer out = html(303, QStringLiteral("Logged out."));
      out.headers.emplaceBack("Location", "/admin");
      out.headers.emplaceBack("Set-Cookie", cookieHeader(kSessionCookie, {}, 0, context));
      return out;
    }
    bool refused = false;
    const QString message =
        rollout ? _rollout(form, context, &refused) : _withdraw(form, context, &refused);
    return _backToPage(message, refused, context);
  }();

  // On every answer, the login form included.
  answer.headers.emplaceBack("Content-Security-Policy", dashboardContentSecurityPolicy());
  answer.headers.emplaceBack("X-Frame-Options", "DENY");
  // The page carries a form token and the state of the moment, so a cached copy would offer
  // outdated forms.
  answer.headers.emplaceBack("Cache-Control", "no-store");
  // A stricter "no-referrer" would make browsers post the dashboard's own forms with the origin
  // "null", which fromThisSite refuses.
  answer.headers.emplaceBack("Referrer-Policy", "same-origin");
  answer.headers.emplaceBack("X-Content-Type-Options", "nosniff");
  return answer;
}

AdminAnswer AdminConsole::_login(const QHttpServerRequest& request,
                                 const AdminRequestContext& context) {
  const QString token =
      formFields(request.body()).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
  // Trimmed, because a pasted token easily brings a space or line end along.
  if (!_keys.isToken(token.trimmed()))
    return _wrongToken(QStringLiteral("a wrong token in the login form"), context);
  _log(context, QStringLiteral("logged in"));
  AdminAnswer answer = html(303, QStringLiteral("Logged in."));
  answer.headers.emplaceBack("Location", "/admin");
  // Max-Age only tells the browser when to forget the cookie. The time given to newSession lets
  // the server judge the age itself, through checkSession.
  answer.headers.emplaceBack(
      "Set-Cookie",
      cookieHeader(kSessionCookie, _keys.newSession(context.clock->now().toSecsSinceEpoch()),
                   kAdminSessionSeconds, context));
  return answer;
}

AdminAnswer AdminConsole::_loginForm(int status, const QString& message,
                                     const AdminRequestContext& context, bool clearSession) const {
  AdminAnswer answer = html(status, renderLoginPage(message));
  // HTTP requires this header on a 401; the 403 and 405 forms go without it.
  if (status == 401) answer.headers.emplaceBack("WWW-Authenticate", "Bearer realm=\"admin\"");
  // Without this the browser would go on sending a cookie that can no longer log anyone in.
  if (clearSession)
    answer.headers.emplaceBack("Set-Cookie", cookieHeader(kSessionCookie, {}, 0, context));
  return answer;
}

// Shared by wrong bearer tokens, forged cookies and failed logins. Nothing waits here: the delay
// is handed on in the answer for the caller to apply.
AdminAnswer AdminConsole::_wrongToken(const QString& how,
                                      const AdminRequestContext& context) const {
  _log(context, QStringLiteral("refused %1").arg(how));
  AdminAnswer answer = _loginForm(401, QStringLiteral("Wrong token."), context, true);
  answer.delay = kWrongTokenDelay;
  return answer;
}

AdminAnswer AdminConsole::_backToPage(const QString& message, bool refused,
                                      const AdminRequestContext& context) const {
  // A 303 makes the browser fetch /admin with GET, so reloading the page does not post the form
  // again.
  AdminAnswer answer = html(303, message);
  answer.headers.emplaceBack("Location", "/admin");
  // The first line is the outcome and the rest is the message; _page splits them at the first line
  // break. Signing lets _page ignore a notice this service did not issue.
  const QString notice =
      (refused ? QStringLiteral("refused\n") : QStringLiteral("done\n")) + message;
  answer.headers.emplaceBack("Set-Cookie",
                             cookieHeader(kNoticeCookie, _keys.sign(notice), 120, context));
  return answer;
}

AdminAnswer AdminConsole::_page(const QHttpServerRequest& request, const Credential& credential,
                                const AdminRequestContext& context) {
  Notice notice;
  const std::optional<QByteArray> signedNotice = cookie(request, kNoticeCookie);
  if (signedNotice) {
    // A notice that fails the check is not shown, but its cookie is still cleared below.
    if (const std::optional<QString> text = _keys.verify(*signedNotice)) {
      const qsizetype newline = text->indexOf(QLatin1Char('\n'));
      notice.refused = text->left(newline) == QLatin1String("refused");
      notice.text = text->mid(newline + 1);
    }
  }
  const QByteArray bound =
      credential.access == Access::session ? credential.session : QByteArray("bearer");
  AdminAnswer answer = html(200, renderDashboard(_options.data(), _keys.csrfFor(bound), notice));
  // The message is shown once.
  if (signedNotice)
    answer.headers.emplaceBack("Set-Cookie", cookieHeader(kNoticeCookie, {}, 0, context));
  return answer;
}

// Returns the sentence for both log and notice. *refused starts as true and turns false only once
// setRollout has returned, so a path that changes nothing counts as refused.
QString AdminConsole::_rollout(const QUrlQuery& form, const AdminRequestContext& context,
                               bool* refused) {
  const ReleaseName name = releaseNameOf(_root, form);
  // Built from the form's own text, so a refusal can name the release even when the manifest holds
  // no such entry.
  const QString label = releaseLabel(name.targetApp, field(form, "version"));
  const QString percentText = field(form, "percent");
  bool ok = false;
  const int percent = percentText.toInt(&ok);
  const bool stageMandatory = field(form, "stageMandatory") == QLatin1String("1");
  *refused = true;
  QString message;
  // "12.5" and an empty field fail the conversion and "101" fails the range; all three get this
  // message, which quotes what was typed.
  if (!ok || percent < 0 || percent > 100) {
    message = QStringLiteral(
                  "Rollout of %1 not changed: the percentage must be a whole number from 0 to 100, "
                  "not \"%2\".")
                  .arg(label, percentText);
  } else {
    try {
      // The dashboard's own words for the mandatory case; setRollout checks it again under its
      // lock.
      for (const Release& release : Manifest::load(_root).releases) {
        if (release.targetApp != name.targetApp || release.versionKey() != field(form, "version") ||
            release.withdrawnAt) {
          continue;
        }
        // For a release with forceUpdate set, 50 without the tick is refused, while 50 with it, or
        // 100 either way, goes on to setRollout.
        if (percent < 100 && (release.forceUpdate || release.minSupportedVersion) &&
            !stageMandatory) {
          throw UsageFailure(
              QStringLiteral("it is mandatory (forced or with a minimum version), so the devices "
                             "left out would be offered the "
                             "release before it, which does not tell them they must update; tick "
                             "\"stage mandatory\" to stage it "
                             "anyway"));
        }
      }
      const RolloutChange change = setRollout(name, percent, stageMandatory);
      *refused = false;
      // Uses what setRollout returned rather than the form, so both percentages describe the
      // change as it was made.
      message = QStringLiteral("Rollout of %1: %2 % -> %3 % of devices.")
                    .arg(releaseLabel(change.release.targetApp, change.release.versionKey()))
                    .arg(change.before)
                    .arg(change.release.rolloutPercent);
    } catch (const launcher::Failure& failure) {
      message =
          QStringLiteral("Rollout of %1 not changed: %2").arg(label, sentence(failure.message()));
    }
  }
  _log(context, message);
  return message;
}

QString AdminConsole::_withdraw(const QUrlQuery& form, const AdminRequestContext& context,
                                bool* refused) {
  const ReleaseName name = releaseNameOf(_root, form);
  const QString label = releaseLabel(name.targetApp, field(form, "version"));
  *refused = true;
  QString message;
  // Checked before the store is touched, so a press without the tick changes nothing.
  if (field(form, "confirm") != QLatin1String("1")) {
    message = QStringLiteral("%1 not withdrawn: tick \"sure\" beside the button to withdraw it.")
                  .arg(label);
  } else {
    try {
      const WithdrawResult result = withdraw(name, *context.clock, QStringLiteral("dashboard"));
      // *refused stays true here because this request changed nothing, and the message gives the
      // time of the earlier withdrawal.
      if (result.alreadyWithdrawn) {
        message = QStringLiteral("%1 was already withdrawn at %2; nothing changed.")
                      .arg(label, result.release.withdrawnAt.value_or(QString()));
      } else {
        *refused = false;
        // The manifest is loaded again after the withdrawal, so the release named in the message
        // comes from the new state; if nothing is left to offer, it reads "none".
        const auto now = answerCheck(Manifest::load(_root).releases, name.targetApp,
                                     QStringLiteral("0"), QString());
        message =
            QStringLiteral("Withdrew %1; the newest %2 release offered now is %3.")
                .arg(label, name.targetApp,
                     now.versionInfo ? now.versionInfo->versionKey() : QStringLiteral("none"));
      }
    } catch (const launcher::Failure& failure) {
      message = QStringLiteral("%1 not withdrawn: %2").arg(label, sentence(failure.message()));
    }
  }
  // Refused attempts are logged as well, in the same words the operator sees.
  _log(context, message);
  return message;
}

}  // namespace updateserver
