/*
 * Decides which address a request counts as coming from when it may have passed through proxies.
 * Option text becomes pairs of address and prefix length, and the client lookup tests the peer and
 * then the forwarded hops against that list.
 */
#include "tools/update-server/client_address.h"

#include "tools/update-server/release_store.h"

namespace updateserver {

namespace {

// A dual-stack socket reports IPv4 peers as ::ffff:a.b.c.d; compare and show them as IPv4.
QHostAddress plain(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4) : address;
}

bool isTrusted(const QHostAddress& address, const QList<TrustedProxy>& trusted) {
  for (const TrustedProxy& proxy : trusted) {
    if (address.isInSubnet(proxy)) return true;
  }
  return false;
}

}  // namespace

TrustedProxy parseTrustedProxy(const QString& text) {
  const QString trimmed = text.trimmed();
  // A prefix of -1 means nothing was parsed; it survives a failed setAddress and is also what
  // parseSubnet returns on failure, so one check below covers both forms.
  TrustedProxy proxy{QHostAddress(), -1};
  if (trimmed.contains(QLatin1Char('/'))) {
    proxy = QHostAddress::parseSubnet(trimmed);
  } else if (proxy.first.setAddress(trimmed)) {
    proxy.second = proxy.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
  }
  if (proxy.first.isNull() || proxy.second < 0) {
    throw UsageFailure(QStringLiteral("--trusted-proxy must be an IP address or network like 127.0.0.1 "
                                      "or 10.0.0.0/8, not \"%1\"")
                           .arg(text));
  }
  proxy.first = plain(proxy.first);
  return proxy;
}

QString clientAddress(const QHostAddress& peer, const QByteArray& forwardedFor,
                      const QList<TrustedProxy>& trusted) {
  QHostAddress believed = plain(peer);
  if (!isTrusted(believed, trusted)) return believed.toString();
  const QList<QByteArray> hops = forwardedFor.split(',');
  for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(hop->trimmed()))) break;
    believed = plain(address);
    if (!isTrusted(believed, trusted)) break;
  }
  return believed.toString();
}

}  // namespace updateserver
