#pragma once

#include <QString>
#include <QStringList>

#include "app/platform/failure.h"

namespace updateserver {

inline constexpr const char* kEndpointsPath = "/api/launcher/endpoints";

// The public half of a signing key in the launcher's build-setting form.
struct PublicCoordinates {
  QString x;  // Base64 of 32 bytes, big-endian
  QString y;
};

// Makes a P-256 key pair: the private key as PEM in the file, readable by its owner only. An
// existing file is never replaced. Throws launcher::Failure with the reason.
PublicCoordinates generateSigningKey(const QString& keyFile);

// The signed endpoint list the service hands out: the compact payload
// {"version":N,"apiBaseUrls":[…]} and its signature (Base64 of r and s, SHA-256, P-256), as
// {"payload":…,"signature":…}.
struct EndpointDocument {
  QString payload;
  QString signature;
  QByteArray toJson() const;
};

// Signs the list with the key and writes it (atomically) where the service serves it from.
// Refuses, with a message, a URL that is not https, a version not above the one already
// published, and a key file that cannot be read or is not a P-256 private key. Throws
// UsageFailure for bad arguments and launcher::Failure for the rest.
EndpointDocument publishEndpoints(const QString& root, const QString& keyFile, qint64 version,
                                  const QStringList& urls);

// DIR/endpoints.json
QString endpointsFile(const QString& root);

// Signs message with the P-256 key in keyFile (PEM): Base64 of r and s, SHA-256. Throws
// launcher::Failure when the key cannot be read or is not P-256.
QString signWithKeyFile(const QString& keyFile, const QByteArray& message);

}  // namespace updateserver
