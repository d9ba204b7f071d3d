#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

namespace updateserver {

// A proxy address or network whose X-Forwarded-For header is believed.
using TrustedProxy = QPair<QHostAddress, int>;

// "127.0.0.1", "::1" or "10.0.0.0/8". Throws UsageFailure naming the option for anything else.
TrustedProxy parseTrustedProxy(const QString& text);

// Who sent a request: the peer, unless the peer is a trusted proxy; then the rightmost address
// in X-Forwarded-For that is not itself a trusted proxy (entries left of it are the client's own
// word and may be forged). An unparsable entry ends the walk at the last address believed.
QString clientAddress(const QHostAddress& peer, const QByteArray& forwardedFor,
                      const QList<TrustedProxy>& trusted);

}  // namespace updateserver
