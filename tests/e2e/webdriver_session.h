/*
 * Starts chromedriver, reads its port from its output and opens one headless browser session,
 * which the destructor closes again. The page helpers go through session(), which adds the
 * session's path, and then command(), which sends the HTTP request and unwraps the answer. A
 * failed start is kept in _error, so callers check ok() before using the helpers. go(), type() and
 * click() drop the answer, so their effect is seen by reading the page afterwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace testsupport {

// Debian's headless Chromium driven through chromedriver's W3C WebDriver protocol. Every command
// waits in a nested event loop, so a server on the test's thread answers the browser meanwhile.
class WebDriverSession {
 public:
  struct Options {
    QString chromedriver;
    QString chromium;
    int width = 1280;
    int height = 1600;
  };

  // Starts chromedriver on a free port and a browser session; check ok() (and error()) after.
  explicit WebDriverSession(const Options& options) {
    // The port line is then found whether it is written to standard output or standard error.
    _driver.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port, so sessions running side by side do not collide.
    _driver.start(options.chromedriver, {QStringLiteral("--port=0")});
    if (!_driver.waitForStarted(10000)) {
      _error = QStringLiteral("cannot run %1: %2").arg(options.chromedriver, _driver.errorString());
      return;
    }
    // "ChromeDriver was started successfully on port N."
    QByteArray output;
    const QByteArray marker = "successfully on port ";
    // At most 100 waits of 100 ms, about ten seconds. The output is collected because the line may
    // arrive in pieces.
    for (int waited = 0; waited < 100 && !output.contains(marker); ++waited) {
      _driver.waitForReadyRead(100);
      output += _driver.readAll();
    }
    const qsizetype at = output.indexOf(marker);
    if (at < 0) {
      _error =
          QStringLiteral("chromedriver did not say its port: %1").arg(QString::fromUtf8(output));
      return;
    }
    _base =
        QStringLiteral("http://127.0.0.1:%1")
            .arg(QString::fromLatin1(output.mid(at + marker.size())).section('.', 0, 0).toInt());

    // The fresh profile keeps state from leaking between sessions, and the fixed language and
    // window size keep texts and screenshots comparable.
    QStringList arguments{
        QStringLiteral("--headless=new"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--no-proxy-server"),
        QStringLiteral("--disable-dev-shm-usage"),
        QStringLiteral("--hide-scrollbars"),
        QStringLiteral("--lang=en-US"),
        QStringLiteral("--window-size=%1,%2").arg(options.width).arg(options.height),
        QStringLiteral("--user-data-dir=") + _profile.path()};
    // As root (CI) Chromium will not start sandboxed.
    if (geteuid() == 0) arguments << QStringLiteral("--no-sandbox");
    nlohmann::json args = nlohmann::json::array();
    for (const QString& argument : arguments) args.push_back(argument.toStdString());
    // nlohmann::json turns a braced list of string-keyed pairs into an object, hence the nesting;
    // the arguments are built beforehand as an explicit array.
    const nlohmann::json created =
        command("POST", QStringLiteral("/session"),
                {{"capabilities",
                  {{"alwaysMatch",
                    {{"browserName", "chrome"},
                     {"goog:chromeOptions",
                      {{"binary", options.chromium.toStdString()}, {"args", args}}}}}}}});
    // A refused session yields an error object without this key, and its whole text becomes the
    // error.
    if (!created.contains("sessionId")) {
      _error = QStringLiteral("no browser session: %1").arg(QString::fromStdString(created.dump()));
      return;
    }
    _session = QStringLiteral("/session/") +
               QString::fromStdString(created["sessionId"].get<std::string>());
  }

  // The session is deleted while chromedriver still runs, so that it can close the browser. The
  // wait comes before _profile removes its directory.
  ~WebDriverSession() {
    if (!_session.isEmpty()) command("DELETE", _session);
    _driver.terminate();
    if (!_driver.waitForFinished(5000)) _driver.kill();
  }

  bool ok() const { return _error.isEmpty(); }
  QString error() const { return _error; }

  // The command's "value"; on a WebDriver error the error object itself.
  nlohmann::json command(const QByteArray& method, const QString& path,
                         const nlohmann::json& body = nullptr) {
    // The manager lives for one command and owns the reply, so the answer is copied out before
    // returning.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(_base + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = manager.sendCustomRequest(
        request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // After 60 seconds the loop ends without a full answer; what was read then normally fails to
    // parse and comes back as an error object.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    // The last argument makes bad JSON a discarded value instead of an exception.
    const nlohmann::json parsed = nlohmann::json::parse(answer.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("value"))
      return {{"error", answer.toStdString()}};
    return parsed["value"];
  }
  nlohmann::json session(const QByteArray& method, const QString& path,
                         const nlohmann::json& body = nullptr) {
    return command(method, _session + path, body);
  }

  // With WebDriver's default page load strategy the answer comes only once the page has loaded.
  void go(const QString& url) {
    session("POST", QStringLiteral("/url"), {{"url", url.toStdString()}});
  }
  // The element's id, or empty when none matches.
  QString find(const QString& css, const char* using_ = "css selector") {
    const nlohmann::json found = session("POST", QStringLiteral("/element"),
                                         {{"using", using_}, {"value", css.toStdString()}});
    // W3C WebDriver returns the id under a key that starts with "element-". An error object has no
    // such key and so gives an empty id.
    for (const auto& [key, value] : found.items()) {
      if (key.rfind("element-", 0) == 0) return QString::fromStdString(value.get<std::string>());
    }
    return {};
  }
  // An error and an element without text both give an empty string.
  QString text(const QString& element) {
    const nlohmann::json value = session("GET", QStringLiteral("/element/%1/text").arg(element));
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
  }
  nlohmann::json rect(const QString& element) {
    return session("GET", QStringLiteral("/element/%1/rect").arg(element));
  }
  void type(const QString& element, const QString& text) {
    // Sending keys appends to the field, so it is cleared first. The empty object is needed
    // because a WebDriver POST must carry a JSON object.
    session("POST", QStringLiteral("/element/%1/clear").arg(element), nlohmann::json::object());
    session("POST", QStringLiteral("/element/%1/value").arg(element),
            {{"text", text.toStdString()}});
  }
  void click(const QString& element) {
    session("POST", QStringLiteral("/element/%1/click").arg(element), nlohmann::json::object());
  }
  // WebDriver sends the image as Base64; an error gives an empty array.
  QByteArray screenshotPng() {
    const nlohmann::json value = session("GET", QStringLiteral("/screenshot"));
    return value.is_string()
               ? QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>()))
               : QByteArray();
  }

 private:
  QProcess _driver;
  QTemporaryDir _profile;
  QString _base;
  // Empty until the browser session exists, which is how the destructor knows whether there is one
  // to delete.
  QString _session;
  // Set only in the constructor; a later failing command leaves ok() true.
  QString _error;
};

}  // namespace testsupport
