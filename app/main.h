#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>

#include "app/config/trust_roots.h"

namespace launcher {

class AppHost;

// The application module's entry point: brings the launcher up in its fixed order and puts the
// root view into the host. Completes once the root view is running.
QCoro::Task<> appMain(QStringList arguments, AppHost& host, TrustRoots trust = TrustRoots::builtIn());

// Applies the cached signed endpoint list before the first request and starts its refresh, whose
// request waits for firstFetchAfter; logs the applied version. Never fails.
QCoro::Task<> _startRemoteEndpoints(std::function<QCoro::Task<>()> firstFetchAfter = {});

// Log framework errors, errors escaping event handlers and unawaited tasks instead of losing
// them or ending the process.
void _installErrorHandlers();

}  // namespace launcher
