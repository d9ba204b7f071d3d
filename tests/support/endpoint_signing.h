#pragma once

#include <QString>

namespace testsupport {

// The development signing key whose public half is the default build setting.
QString devEndpointSigningKey();

// Signs the payload's UTF-8 bytes with the openssl command line (ECDSA P-256, SHA-256): the
// DER it writes, and that converted to Base64 of r and s, as the launcher expects.
QByteArray signDerWithOpenssl(const QString& keyFile, const QString& payload);
QByteArray rawOfDer(const QByteArray& der);
QString signEndpointPayload(const QString& payload, const QString& keyFile = devEndpointSigningKey());

}  // namespace testsupport
