#include "app/platform/http/system_http_transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/platform/failure.h"
#include "app/platform/http/http_exception.h"
#include "app/platform/http/network_module.h"
#include "app/platform/http/user_agent.h"
#include "app/platform/runtime_library.h"

namespace launcher {

namespace {

#ifdef _WIN32
constexpr char kModuleFile[] = "launcher_network.dll";
#else
constexpr char kModuleFile[] = "launcher_network.so";
#endif

// Beside the program, as it ships. Elsewhere than Windows a program of the build tree (a test, a
// bench probe) also finds it where the build put it.
QByteArray modulePath() {
  const QString besideProgram =
      QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kModuleFile));
#if defined(LAUNCHER_NETWORK_MODULE_DIR) && !defined(_WIN32)
  if (!QFileInfo::exists(besideProgram))
    return QDir(QStringLiteral(LAUNCHER_NETWORK_MODULE_DIR)).filePath(QLatin1String(kModuleFile)).toUtf8();
#endif
  return besideProgram.toUtf8();
}

struct NetworkModule {
  NetworkModuleEntry entry = nullptr;
};

void bindAll(RuntimeLibrary& library, NetworkModule& module) { library.bind(module.entry, kNetworkModuleEntry); }

NetworkModuleEntry moduleEntry() {
  static const QByteArray path = modulePath();
  return boundOnce<NetworkModule, bindAll>(path.constData()).entry;
}

// Stands in for the module's transport until the first exchange or preconnect needs it.
class ModuleTransport final : public HttpTransport {
 public:
  QCoro::Task<HttpExchange> fetch(const HttpRequest& request) override {
    HttpTransport* transport = nullptr;
    try {
      transport = &_opened();
    } catch (const Failure& failure) {
      throw HttpException(HttpErrorKind::unknown, request.uri(), failure.message());
    }
    HttpExchange exchange = co_await transport->fetch(request);
    co_return exchange;
  }

  void close() override {
    if (_transport) _transport->close();
  }

  void preconnect(const QUrl& url) override {
    try {
      _opened().preconnect(url);
    } catch (const Failure&) {
      // The exchange that follows fails with the reason.
    }
  }

 private:
  HttpTransport& _opened() {
    if (!_transport) {
      const QByteArray& agent = userAgent();
      _transport.reset(moduleEntry()(agent.constData(), agent.size()));
    }
    return *_transport;
  }

  std::unique_ptr<HttpTransport> _transport;
};

}  // namespace

std::unique_ptr<HttpTransport> makeSystemHttpTransport() {
  return std::make_unique<ModuleTransport>();
}

}  // namespace launcher
